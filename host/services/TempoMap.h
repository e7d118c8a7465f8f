// CTempoMap: the host's musical time. Host time units are ticks at a fixed
// resolution (ticks per quarter note); the tempo changes along the ticks.
// Converts ticks to microseconds, milliseconds and samples and back, for the
// host's time converters.
#pragma once

#include "platform/win32/Types.h"

#include <vector>

struct TempoChange {
    LONG tick;             // where the tempo takes effect, 0 or later
    LONG microsPerQuarter; // length of a quarter note from that tick on
};

class CTempoMap {
public:
    // 120 beats per minute at 480 ticks per quarter.
    CTempoMap();

    // ppq > 0, every tempo > 0, every tick >= 0; otherwise E_INVALIDARG and
    // *out is unchanged. Changes may come in any order; of several at one
    // tick the last one given wins, as in a MIDI file. Before the first
    // change (and at negative ticks) the tempo of the first one applies, or
    // 500000 us per quarter when there is none.
    static HRESULT Build(LONG ppq, const std::vector<TempoChange>& changes, CTempoMap* out);
    // One tempo for all time.
    static CTempoMap Fixed(LONG ppq, LONG microsPerQuarter);
    // Host time units are milliseconds: 1000 ticks per quarter of one second.
    static CTempoMap Milliseconds();

    LONG Ppq() const { return ppq; }

    // Exact conversions, truncating toward zero where a unit does not divide.
    LONGLONG TicksToMicros(LONGLONG ticks) const;
    LONGLONG MicrosToTicks(LONGLONG micros) const;
    // Saturated at the ends of the 32-bit range.
    LONG TicksToMs(LONG ticks) const;
    LONG MsToTicks(LONG ms) const;
    // rate 0 gives 0.
    LONGLONG TicksToSamples(LONG ticks, DWORD sampleRate) const;
    LONGLONG SamplesToTicks(LONGLONG samples, DWORD sampleRate) const;

private:
    struct Segment {
        LONGLONG tick;   // start of the segment
        LONGLONG micros; // time at its start
        LONG microsPerQuarter;
    };
    // Segments in ascending order; the first always starts at tick 0.
    std::vector<Segment> segments;
    LONG ppq = 480;
};
