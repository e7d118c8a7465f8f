// The 40-byte MIDI event record that intake builds, the queues hold by value
// and the gate processor reads. The layout is binding: the host writes the
// first 20 bytes of it on the event-list path.
#pragma once

#include "platform/win32/Types.h"

#include <cstddef>
#include <cstring>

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
    int32_t hostTime; // 0: event time in host time units
    uint8_t aux;      // 4: MuteUpdate: bits to set
    uint8_t channel;  // 5: MIDI channel; MuteUpdate: bits to clear
    int32_t kind;     // 6: an EventKind value
    union {
        struct {
            uint8_t data1; // 10: key, controller or program number
            uint8_t data2; // 11: velocity, amount, controller value
        };
        int16_t wheel; // 10: PitchWheel, -8192..8191
    };
    uint8_t releaseVelocity; // 12
    int32_t duration;        // 13: -1 held, 0 release, other: timed length
    uint8_t unused[3];       // 17: never read from the host; byte 17 is the pairing mark
    int32_t sourceId;        // 20
    int64_t sampleTime;      // 24: absolute sample position
    int32_t reserved;        // 32: never read from the host; the hold cut
    int32_t origin;          // 36: an EventOrigin value

    // A Program record carries this in the 16 bits at offset 12
    // (releaseVelocity and the low byte of duration).
    static constexpr uint16_t kProgramMark = 0xFFFF;
    static constexpr size_t kProgramMarkOffset = 12;
    void SetProgramMark()
    {
        std::memcpy(reinterpret_cast<unsigned char*>(this) + kProgramMarkOffset, &kProgramMark, sizeof kProgramMark);
    }

    // Two fields the host never reads carry the module's own marks; intake
    // clears both.
    //
    // The pairing mark (bit 0 of byte 17): set on a note the dispatcher
    // closed by pairing it with a note off, so that the pass which later
    // takes the record out does not count it as a fresh note off.
    static constexpr uint8_t kClosedByPairing = 0x01;
    bool IsClosedByPairing() const { return (unused[0] & kClosedByPairing) != 0; }
    void MarkClosedByPairing() { unused[0] |= kClosedByPairing; }
    // Clears bytes 17 to 19, whatever the host wrote there.
    void ClearPairingMark() { std::memset(unused, 0, sizeof unused); }

    // The hold cut (offset 32, 1 when set): set by the gate processor on a
    // note-on record whose hold an all-notes-off or a stream reset cut, so
    // that it no longer counts as held while it waits for its note-off.
    static constexpr int32_t kHoldCutMark = 1;
    bool IsHoldCut() const { return reserved == kHoldCutMark; }
    void MarkHoldCut() { reserved = kHoldCutMark; }
    void ClearHoldCut() { reserved = 0; }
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
static_assert(SynthEvent::kProgramMarkOffset == offsetof(SynthEvent, releaseVelocity));
