// Envelope segments, their evaluation, and the held/editing value state.
#include "params/EnvelopeTrack.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

namespace {

float NarrowToFloat(double d) noexcept
{
    constexpr double kMax = 3.4028234663852886e38; // FLT_MAX
    if (d > kMax) return INFINITY;
    if (d < -kMax) return -INFINITY;
    return static_cast<float>(d);
}

// a - b in reference-time units as a double: exact whenever the difference
// fits in 64 bits, and without overflow when it does not.
double TimeDifference(REFERENCE_TIME a, REFERENCE_TIME b) noexcept
{
    REFERENCE_TIME d;
    if (!__builtin_sub_overflow(a, b, &d)) return static_cast<double>(d);
    return static_cast<double>(a) - static_cast<double>(b);
}

// Segments sort by start time; among equal starts the remaining bytes decide,
// so that exact repeats always end up next to each other.
bool SegmentBefore(const MP_ENVELOPE_SEGMENT& a, const MP_ENVELOPE_SEGMENT& b) noexcept
{
    if (a.rtStart != b.rtStart) return a.rtStart < b.rtStart;
    return std::memcmp(reinterpret_cast<const BYTE*>(&a) + sizeof a.rtStart,
                       reinterpret_cast<const BYTE*>(&b) + sizeof b.rtStart, sizeof a - sizeof a.rtStart) < 0;
}

bool SameBytes(const MP_ENVELOPE_SEGMENT& a, const MP_ENVELOPE_SEGMENT& b) noexcept
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

CEnvelopeTrack::CEnvelopeTrack(const ParamDesc& row) : description(row)
{
    currentValue.store(ToInternal(description, description.info.mpdNeutralValue), std::memory_order_relaxed);
    HoldIfEmpty();
}

CEnvelopeTrack::~CEnvelopeTrack() = default;

HRESULT CEnvelopeTrack::SetValue(float x) noexcept
{
    const float v = ToInternal(description, x);
    // The values go first so that a reader who sees the flag sees the value.
    heldValue.store(v, std::memory_order_relaxed);
    currentValue.store(v, std::memory_order_relaxed);
    holding.store(1, std::memory_order_relaxed);
    return S_OK;
}

float CEnvelopeTrack::GetValue() const noexcept
{
    return ToExternal(description, EffectiveValue());
}

void CEnvelopeTrack::SetEditing(bool on) noexcept
{
    editing.store(on ? 1 : 0, std::memory_order_relaxed);
}

HRESULT CEnvelopeTrack::AddSegments(DWORD count, const MP_ENVELOPE_SEGMENT* added) noexcept
{
    CAutoLock guard(&lock);
    if (count == 0) return S_OK;
    if (!added) return E_POINTER;
    const size_t before = segments.size();
    try {
        segments.resize(before + count);
    } catch (const std::exception&) {
        return E_OUTOFMEMORY; // resize left the list as it was
    }
    // Byte copy: the host's array need not be aligned for the record.
    std::memcpy(segments.data() + before, static_cast<const void*>(added), size_t{count} * sizeof(MP_ENVELOPE_SEGMENT));
    std::sort(segments.begin(), segments.end(), SegmentBefore);
    segments.erase(std::unique(segments.begin(), segments.end(), SameBytes), segments.end());
    PublishCount();
    // Flags and values stay: a held value remains in force until UpdateAt
    // first finds a time inside a segment.
    return S_OK;
}

LONG CEnvelopeTrack::FindSegment(REFERENCE_TIME rt) noexcept
{
    CAutoLock guard(&lock);
    const size_t n = segments.size();
    if (n == 0) return -1;
    if (rt >= segments[n - 1].rtEnd) return static_cast<LONG>(n - 1);
    size_t lo = 0, hi = n, mid = (lo + hi) / 2;
    while (mid != lo) {
        const REFERENCE_TIME start = segments[mid].rtStart;
        if (start == rt) return static_cast<LONG>(mid);
        if (rt < start) hi = mid;
        else lo = mid;
        mid = (lo + hi) / 2;
    }
    // Step back to the first segment that starts at or before rt.
    for (;;) {
        if (segments[mid].rtStart <= rt) return static_cast<LONG>(mid);
        if (mid == 0) return -1;
        --mid;
    }
}

float CEnvelopeTrack::Evaluate(const MP_ENVELOPE_SEGMENT& s, REFERENCE_TIME rt) const noexcept
{
    const double vs = ToInternal(description, s.valStart);
    const double ve = ToInternal(description, s.valEnd);
    if (s.iCurve == MP_CURVE_JUMP) return NarrowToFloat(vs); // the end value takes over after rtEnd
    const double span = TimeDifference(s.rtEnd, s.rtStart) * 1e-7;
    // A segment of no length is already at its end.
    const double x = span > 0.0 ? TimeDifference(rt, s.rtStart) * 1e-7 / span : 1.0;
    const double d = ve - vs;
    double v;
    switch (s.iCurve) {
    case MP_CURVE_LINEAR: v = vs + d * x; break;
    case MP_CURVE_SQUARE: v = vs + d * (x * x); break;
    case MP_CURVE_INVSQUARE: v = ve - d * ((1.0 - x) * (1.0 - x)); break;
    default: v = vs + d * (1.0 + std::sin(std::numbers::pi * (x - 0.5))) / 2.0; break; // sine and unknown curves
    }
    return NarrowToFloat(v);
}

HRESULT CEnvelopeTrack::UpdateAt(REFERENCE_TIME rt) noexcept
{
    CAutoLock guard(&lock);
    if (segments.empty()) return S_OK;
    const LONG i = FindSegment(rt);
    if (i >= 0) {
        const MP_ENVELOPE_SEGMENT& s = segments[static_cast<size_t>(i)];
        if (rt < s.rtStart || rt > s.rtEnd) {
            // In a gap or after the last segment the value rests at the end
            // value of the last segment that began; the flags stay.
            currentValue.store(ToInternal(description, s.valEnd), std::memory_order_relaxed);
        } else {
            // Automation takes over from a value set directly; an edit in
            // progress still wins through heldValue.
            holding.store(0, std::memory_order_relaxed);
            currentValue.store(Evaluate(s, rt), std::memory_order_relaxed);
        }
    }
    // Segments that began before the governing one have been played.
    if (i > 0) {
        segments.erase(segments.begin(), segments.begin() + i);
        PublishCount();
    }
    return S_OK;
}

HRESULT CEnvelopeTrack::FlushRange(REFERENCE_TIME rtStart, REFERENCE_TIME rtEnd) noexcept
{
    CAutoLock guard(&lock);
    // Only segments that overlap the range strictly go; touching ones stay.
    segments.erase(std::remove_if(segments.begin(), segments.end(),
                                  [&](const MP_ENVELOPE_SEGMENT& s) { return s.rtEnd > rtStart && s.rtStart < rtEnd; }),
                   segments.end());
    PublishCount();
    HoldIfEmpty();
    return S_OK;
}

void CEnvelopeTrack::HoldIfEmpty() noexcept
{
    CAutoLock guard(&lock);
    if (!segments.empty() || holding.load(std::memory_order_relaxed) || editing.load(std::memory_order_relaxed)) return;
    // Freeze at the value reached.
    heldValue.store(currentValue.load(std::memory_order_relaxed), std::memory_order_relaxed);
    holding.store(1, std::memory_order_relaxed);
}

void CEnvelopeTrack::PublishCount() noexcept
{
    segmentCount.store(segments.size(), std::memory_order_relaxed);
}

std::vector<MP_ENVELOPE_SEGMENT> CEnvelopeTrack::Segments()
{
    CAutoLock guard(&lock);
    return segments;
}
