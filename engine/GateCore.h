// The gate's audio core on plain types: which notes hold the gate open, how
// the crossfade moves frame by frame, and the mix of a sub-block through the
// mode pair's kernels. No COM object takes part; the processor feeds it the
// event records, the fade and the frames, and keeps what it returns.
#pragma once

#include "engine/ProcessKernels.h"
#include "platform/win32/CheckedMath.h"
#include "synth/EventQueues.h"

#include <bit>
#include <cstdint>
#include <deque>
#include <limits>

// ---- the note state ----------------------------------------------------------

// The controllers the gate reads.
constexpr uint8_t kModulationController = 1;
constexpr uint8_t kAllNotesOffController = 123;

// A modulation value of 0..127 as a fade target: value / 128, so 127 stays
// just below a full fade.
constexpr float kModulationScale = 1.0f / 128.0f;

// What the active event records say about the gate, read afresh on every
// sub-block.
struct NoteScan {
    uint64_t held[2] = {0, 0}; // the held keys, one bit each
    int32_t heldCount = 0;     // how many bits are set
    int64_t timedEnd = 0;      // the latest end sample of a timed note
    bool modulated = false;    // a modulation controller was read
    float modTarget = 0.0f;    // the last one's value as a fade target
};

// A note-on record whose hold an all-notes-off or a stream reset cut carries
// the hold-cut mark (intake leaves it clear).
inline void CutHold(SynthEvent& e)
{
    if (e.kind == Note && e.duration == -1) e.MarkHoldCut();
}

// The sample at which a timed note stops holding the gate: its start plus its
// length in samples.
inline int64_t TimedNoteEnd(const SynthEvent& e, int64_t length)
{
    return SaturatingAdd(length, e.sampleTime);
}

// Whether a record is a timed note that can hold the gate for no sub-block
// starting at `position` or later: its end lies at or before `position`.
// The running maximum of the ends already holds what it added, so the
// record can go. samplesOf(duration) as for ScanNotes.
template <class SamplesOf>
bool TimedNoteOver(const SynthEvent& e, int64_t position, SamplesOf&& samplesOf)
{
    if (e.kind != Note) return false;
    const int32_t duration = e.duration;
    if (duration == -1 || duration == 0) return false;
    return TimedNoteEnd(e, samplesOf(duration)) <= position;
}

// Reads the records in queue order. `timedEnd` is the end sample the timed
// notes reached so far, and samplesOf(duration) the length of a timed note in
// samples (the soft-synth base converts host time).
//
// Which keys count as held is derived afresh from the note records on every
// call instead of being counted up and down: a key is held exactly while a
// sounding note-on record of it (duration -1) sits in the queue and no
// all-notes-off or stream reset has cut that record's hold. With the records
// intact this is the same as counting note-ons and releases, but the gate can
// no longer stick: records that vanish without a release (the queue emptied
// by a relocation or a loop) simply stop counting, a key never counts twice
// and the count never goes negative.
//
// An all-notes-off record stays in the queue for one sub-block only, while
// the note-ons it cut stay until their note-offs close them, so the cut is
// remembered in each of those records (the hold-cut mark). A note-on that
// arrives after the all-notes-off is a new record and counts again.
template <class SamplesOf>
NoteScan ScanNotes(ActiveEventList& events, int64_t timedEnd, SamplesOf&& samplesOf)
{
    NoteScan scan;
    scan.timedEnd = timedEnd;
    size_t index = 0;
    size_t cutEnd = 0; // records before this one lose their holds
    for (const SynthEvent& e : events) {
        const int32_t kind = e.kind;
        if (kind == Note) {
            const int32_t duration = e.duration;
            const uint8_t key = e.data1;
            if (duration == -1) {
                if (!e.IsHoldCut() && key < 128) {
                    const uint64_t bit = uint64_t(1) << (key & 63);
                    if (!(scan.held[key >> 6] & bit)) {
                        scan.held[key >> 6] |= bit;
                        ++scan.heldCount;
                    }
                }
            } else if (duration != 0) {
                // A timed note keeps the gate open until its own end sample;
                // a later note with an earlier end does not shorten it.
                const int64_t end = TimedNoteEnd(e, samplesOf(duration));
                if (end > scan.timedEnd) scan.timedEnd = end;
            }
            // duration 0: a record closed by its note-off; not counting it is
            // the release.
        } else if (kind == Controller) {
            const uint8_t controller = e.data1;
            if (controller == kModulationController) {
                // Modulation turns the gate into a manual crossfader.
                scan.modulated = true;
                scan.modTarget = static_cast<float>(e.data2) * kModulationScale;
            } else if (controller == kAllNotesOffController) {
                scan.held[0] = scan.held[1] = 0;
                scan.heldCount = 0;
                cutEnd = index;
            }
        }
        ++index;
    }
    for (size_t i = 0; i < cutEnd; ++i) CutHold(events[i]);
    return scan;
}

// A stream reset cuts the holds of every note-on record admitted before it:
// those that start before `position`.
void CutHoldsBefore(ActiveEventList& events, int64_t position);

// ---- the fade ----------------------------------------------------------------

// 0.005 as the single-precision value 0x3BA3D70A.
inline constexpr float kFadeStep = std::bit_cast<float>(0x3BA3D70Au);

// How the crossfade moves by one frame. The rule for a sub-block is fixed by
// the note state at its start; the fade itself is a float stored after every
// step, so 200 steps from 0 leave it just below 1.0 and the 201st clamps.
struct FadeRule {
    enum Kind : uint8_t {
        FollowTarget, // the modulation controller drives the fade towards target
        Rise,         // a note is held or a timed note sounds
        Fall,         // nothing sounds
    };
    Kind kind;
    float target; // FollowTarget only

    static FadeRule For(bool modulated, bool sounding, float target)
    {
        return {modulated ? FollowTarget : sounding ? Rise : Fall, target};
    }

    float Next(float fade) const
    {
        switch (kind) {
        case FollowTarget:
            // Both tests, in this order, every frame: the fade settles within
            // one step at or above the target.
            if (fade > target) fade -= kFadeStep;
            if (fade < target) fade += kFadeStep;
            return fade;
        case Rise:
            if (fade < 1.0f) fade += kFadeStep;
            if (fade > 1.0f) fade = 1.0f;
            return fade;
        case Fall:
        default:
            if (fade > 0.0f) fade -= kFadeStep;
            if (fade < 0.0f) fade = 0.0f;
            return fade;
        }
    }

    // Next depends on the fade alone, so once a frame leaves the fade
    // bit-for-bit unchanged every later frame of the sub-block does too.
    static bool Same(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }
};

// ---- the mix -----------------------------------------------------------------

// Moves the fade from `fade` over `frames` frames by `rule` and writes the
// first `writable` of them through `block` (none when block is null), each
// frame at the fade after its own step. Returns the fade after the last frame.
float MixSubBlock(float fade, const FadeRule& rule, const MixKernels& kernels, const FrameBlock* block, uint32_t frames,
                  uint32_t writable);
