// CMemorySample: a media sample over a byte buffer it owns, for tests that
// need an IMediaSample without an allocator behind it.
//
//   ComPtr<CMemorySample> s = CMemorySample::Create(4096, /*offerSilence*/ true);
//   float* f = reinterpret_cast<float*>(s->Data());
//
// Behaviour:
// - The buffer has `size` bytes, zero-filled; GetSize answers `size` and the
//   actual data length starts at `size`. SetActualDataLength refuses a
//   negative length or one above `size` with E_INVALIDARG and keeps the old one.
// - SetTime(start, end): a null start clears both times; a start without an
//   end sets the start only. GetTime then answers kSampleTimeNotSet (nothing
//   set), VFW_S_NO_STOP_TIME (start only; *end = start + 1) or S_OK. Media
//   times follow the same rule with kMediaTimeNotSet. Null out pointers give
//   E_POINTER.
// - Sync point, preroll and discontinuity start false; IsX answers S_OK when
//   set, S_FALSE otherwise.
// - GetMediaType answers S_FALSE with *type = null (no type change);
//   SetMediaType answers E_NOTIMPL.
// - ISilenceFlag is offered only when constructed with offerSilence; its
//   value starts at 0. Without it, QueryInterface answers E_NOINTERFACE.
// - Reference counted: a new sample holds one reference (the creator's) and
//   deletes itself when the count reaches 0.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/dshow/MediaSample.h"

#include <atomic>
#include <vector>

class CMemorySample final : public IMediaSample, public ISilenceFlag {
public:
    // Failure codes of GetTime and GetMediaTime when nothing is set.
    static constexpr HRESULT kSampleTimeNotSet = NDX_HR(0x80040249u);
    static constexpr HRESULT kMediaTimeNotSet = NDX_HR(0x80040251u);

    // The new sample holds one reference, owned by the caller. A negative
    // size is taken as 0.
    CMemorySample(LONG size, bool offerSilence = false);
    // The same, adopted by a ComPtr.
    static ComPtr<CMemorySample> Create(LONG size, bool offerSilence = false);

    CMemorySample(const CMemorySample&) = delete;
    CMemorySample& operator=(const CMemorySample&) = delete;

    // Test access, outside COM.
    BYTE* Data() { return buffer.data(); }
    LONG RefCount() const { return refs.load(); }
    bool OffersSilence() const { return offersSilence; }
    // From now on SetActualDataLength fails with hr and changes nothing
    // (S_OK restores the normal behaviour).
    void FailSetActualDataLength(HRESULT hr) { lengthFailure = hr; }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IMediaSample
    STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
    STDMETHODIMP_(LONG) GetSize() override;
    STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    STDMETHODIMP IsSyncPoint() override;
    STDMETHODIMP SetSyncPoint(BOOL sync) override;
    STDMETHODIMP IsPreroll() override;
    STDMETHODIMP SetPreroll(BOOL preroll) override;
    STDMETHODIMP_(LONG) GetActualDataLength() override;
    STDMETHODIMP SetActualDataLength(LONG length) override;
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP IsDiscontinuity() override;
    STDMETHODIMP SetDiscontinuity(BOOL discontinuity) override;
    STDMETHODIMP GetMediaTime(LONGLONG* start, LONGLONG* end) override;
    STDMETHODIMP SetMediaTime(LONGLONG* start, LONGLONG* end) override;

    // ISilenceFlag
    STDMETHODIMP_(LONG) GetSilent() override;
    STDMETHODIMP SetSilent(LONG silent) override;

private:
    ~CMemorySample() = default;

    // A start and an optional end, as both time pairs of a sample keep them.
    struct TimePair {
        bool hasStart = false;
        bool hasEnd = false;
        LONGLONG start = 0;
        LONGLONG end = 0;
        void Set(const LONGLONG* s, const LONGLONG* e);
        HRESULT Get(LONGLONG* s, LONGLONG* e, HRESULT notSet) const;
    };

    std::atomic<LONG> refs{1};
    std::vector<BYTE> buffer;
    LONG actualLength;
    bool offersSilence;
    LONG silent = 0;
    bool syncPoint = false;
    bool preroll = false;
    bool discontinuity = false;
    TimePair times;
    TimePair mediaTimes;
    HRESULT lengthFailure = S_OK;
};
