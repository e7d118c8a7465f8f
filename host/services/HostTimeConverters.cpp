// The host's time converters.
#include "host/services/HostTimeConverters.h"

#include <cstring>
#include <new>

// Passes converter calls on to tempo map arithmetic after noting their arguments for later
// inspection. Each converter owns a constant copy of the map, so conversions read it without a
// lock. Counters and the sample rate are atomics; the extended converter's last record and target
// sit behind a lock.
CHostTimeConverter* CHostTimeConverter::Create(const CTempoMap& map)
{
    try {
        return new (std::nothrow) CHostTimeConverter(map);
    } catch (const std::bad_alloc&) {
        return nullptr; // copying the map's segments ran out of memory
    }
}

STDMETHODIMP_(LONG) CHostTimeConverter::HostTimeToMs(LONG hostTime)
{
    calls.fetch_add(1, std::memory_order_relaxed);
    lastArgument.store(hostTime, std::memory_order_relaxed);
    return map.TicksToMs(hostTime);
}

STDMETHODIMP_(LONG) CHostTimeConverter::MsToHostTime(LONG ms)
{
    calls.fetch_add(1, std::memory_order_relaxed);
    lastArgument.store(ms, std::memory_order_relaxed);
    return map.MsToTicks(ms);
}

CHostTimeConverterEx* CHostTimeConverterEx::Create(const CTempoMap& map, DWORD sampleRate)
{
    try {
        // The nothrow form covers only the object's own allocation; copying the map's vector can
        // still throw, hence the catch.
        return new (std::nothrow) CHostTimeConverterEx(map, sampleRate);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

STDMETHODIMP CHostTimeConverterEx::Convert(HostTimeRecord* inOut, LONG targetFormat)
{
    // A call with a null record is counted too, but leaves the last input and target as they were.
    calls.fetch_add(1, std::memory_order_relaxed);
    if (inOut == nullptr) return E_POINTER;
    HostTimeRecord in;
    std::memcpy(&in, inOut, sizeof in);
    {
        // Stored ahead of the format checks, so refused records can be seen as well.
        CAutoLock guard(&lastLock);
        lastInput = in;
        lastTarget = targetFormat;
    }
    auto known = [](LONG f) { return f == kTimeFormatSamples || f == kTimeFormatHost; };
    if (!known(in.format) || !known(targetFormat)) return E_INVALIDARG;
    if (in.format == targetFormat) return S_OK;

    DWORD rate = SampleRate();
    if (targetFormat == kTimeFormatSamples) {
        LONG ticks = static_cast<LONG>(static_cast<uint32_t>(static_cast<uint64_t>(in.value)));
        inOut->value = map.TicksToSamples(ticks, rate);
    } else {
        // A result of -1 tick is written as 4294967295, which the branch above reads back as -1.
        LONGLONG ticks = map.SamplesToTicks(in.value, rate);
        // Host times are 32-bit: the low half carries them, wrapped as the module wraps them.
        inOut->value = static_cast<LONGLONG>(static_cast<uint32_t>(static_cast<uint64_t>(ticks)));
    }
    inOut->format = targetFormat;
    return S_OK;
}

HostTimeRecord CHostTimeConverterEx::LastInput() const
{
    CAutoLock guard(&lastLock);
    return lastInput;
}

LONG CHostTimeConverterEx::LastTarget() const
{
    CAutoLock guard(&lastLock);
    return lastTarget;
}
