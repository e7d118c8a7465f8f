// Builders for the items of the host's lists: events in the layout the host
// writes (the first 20 bytes of a SynthEvent) and packed short messages.
#pragma once

#include "platform/softsynth/HostInterfaces.h"

namespace hostevents {

// A list event: host time, kind and the fields the kind uses; the rest 0.
inline SynthEvent Make(LONG hostTime, int32_t kind, uint8_t channel = 0, uint8_t data1 = 0, uint8_t data2 = 0)
{
    SynthEvent e{};
    e.hostTime = hostTime;
    e.channel = channel;
    e.kind = kind;
    e.data1 = data1;
    e.data2 = data2;
    return e;
}

// A note: duration -1 sounds until a note off, 0 is a note off, a positive
// duration is a length in host time units.
inline SynthEvent NoteEvent(LONG hostTime, uint8_t key, uint8_t velocity, int32_t duration, uint8_t channel = 0,
                            uint8_t releaseVelocity = 64)
{
    SynthEvent e = Make(hostTime, Note, channel, key, velocity);
    e.releaseVelocity = releaseVelocity;
    e.duration = duration;
    return e;
}

inline SynthEvent ControllerEvent(LONG hostTime, uint8_t number, uint8_t value, uint8_t channel = 0)
{
    return Make(hostTime, Controller, channel, number, value);
}

// Mute update of a source: `set` bits are set, `clear` bits cleared.
inline SynthEvent MuteEvent(LONG hostTime, uint8_t set, uint8_t clear)
{
    SynthEvent e = Make(hostTime, MuteUpdate);
    e.aux = set;
    e.channel = clear;
    return e;
}

inline ShortMessage Short(LONG time, uint8_t status, uint8_t data1 = 0, uint8_t data2 = 0)
{
    return ShortMessage{time, uint32_t(status) | (uint32_t(data1) << 8) | (uint32_t(data2) << 16)};
}

} // namespace hostevents
