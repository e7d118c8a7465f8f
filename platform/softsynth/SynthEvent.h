// The 40-byte MIDI event record that intake builds, the queues hold by value
// and the gate processor reads. The layout is binding: the host writes the
// first 20 bytes of it on the event-list path.
#pragma once

#include "platform/win32/Types.h"

#include <cstddef>

enum EventKind : int32_t {
    Note = 0,
    KeyPressure = 1,
    Controller = 2,
    Program = 3,
    ChannelPressure = 4,
    PitchWheel = 5,
    MuteUpdate = 11,
};

enum EventOrigin : int32_t {
    OriginShortMessage = 1,
    OriginEventList = 2,
};

// Packed, so `kind` (offset 6) and `duration` (offset 13) are unaligned; the
// compiler emits unaligned accesses for the members themselves. Never take a
// pointer or reference to one of them: copy the value out instead.
#pragma pack(push, 1)
struct SynthEvent {
    int32_t hostTime;        // 0: event time in host time units
    uint8_t aux;             // 4: MuteUpdate: bits to set
    uint8_t channel;         // 5: MIDI channel; MuteUpdate: bits to clear
    int32_t kind;            // 6: an EventKind value
    union {
        struct {
            uint8_t data1;   // 10: key, controller or program number
            uint8_t data2;   // 11: velocity, amount, controller value
        };
        int16_t wheel;       // 10: PitchWheel, -8192..8191
    };
    uint8_t releaseVelocity; // 12
    int32_t duration;        // 13: -1 held, 0 release, other: timed length
    uint8_t unused[3];       // 17: never read from the host; intake clears it and the
                             //     dispatcher marks notes it closed in byte 17
    int32_t sourceId;        // 20
    int64_t sampleTime;      // 24: absolute sample position
    // 32: 0 from intake. The gate processor marks a note-on record 1 when an
    // all-notes-off or a stream reset has cut its hold, so that it no longer
    // counts as held while it waits for its note-off; nothing else reads it.
    int32_t reserved;
    int32_t origin;          // 36: an EventOrigin value
};
#pragma pack(pop)

static_assert(sizeof(SynthEvent) == 40);
static_assert(offsetof(SynthEvent, hostTime) == 0);
static_assert(offsetof(SynthEvent, aux) == 4);
static_assert(offsetof(SynthEvent, channel) == 5);
static_assert(offsetof(SynthEvent, kind) == 6);
static_assert(offsetof(SynthEvent, data1) == 10);
static_assert(offsetof(SynthEvent, data2) == 11);
static_assert(offsetof(SynthEvent, wheel) == 10);
static_assert(offsetof(SynthEvent, releaseVelocity) == 12);
static_assert(offsetof(SynthEvent, duration) == 13);
static_assert(offsetof(SynthEvent, unused) == 17);
static_assert(offsetof(SynthEvent, sourceId) == 20);
static_assert(offsetof(SynthEvent, sampleTime) == 24);
static_assert(offsetof(SynthEvent, reserved) == 32);
static_assert(offsetof(SynthEvent, origin) == 36);
