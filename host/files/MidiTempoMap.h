// CMidiTempoMap: the tempo along a MIDI file's ticks, and conversions between
// ticks and time through it.
//
// Arithmetic: the map keeps the exact start of every tempo segment as an
// integer count of (microseconds x ticks per quarter), in 128-bit integers,
// so tick <-> microsecond conversions are exact integer arithmetic for any
// 64-bit tick and never overflow inside. The seconds forms are computed from
// those exact integers in long double and rounded once more to double.
#pragma once

#include "platform/win32/CheckedMath.h"
#include "platform/win32/Types.h"

#include <cstddef>
#include <vector>

struct MidiTempo {
    LONGLONG tick;          // where the tempo takes effect
    DWORD microsPerQuarter; // 1 .. 0xFFFFFF, as a tempo meta event carries it
};

class CMidiTempoMap {
public:
    static constexpr DWORD kDefaultMicrosPerQuarter = 500000; // 120 beats per minute
    static constexpr DWORD kMaxMicrosPerQuarter = 0xFFFFFF;   // three bytes in a file

    // 480 ticks per quarter at 120 beats per minute throughout.
    CMidiTempoMap();

    // `changes` in tick order; of several at one tick the last wins, as a
    // sequencer playing the file would end up with. Until the first change
    // the tempo is 120 beats per minute, as the file format defines, so the
    // built map's Changes() always start at tick 0. E_INVALIDARG for ppq 0 or
    // above 0x7FFF, a tempo of 0 or above 0xFFFFFF, a negative or decreasing
    // tick; *out is then unchanged. E_OUTOFMEMORY when the list cannot be made.
    static HRESULT Build(WORD ppq, const std::vector<MidiTempo>& changes, CMidiTempoMap* out);

    WORD Ppq() const { return ppq; }
    // One entry per tick where the tempo is set, first at tick 0, ascending.
    const std::vector<MidiTempo>& Changes() const { return changes; }
    // The tempo in effect at `tick` (negative ticks: the tempo at 0).
    DWORD MicrosPerQuarterAt(LONGLONG tick) const;

    // Exact, rounding toward minus infinity; results beyond the 64-bit range
    // saturate. Negative ticks and times extend the first tempo backwards.
    LONGLONG TicksToMicros(LONGLONG ticks) const;
    // The last tick that falls at or before `micros`.
    LONGLONG MicrosToTicks(LONGLONG micros) const;

    double TicksToSeconds(LONGLONG ticks) const;
    // The tick nearest to `seconds` (halves away from zero); NaN gives 0,
    // results beyond the 64-bit range saturate.
    LONGLONG SecondsToTicks(double seconds) const;

private:
    // Index of the segment that holds `tick`.
    size_t SegmentAtTick(LONGLONG tick) const;

    WORD ppq = 480;
    std::vector<MidiTempo> changes;
    // starts[i]: time at changes[i].tick, in microseconds x ppq.
    std::vector<Int128> starts;
};
