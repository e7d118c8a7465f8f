// Tempo segments and exact tick/time conversions.
#include "host/files/MidiTempoMap.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace {

constexpr LONGLONG kMax = std::numeric_limits<LONGLONG>::max();
constexpr LONGLONG kMin = std::numeric_limits<LONGLONG>::min();

} // namespace

// Sets up what the lookups rely on: at least one segment, the first at tick 0, and one start per
// change.
CMidiTempoMap::CMidiTempoMap() : changes{{0, kDefaultMicrosPerQuarter}}, starts{0} {}

HRESULT CMidiTempoMap::Build(WORD ppq, const std::vector<MidiTempo>& input, CMidiTempoMap* out)
{
    if (!out) return E_POINTER;
    if (ppq == 0 || ppq > 0x7FFF) return E_INVALIDARG;
    // Starting at 0 lets the one comparison refuse both negative and decreasing ticks, while equal
    // ticks pass.
    LONGLONG previous = 0;
    for (const MidiTempo& t : input) {
        if (t.tick < previous || t.microsPerQuarter == 0 || t.microsPerQuarter > kMaxMicrosPerQuarter)
            return E_INVALIDARG;
        previous = t.tick;
    }
    try {
        // The new map already holds the default tempo at tick 0; a change at tick 0 replaces it, a
        // later one is added after it.
        CMidiTempoMap map;
        map.ppq = ppq;
        for (const MidiTempo& t : input) {
            if (t.tick == map.changes.back().tick) map.changes.back().microsPerQuarter = t.microsPerQuarter;
            else map.changes.push_back(t);
        }
        map.starts.assign(map.changes.size(), 0);
        // Each start adds the length of the segment before it. At 480 ticks per quarter, a change
        // at tick 960 after 500000 starts at 480000000, which is 1000000 microseconds times 480.
        for (size_t i = 1; i < map.changes.size(); ++i) {
            Int128 span = static_cast<Int128>(map.changes[i].tick - map.changes[i - 1].tick);
            map.starts[i] = map.starts[i - 1] + span * map.changes[i - 1].microsPerQuarter;
        }
        *out = std::move(map);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

size_t CMidiTempoMap::SegmentAtTick(LONGLONG tick) const
{
    auto it = std::upper_bound(changes.begin(), changes.end(), tick,
                               [](LONGLONG t, const MidiTempo& c) { return t < c.tick; });
    // upper_bound finds the first change after the tick, so the segment is the one before it; a
    // negative tick falls back to segment 0.
    return it == changes.begin() ? 0 : static_cast<size_t>(it - changes.begin()) - 1;
}

DWORD CMidiTempoMap::MicrosPerQuarterAt(LONGLONG tick) const
{
    return changes[SegmentAtTick(tick)].microsPerQuarter;
}

LONGLONG CMidiTempoMap::TicksToMicros(LONGLONG ticks) const
{
    size_t i = SegmentAtTick(ticks);
    // If the tempo becomes 250000 at tick 960, tick 1440 gives 480000000 + 480 * 250000 =
    // 600000000, and dividing by 480 yields 1250000 microseconds.
    Int128 scaled = starts[i] + static_cast<Int128>(ticks - changes[i].tick) * changes[i].microsPerQuarter;
    return SaturateToInt64(FloorDiv(scaled, ppq));
}

LONGLONG CMidiTempoMap::MicrosToTicks(LONGLONG micros) const
{
    // Scaled by ppq to compare directly with starts, which ascend strictly because ticks do and no
    // tempo is 0.
    Int128 target = static_cast<Int128>(micros) * ppq;
    auto it = std::upper_bound(starts.begin(), starts.end(), target);
    size_t i = it == starts.begin() ? 0 : static_cast<size_t>(it - starts.begin()) - 1;
    return SaturateToInt64(changes[i].tick + FloorDiv(target - starts[i], changes[i].microsPerQuarter));
}

double CMidiTempoMap::TicksToSeconds(LONGLONG ticks) const
{
    size_t i = SegmentAtTick(ticks);
    Int128 scaled = starts[i] + static_cast<Int128>(ticks - changes[i].tick) * changes[i].microsPerQuarter;
    return static_cast<double>(static_cast<long double>(scaled) / (1e6L * ppq));
}

LONGLONG CMidiTempoMap::SecondsToTicks(double seconds) const
{
    // NaN would defeat the search and the range tests below, so it is answered first.
    if (std::isnan(seconds)) return 0;
    long double target = static_cast<long double>(seconds) * 1e6L * ppq;
    auto it = std::upper_bound(starts.begin(), starts.end(), target,
                               [](long double t, Int128 s) { return t < static_cast<long double>(s); });
    size_t i = it == starts.begin() ? 0 : static_cast<size_t>(it - starts.begin()) - 1;
    long double ticks = changes[i].tick + (target - static_cast<long double>(starts[i])) / changes[i].microsPerQuarter;
    ticks = std::round(ticks);
    // 2^63 is exact in long double; anything at or past it saturates.
    if (!(ticks < 9223372036854775808.0L)) return kMax;
    if (ticks < -9223372036854775808.0L) return kMin;
    return static_cast<LONGLONG>(ticks);
}
