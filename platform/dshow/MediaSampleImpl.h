// CMediaSampleImpl: IMediaSample and ISilenceFlag over bytes the sample does
// not own, all but IUnknown. The runtime allocator's pooled samples and the
// memory sample of the tests and benchmarks are built on it; each brings its
// own IUnknown (the pool takes a sample back at its last Release, a memory
// sample deletes itself) and offers ISilenceFlag when it chooses. Header-only,
// because the runtime cannot link the static base code.
//
// Behaviour:
// - GetSize is the buffer's size; the actual data length starts there, and
//   SetActualDataLength refuses a negative length or one above the size
//   (E_INVALIDARG, the old length kept).
// - SetTime(start, end): a null start clears both times; a start without an
//   end sets the start only. GetTime then answers VFW_E_SAMPLE_TIME_NOT_SET
//   (nothing set), VFW_S_NO_STOP_TIME (start only; *end = start + 1, kept at
//   the end of the range) or S_OK. Media times are kept the same way;
//   GetMediaTime answers VFW_E_MEDIA_TIME_NOT_SET or S_OK (start + 1 as the
//   end when none was given). Null out pointers give E_POINTER.
// - Sync point, preroll and discontinuity start false; IsX answers S_OK when
//   set, S_FALSE otherwise.
// - SetMediaType keeps a copy (from the task allocator; null clears it);
//   GetMediaType hands out a copy, or S_FALSE with *type null when none is set.
// - The silence flag starts at 0.
#pragma once

#include "platform/dshow/Errors.h"
#include "platform/dshow/MediaSample.h"

#include <atomic>
#include <cstdint>

// The interfaces a sample implements, for a sample that writes its IUnknown
// itself; one built on CUnknownImpl passes that instead.
struct CSampleInterfaces : IMediaSample, ISilenceFlag {};

// Unknown derives from IMediaSample and ISilenceFlag, in that order.
template <class Unknown>
class CMediaSampleImpl : public Unknown {
public:
    CMediaSampleImpl(const CMediaSampleImpl&) = delete;
    CMediaSampleImpl& operator=(const CMediaSampleImpl&) = delete;

    // IMediaSample
    STDMETHODIMP GetPointer(BYTE** ppBuffer) override
    {
        if (ppBuffer == nullptr) return E_POINTER;
        *ppBuffer = buffer;
        return S_OK;
    }
    STDMETHODIMP_(LONG) GetSize() override { return size; }
    STDMETHODIMP GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override
    {
        if (start == nullptr || end == nullptr) return E_POINTER;
        if (!times.hasStart) return VFW_E_SAMPLE_TIME_NOT_SET;
        *start = times.start;
        *end = times.End();
        return times.hasEnd ? S_OK : VFW_S_NO_STOP_TIME;
    }
    STDMETHODIMP SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override
    {
        times.Set(start, end);
        return S_OK;
    }
    STDMETHODIMP IsSyncPoint() override { return syncPoint ? S_OK : S_FALSE; }
    STDMETHODIMP SetSyncPoint(BOOL sync) override
    {
        syncPoint = sync != FALSE;
        return S_OK;
    }
    STDMETHODIMP IsPreroll() override { return preroll ? S_OK : S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL value) override
    {
        preroll = value != FALSE;
        return S_OK;
    }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return actual; }
    STDMETHODIMP SetActualDataLength(LONG length) override
    {
        if (length < 0 || length > size) return E_INVALIDARG;
        actual = length;
        return S_OK;
    }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override
    {
        if (type == nullptr) return E_POINTER;
        *type = nullptr;
        if (mediaType == nullptr) return S_FALSE;
        *type = CreateMediaType(mediaType);
        return *type != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* type) override
    {
        AM_MEDIA_TYPE* copy = nullptr;
        if (type != nullptr) {
            copy = CreateMediaType(type);
            if (copy == nullptr) return E_OUTOFMEMORY;
        }
        DeleteMediaType(mediaType);
        mediaType = copy;
        return S_OK;
    }
    STDMETHODIMP IsDiscontinuity() override { return discontinuity ? S_OK : S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL value) override
    {
        discontinuity = value != FALSE;
        return S_OK;
    }
    STDMETHODIMP GetMediaTime(LONGLONG* start, LONGLONG* end) override
    {
        if (start == nullptr || end == nullptr) return E_POINTER;
        if (!mediaTimes.hasStart) return VFW_E_MEDIA_TIME_NOT_SET;
        *start = mediaTimes.start;
        *end = mediaTimes.End();
        return S_OK;
    }
    STDMETHODIMP SetMediaTime(LONGLONG* start, LONGLONG* end) override
    {
        mediaTimes.Set(start, end);
        return S_OK;
    }

    // ISilenceFlag
    STDMETHODIMP_(LONG) GetSilent() override { return silent.load(std::memory_order_relaxed); }
    STDMETHODIMP SetSilent(LONG value) override
    {
        silent.store(value, std::memory_order_relaxed);
        return S_OK;
    }

protected:
    // A start and an optional end, as both time pairs of a sample keep them.
    struct TimePair {
        bool hasStart = false;
        bool hasEnd = false;
        LONGLONG start = 0;
        LONGLONG end = 0;

        void Set(const LONGLONG* s, const LONGLONG* e)
        {
            hasStart = s != nullptr;
            hasEnd = s != nullptr && e != nullptr;
            start = hasStart ? *s : 0;
            end = hasEnd ? *e : 0;
        }
        // One unit after the start when no end is set, stopping at the end of
        // the range: a host may stamp a sample with the largest time there is.
        LONGLONG End() const { return hasEnd ? end : start == INT64_MAX ? INT64_MAX : start + 1; }
    };

    CMediaSampleImpl() = default;
    ~CMediaSampleImpl() { DeleteMediaType(mediaType); }

    // The bytes the sample hands out, `bytes` of them (a negative count is
    // taken as 0); the actual data length becomes the size.
    void SetBuffer(BYTE* data, LONG bytes)
    {
        buffer = data;
        size = bytes > 0 ? bytes : 0;
        actual = size;
    }
    // Back to the state of a fresh buffer: the whole buffer is data, no
    // times, flags or media type, not silent.
    void ResetProperties()
    {
        actual = size;
        syncPoint = preroll = discontinuity = false;
        times = TimePair{};
        mediaTimes = TimePair{};
        DeleteMediaType(mediaType);
        mediaType = nullptr;
        silent.store(0, std::memory_order_relaxed);
    }

    BYTE* Buffer() const { return buffer; }
    const TimePair& MediaTimes() const { return mediaTimes; }

private:
    // Ordered to leave no padding: the allocator keeps one object per buffer.
    BYTE* buffer = nullptr;
    LONG size = 0;
    LONG actual = 0;
    std::atomic<LONG> silent{0};
    bool syncPoint = false;
    bool preroll = false;
    bool discontinuity = false;
    TimePair times;
    TimePair mediaTimes;
    AM_MEDIA_TYPE* mediaType = nullptr; // task allocator
};
