// Tempo map arithmetic. Products are formed in 128 bits so that no tick,
// microsecond or sample count a 32-bit host time can reach overflows.
#include "host/services/TempoMap.h"

#include "platform/win32/CheckedMath.h"

#include <algorithm>

// Converts between ticks and microseconds through segments of constant tempo. Each segment stores
// the time at its start, so a conversion needs just one of them. Build keeps ticks and times in
// ascending order, which lets both directions use a binary search. Millisecond and sample
// conversions go by way of microseconds.
CTempoMap::CTempoMap() : segments{{0, 0, 500000}}, ppq(480) {}

HRESULT CTempoMap::Build(LONG ppq, const std::vector<TempoChange>& changes, CTempoMap* out)
{
    if (out == nullptr) return E_POINTER;
    if (ppq <= 0) return E_INVALIDARG;
    for (const TempoChange& c : changes)
        if (c.tick < 0 || c.microsPerQuarter <= 0) return E_INVALIDARG;

    std::vector<TempoChange> sorted(changes);
    // Stability matters: changes at the same tick keep their given order, on which the overwrite
    // below relies.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });

    CTempoMap map;
    map.ppq = ppq;
    map.segments.clear();
    // The earliest tempo also covers the stretch from tick 0 up to its own change.
    LONG firstTempo = sorted.empty() ? 500000 : sorted.front().microsPerQuarter;
    map.segments.push_back({0, 0, firstTempo});
    for (const TempoChange& c : sorted) {
        Segment& last = map.segments.back();
        if (c.tick == last.tick) {
            last.microsPerQuarter = c.microsPerQuarter; // a later change at the same tick wins
            continue;
        }
        // With 480 ticks per quarter at 500000 us, a change at tick 960 starts at 960 * 500000 /
        // 480 = 1000000 us.
        LONGLONG micros = last.micros + SaturateToInt64(Int128(c.tick - last.tick) * last.microsPerQuarter / ppq);
        map.segments.push_back({c.tick, micros, c.microsPerQuarter});
    }
    *out = std::move(map);
    return S_OK;
}

CTempoMap CTempoMap::Fixed(LONG ppq, LONG microsPerQuarter)
{
    CTempoMap map;
    // Invalid arguments yield the default map.
    if (FAILED(Build(ppq, {{0, microsPerQuarter}}, &map))) return CTempoMap();
    return map;
}

CTempoMap CTempoMap::Milliseconds()
{
    // 1000000 us over 1000 ticks makes each tick 1000 us.
    return Fixed(1000, 1000000);
}

LONGLONG CTempoMap::TicksToMicros(LONGLONG ticks) const
{
    // The last segment that starts at or before the tick; negative ticks use the first.
    auto it = std::upper_bound(segments.begin(), segments.end(), ticks,
                               [](LONGLONG t, const Segment& s) { return t < s.tick; });
    // The search finds the first segment past the tick, so the one before it applies. In the
    // default map, tick -480 gives -500000 us.
    const Segment& s = it == segments.begin() ? segments.front() : *(it - 1);
    return SaturateToInt64(Int128(s.micros) + Int128(ticks - s.tick) * s.microsPerQuarter / ppq);
}

LONGLONG CTempoMap::MicrosToTicks(LONGLONG micros) const
{
    auto it = std::upper_bound(segments.begin(), segments.end(), micros,
                               [](LONGLONG m, const Segment& s) { return m < s.micros; });
    const Segment& s = it == segments.begin() ? segments.front() : *(it - 1);
    // The inverse step: 750000 us in the default map is 750000 * 480 / 500000 = 720 ticks.
    return SaturateToInt64(Int128(s.tick) + (Int128(micros) - s.micros) * ppq / s.microsPerQuarter);
}

LONG CTempoMap::TicksToMs(LONG ticks) const
{
    return SaturateToInt32(TicksToMicros(ticks) / 1000);
}

LONG CTempoMap::MsToTicks(LONG ms) const
{
    return SaturateToInt32(MicrosToTicks(LONGLONG(ms) * 1000));
}

LONGLONG CTempoMap::TicksToSamples(LONG ticks, DWORD sampleRate) const
{
    return SaturateToInt64(Int128(TicksToMicros(ticks)) * sampleRate / 1000000);
}

LONGLONG CTempoMap::SamplesToTicks(LONGLONG samples, DWORD sampleRate) const
{
    // The rate is a divisor here; TicksToSamples multiplies by it and needs no check.
    if (sampleRate == 0) return 0;
    return MicrosToTicks(SaturateToInt64(Int128(samples) * 1000000 / sampleRate));
}
