// The parameter store: a COM object of its own inside the filter that owns
// one envelope track per parameter slot and implements the host's media
// parameter interfaces and the private edit interfaces. The streaming side
// (change points, updates, effective values) is called directly by the filter.
#pragma once

#include "params/EnvelopeTrack.h"
#include "params/ParamTable.h"
#include "platform/com/UnknownImpl.h"
#include "platform/softsynth/ParamEditInterfaces.h"
#include "platform/win32/CritSec.h"

#include <atomic>
#include <vector>

// IMediaParams is the primary interface; its table also carries the store's
// own virtual destructor. The store answers only IUnknown itself: every other
// identifier is the owner's to answer, which hands the store's interfaces
// out again, so the entries name no identifiers.
class CParamStore : public CUnknownImpl<CParamStore, InterfaceEntry<IMediaParams>, InterfaceEntry<IMediaParamInfo>,
                                        InterfaceEntry<IParamEditHookup>, InterfaceEntry<IParamEditNotify>> {
public:
    // Creates the store with one reference (the caller's) and hands out its
    // IMediaParams. owner is not counted; the owner must call ClearOwner
    // before it drops its reference.
    static HRESULT Create(IMediaParams** out, IUnknown* owner);

    // The owner is going away: later forwarded QueryInterface calls answer
    // E_NOINTERFACE.
    void ClearOwner() noexcept;

    // The store behind an interface pointer that Create handed out.
    static CParamStore* FromInterface(IMediaParams* p) noexcept { return static_cast<CParamStore*>(p); }

    // Streaming side ------------------------------------------------------
    void SetSampleRate(LONG rate) noexcept;
    LONG SampleRate() const noexcept { return sampleRate.load(std::memory_order_relaxed); }
    // The update interval in samples, never below one.
    LONGLONG UpdateIntervalSamples() const noexcept;
    // Appends the sample positions in [start, end) at which values must be
    // recomputed, ascending, duplicates kept. Adds nothing without automation
    // or for an empty range. A range whose grid alone would exceed 2^24
    // points is no buffer: E_INVALIDARG, the list untouched. E_OUTOFMEMORY
    // when the list cannot grow.
    HRESULT GetChangePoints(LONGLONG start, LONGLONG end, std::vector<LONGLONG>& points) noexcept;
    // Brings the four parameters to sample position pos.
    HRESULT UpdateValuesAt(LONGLONG pos) noexcept;
    // Stored value of slot index (< kParamSlotCount; 0 for any other),
    // lock-free. Inline: the processor reads three of them per sub-block.
    float EffectiveValue(DWORD index) const noexcept
    {
        return index < kParamSlotCount ? trackItems[index].EffectiveValue() : 0.0f;
    }

    // Conversions between reference time and samples at the current rate,
    // rounding half up; results beyond the 64-bit range saturate, and 0/0
    // (position 0 at a rate of 0) gives 0.
    LONGLONG ToSample(REFERENCE_TIME rt) const noexcept;
    REFERENCE_TIME ToReferenceTime(LONGLONG pos) const noexcept;

    // The track of a slot (tests, persistence helpers); null out of range.
    CEnvelopeTrack* Track(DWORD index) noexcept;

    // IUnknown: the interlocked count is CUnknownImpl's ---------------------------
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;

    // IMediaParams -------------------------------------------------------------
    STDMETHODIMP GetParam(DWORD dwParamIndex, MP_DATA* pValue) override;
    STDMETHODIMP SetParam(DWORD dwParamIndex, MP_DATA value) override;
    STDMETHODIMP AddEnvelope(DWORD dwParamIndex, DWORD cSegments, MP_ENVELOPE_SEGMENT* pEnvelopeSegments) override;
    STDMETHODIMP FlushEnvelope(DWORD dwParamIndex, REFERENCE_TIME refTimeStart, REFERENCE_TIME refTimeEnd) override;
    STDMETHODIMP SetTimeFormat(GUID guidTimeFormat, MP_TIMEDATA mtTimeData) override;

    // IMediaParamInfo ------------------------------------------------------------
    STDMETHODIMP GetParamCount(DWORD* pdwParams) override;
    STDMETHODIMP GetParamInfo(DWORD dwParamIndex, MP_PARAMINFO* pInfo) override;
    STDMETHODIMP GetParamText(DWORD dwParamIndex, WCHAR** ppwchText) override;
    STDMETHODIMP GetNumTimeFormats(DWORD* pdwNumTimeFormats) override;
    STDMETHODIMP GetSupportedTimeFormat(DWORD dwFormatIndex, GUID* pguidTimeFormat) override;
    STDMETHODIMP GetCurrentTimeFormat(GUID* pguidTimeFormat, MP_TIMEDATA* pTimeData) override;

    // IParamEditHookup -----------------------------------------------------------
    STDMETHODIMP SetEditNotify(IParamEditNotify* sink) override;

    // IParamEditNotify -----------------------------------------------------------
    STDMETHODIMP BeginEdit(DWORD* indices, DWORD count) override;
    STDMETHODIMP EditValues(DWORD* indices, DWORD count, MP_DATA* values) override;
    STDMETHODIMP EndEdit(DWORD* indices, DWORD count) override;

protected:
    friend CUnknownImpl;
    // The store's own virtual operation, after the IMediaParams slots.
    virtual ~CParamStore();

public:
    // Use Create; public only so that the system's allocator can build it.
    explicit CParamStore(IUnknown* owner) noexcept;

private:
    struct TrackArray;
    // The current sink with a reference of the caller's, or null.
    IParamEditNotify* AcquireSink() noexcept;

    // Held across a forwarded QueryInterface so that ClearOwner waits for it;
    // the owner's QueryInterface must not wait for a thread in ClearOwner.
    CCritSec ownerLock;
    IUnknown* owner;   // not counted
    CCritSec sinkLock; // guards reading+AddRef and replacing editSink
    IParamEditNotify* editSink = nullptr;
    TrackArray* tracks = nullptr;         // kParamSlotCount tracks in one allocation
    CEnvelopeTrack* trackItems = nullptr; // the first of them, once made
    double updateInterval = 0.02;
    std::atomic<LONG> sampleRate{44100};
};
