// Where automation lands. The plug-in gives each sub-block the values its
// parameters have at the change point that ends it, and change points come
// only on its 20 ms grid and at segment starts and ends inside a buffer.
// So a value change takes effect from the start of the sub-block after the
// point where it is first seen: a jump lands up to 20 ms late, and earlier
// buffers may hear the next value early.
//
// For frame-exact rendering the host therefore (1) cuts buffers at every
// segment's first and last frame, so that each starts a buffer and its own
// change point is the first the plug-in sees there, and (2) sends each
// segment with its times set on those frames, in the plug-in's own
// conversions: a segment starts exactly on its first frame, and a jump ends
// one reference-time unit before the frame of its end, so that this frame
// already reads the new value. A jump of no length (both ends on one frame)
// is sent as a jump to its end value on that frame. The frames that hold
// each value are then exactly those the user's times name.
#pragma once

#include "platform/mediaparams/MediaParams.h"

#include <vector>

// The plug-in's conversions between reference time and frames.
LONGLONG FrameOfTime(REFERENCE_TIME rt, DWORD sampleRate);
REFERENCE_TIME TimeOfFrame(LONGLONG frame, DWORD sampleRate);

// The segment as sent for frame-exact rendering.
MP_ENVELOPE_SEGMENT FrameExactSegment(const MP_ENVELOPE_SEGMENT& segment, DWORD sampleRate);

// The frames where buffers must be cut for these segments: each one's
// start and end.
std::vector<LONGLONG> SegmentCutFrames(const std::vector<MP_ENVELOPE_SEGMENT>& segments, DWORD sampleRate);
