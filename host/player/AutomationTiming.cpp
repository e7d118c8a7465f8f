// Frame-exact automation segments.
#include "host/player/AutomationTiming.h"

#include <cmath>

namespace {

// Rounding half up, as the plug-in's parameter store does, kept inside the
// 64-bit range.
LONGLONG Saturated(double v)
{
    // NaN is the one value unequal to itself. It and the out-of-range values are caught here
    // because converting them to a 64-bit integer is undefined.
    if (!(v == v)) return 0;
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return static_cast<LONGLONG>(v);
}

} // namespace

LONGLONG FrameOfTime(REFERENCE_TIME rt, DWORD sampleRate)
{
    return Saturated(static_cast<double>(rt) * (static_cast<double>(sampleRate) * 1e-7) + 0.5);
}

REFERENCE_TIME TimeOfFrame(LONGLONG frame, DWORD sampleRate)
{
    // At 44100 Hz frame 1 lies at 226.76 units and becomes 227, which FrameOfTime maps back to
    // frame 1.
    return Saturated(static_cast<double>(frame) / (static_cast<double>(sampleRate) * 1e-7) + 0.5);
}

MP_ENVELOPE_SEGMENT FrameExactSegment(const MP_ENVELOPE_SEGMENT& segment, DWORD sampleRate)
{
    // A zero rate would make TimeOfFrame divide by zero, so the segment goes back unchanged.
    if (sampleRate == 0) return segment;
    MP_ENVELOPE_SEGMENT out = segment;
    const LONGLONG first = FrameOfTime(segment.rtStart, sampleRate);
    const LONGLONG last = FrameOfTime(segment.rtEnd, sampleRate);
    // At 44100 Hz a segment from 0 to 100 units has both ends on frame 0 and becomes a jump at
    // time 0.
    if (first >= last) {
        // Nothing of it lasts a frame: its end value from that frame on.
        out.rtStart = out.rtEnd = TimeOfFrame(last, sampleRate);
        out.valStart = segment.valEnd;
        out.iCurve = MP_CURVE_JUMP;
        return out;
    }
    out.rtStart = TimeOfFrame(first, sampleRate);
    // A jump ending on frame 100 at 44100 Hz gets 22676 - 1 = 22675. Other curves keep the
    // caller's end time.
    if (segment.iCurve == MP_CURVE_JUMP) out.rtEnd = TimeOfFrame(last, sampleRate) - 1;
    return out;
}

std::vector<LONGLONG> SegmentCutFrames(const std::vector<MP_ENVELOPE_SEGMENT>& segments, DWORD sampleRate)
{
    std::vector<LONGLONG> frames;
    for (const MP_ENVELOPE_SEGMENT& s : segments) {
        frames.push_back(FrameOfTime(s.rtStart, sampleRate));
        frames.push_back(FrameOfTime(s.rtEnd, sampleRate));
    }
    return frames;
}
