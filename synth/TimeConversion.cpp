// Conversion between host time units and samples. Nothing is cached: every
// call asks the host, under the filter lock so that Disconnect cannot release
// a converter in the middle of a call.
#include "synth/SynthBase.h"

#include "platform/win32/CheckedMath.h"
#include "platform/win32/CritSec.h"

LONGLONG CSynthBase::HostTimeToSamples(LONG hostTime)
{
    CAutoLock guard(FilterLock());
    if (timeConverterEx != nullptr) {
        // A host time travels in the low half of the value; the high half is 0, not the sign.
        HostTimeRecord record{};
        record.format = kTimeFormatHost;
        record.value = static_cast<LONGLONG>(static_cast<uint32_t>(hostTime));
        timeConverterEx->Convert(&record, kTimeFormatSamples); // its result is not examined
        return record.value;
    }
    if (timeConverter != nullptr) {
        LONGLONG ms = timeConverter->HostTimeToMs(hostTime);
        LONGLONG rate = processor->SampleRate();
        // |ms| < 2^31 and rate < 2^32: the product fits in 64 bits.
        return ms * rate / 1000;
    }
    return 0;
}

LONG CSynthBase::SamplesToHostTime(LONGLONG samples)
{
    CAutoLock guard(FilterLock());
    if (timeConverterEx != nullptr) {
        HostTimeRecord record{};
        record.format = kTimeFormatSamples;
        record.value = samples;
        timeConverterEx->Convert(&record, kTimeFormatHost);
        return static_cast<LONG>(static_cast<uint32_t>(static_cast<uint64_t>(record.value)));
    }
    if (timeConverter != nullptr) {
        DWORD rate = processor->SampleRate();
        if (rate == 0) return 0; // no stream format yet: nothing to divide by
        // The exact product: samples x 1000 overflows 64 bits for very large
        // counts. The host gets the quotient's low 32 bits.
        return timeConverter->MsToHostTime(MulDiv(samples, 1000, rate).Low32());
    }
    return 0;
}
