// The host's two time converters over one tempo map: the basic one speaks
// milliseconds, the extended one converts records between host time and
// samples at the stream's sample rate. Both count their calls and keep the
// last arguments so tests can see what the module asked.
#pragma once

#include "host/services/TempoMap.h"
#include "platform/com/UnknownImpl.h"
#include "platform/softsynth/HostInterfaces.h"
#include "platform/win32/CritSec.h"

#include <atomic>

class CHostTimeConverter final
    : public CUnknownImpl<CHostTimeConverter, InterfaceEntry<IHostTimeConverter, IID_IHostTimeConverter>> {
public:
    // Null when memory is short.
    static CHostTimeConverter* Create(const CTempoMap& map);

    STDMETHODIMP_(LONG) HostTimeToMs(LONG hostTime) override;
    STDMETHODIMP_(LONG) MsToHostTime(LONG ms) override;

    LONG Calls() const { return calls.load(std::memory_order_relaxed); }
    LONG LastArgument() const { return lastArgument.load(std::memory_order_relaxed); }
    const CTempoMap& Map() const { return map; }

private:
    friend CUnknownImpl;
    explicit CHostTimeConverter(const CTempoMap& map) : map(map) {}
    ~CHostTimeConverter() = default;

    const CTempoMap map;
    std::atomic<LONG> calls{0};
    std::atomic<LONG> lastArgument{0};
};

class CHostTimeConverterEx final
    : public CUnknownImpl<CHostTimeConverterEx, InterfaceEntry<IHostTimeConverterEx, IID_IHostTimeConverterEx>> {
public:
    static CHostTimeConverterEx* Create(const CTempoMap& map, DWORD sampleRate);

    // Host time (format 3, the low 32 bits of `value` as a signed tick count)
    // to samples (format 2, all 64 bits) and back; the high half of a host
    // time written back is 0. Same source and target: unchanged, S_OK.
    // Null record: E_POINTER; an unknown format: E_INVALIDARG, untouched.
    STDMETHODIMP Convert(HostTimeRecord* inOut, LONG targetFormat) override;

    void SetSampleRate(DWORD rate) { sampleRate.store(rate, std::memory_order_relaxed); }
    DWORD SampleRate() const { return sampleRate.load(std::memory_order_relaxed); }
    LONG Calls() const { return calls.load(std::memory_order_relaxed); }
    // The record as the last call received it, and that call's target format.
    HostTimeRecord LastInput() const;
    LONG LastTarget() const;

private:
    friend CUnknownImpl;
    CHostTimeConverterEx(const CTempoMap& map, DWORD rate) : map(map), sampleRate(rate) {}
    ~CHostTimeConverterEx() = default;

    const CTempoMap map;
    std::atomic<DWORD> sampleRate;
    std::atomic<LONG> calls{0};
    mutable CCritSec lastLock;
    HostTimeRecord lastInput{};
    LONG lastTarget = 0;
};
