// One parameter's automation envelope and value state. The segment list is
// guarded by the track's own lock; the value words are atomics that the
// processor reads without any lock.
#pragma once

#include "params/ParamTable.h"
#include "platform/win32/CritSec.h"

#include <atomic>
#include <vector>

class CEnvelopeTrack {
public:
    // Copies the row and holds its neutral value.
    explicit CEnvelopeTrack(const ParamDesc& row);
    virtual ~CEnvelopeTrack();

    CEnvelopeTrack(const CEnvelopeTrack&) = delete;
    CEnvelopeTrack& operator=(const CEnvelopeTrack&) = delete;

    // x in host units; holds it.
    HRESULT SetValue(float x) noexcept;
    // The effective value in host units.
    float GetValue() const noexcept;
    void SetEditing(bool on) noexcept;

    // The value every reader uses, in stored units: heldValue while holding
    // or editing, otherwise currentValue. Lock-free; inline, for the
    // processor reads it on every sub-block.
    float EffectiveValue() const noexcept
    {
        if (holding.load(std::memory_order_relaxed) || editing.load(std::memory_order_relaxed))
            return heldValue.load(std::memory_order_relaxed);
        return currentValue.load(std::memory_order_relaxed);
    }

    // Adds segments in any order; sorts by start and drops exact repeats.
    // E_OUTOFMEMORY when the list cannot grow (the list is then unchanged).
    HRESULT AddSegments(DWORD count, const MP_ENVELOPE_SEGMENT* segments) noexcept;
    // Removes the segments that overlap (rtStart, rtEnd) strictly.
    HRESULT FlushRange(REFERENCE_TIME rtStart, REFERENCE_TIME rtEnd) noexcept;
    // Brings currentValue to time rt and drops the segments passed.
    HRESULT UpdateAt(REFERENCE_TIME rt) noexcept;
    // Index of the segment that governs rt, or -1 before the first.
    LONG FindSegment(REFERENCE_TIME rt) noexcept;

    // For the store's change-point query: the number of segments, read
    // without the lock (so that a buffer without automation takes no track
    // lock at all), and a walk over them in list order under the lock.
    size_t SegmentCount() const noexcept { return segmentCount.load(std::memory_order_relaxed); }
    template <class F>
    void ForEachSegment(F&& f)
    {
        CAutoLock guard(&lock);
        for (const MP_ENVELOPE_SEGMENT& s : segments) f(s);
    }

    // A copy of the segment list (tests and diagnostics).
    std::vector<MP_ENVELOPE_SEGMENT> Segments();
    const ParamDesc& Description() const noexcept { return description; }
    bool IsHolding() const noexcept { return holding.load(std::memory_order_relaxed) != 0; }
    bool IsEditing() const noexcept { return editing.load(std::memory_order_relaxed) != 0; }

private:
    void HoldIfEmpty() noexcept;
    // Under the lock, after every change to the list.
    void PublishCount() noexcept;
    float Evaluate(const MP_ENVELOPE_SEGMENT& s, REFERENCE_TIME rt) const noexcept;

    static_assert(std::atomic<float>::is_always_lock_free);

    ParamDesc description;
    CCritSec lock;
    std::vector<MP_ENVELOPE_SEGMENT> segments;
    // segments.size(), stored under the lock whenever the list changes.
    std::atomic<size_t> segmentCount{0};
    std::atomic<float> currentValue{0.0f};
    std::atomic<LONG> holding{0};
    std::atomic<LONG> editing{0};
    std::atomic<float> heldValue{0.0f};
};
