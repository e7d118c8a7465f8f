// CMemorySample: a media sample over a byte buffer, for tests and benchmarks
// that need an IMediaSample without an allocator behind it.
//
//   ComPtr<CMemorySample> s = CMemorySample::Create(4096, /*offerSilence*/ true);
//   float* f = reinterpret_cast<float*>(s->Data());
//
// Behaviour: that of CMediaSampleImpl (the allocator's samples), except:
// - Create's buffer is the sample's own: `size` bytes, zero-filled, starting
//   on a 64-byte boundary (as an allocator's buffers may). Over's is the
//   caller's, which must outlive the sample.
// - A media time set without an end answers VFW_S_NO_STOP_TIME, as GetTime
//   does (*end = start + 1).
// - SetMediaType answers E_NOTIMPL, so GetMediaType always answers S_FALSE
//   with *type = null (no type change).
// - ISilenceFlag is offered only when made with offerSilence; without it,
//   QueryInterface answers E_NOINTERFACE.
// - SetActualDataLength can be told to fail (FailSetActualDataLength).
// - Reference counted: a new sample holds one reference (the creator's) and
//   deletes itself when the count reaches 0.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/com/UnknownImpl.h"
#include "platform/dshow/MediaSampleImpl.h"

#include <memory>

class CMemorySample final
    : public CMediaSampleImpl<CUnknownImpl<CMemorySample, InterfaceEntry<IMediaSample, IID_IMediaSample>,
                                           InterfaceEntry<ISilenceFlag, IID_ISilenceFlag>>> {
public:
    // Failure codes of GetTime and GetMediaTime when nothing is set.
    static constexpr HRESULT kSampleTimeNotSet = VFW_E_SAMPLE_TIME_NOT_SET;
    static constexpr HRESULT kMediaTimeNotSet = VFW_E_MEDIA_TIME_NOT_SET;

    // The new sample holds one reference, owned by the caller. A negative
    // size is taken as 0.
    CMemorySample(LONG size, bool offerSilence = false);
    // The same, adopted by a ComPtr.
    static ComPtr<CMemorySample> Create(LONG size, bool offerSilence = false);
    // A sample over `size` bytes at `data`, which the caller keeps alive for
    // the sample's life (a benchmark that places its buffers with care).
    static ComPtr<CMemorySample> Over(BYTE* data, LONG size, bool offerSilence = false);

    // Test access, outside COM.
    BYTE* Data() const { return Buffer(); }
    bool OffersSilence() const { return offersSilence; }
    // From now on SetActualDataLength fails with hr and changes nothing
    // (S_OK restores the normal behaviour).
    void FailSetActualDataLength(HRESULT hr) { lengthFailure = hr; }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP SetActualDataLength(LONG length) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP GetMediaTime(LONGLONG* start, LONGLONG* end) override;

private:
    friend CUnknownImpl;
    CMemorySample(BYTE* data, LONG size, bool offerSilence);
    ~CMemorySample() = default;

    struct AlignedDelete {
        void operator()(BYTE* p) const;
    };
    std::unique_ptr<BYTE[], AlignedDelete> storage; // null when the bytes are the caller's
    bool offersSilence;
    HRESULT lengthFailure = S_OK;
};
