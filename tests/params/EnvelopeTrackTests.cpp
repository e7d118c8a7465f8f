// Envelope segments on one track: evaluation, holding, consumption, flushing.
#include "params/EnvelopeTrack.h"
#include "tests/params/ParamFakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Drives CEnvelopeTrack directly: the cases queue segments made by Segment, move time with
// UpdateAt, then read the value, the hold flag or the segments left. The order of calls matters,
// because an update drops segments that time has passed and ends a hold once a segment is in
// force. Times count units of 100 ns, so kSecond is one second. Most cases use the Passive row,
// whose conversion is the identity, so the expected numbers are the plain curve results.
constexpr REFERENCE_TIME kSecond = 10'000'000;

// Keeps the track's own order, so comparing the result checks the sorting as well as which
// segments are left.
std::vector<REFERENCE_TIME> Starts(CEnvelopeTrack& t)
{
    std::vector<REFERENCE_TIME> out;
    for (const MP_ENVELOPE_SEGMENT& s : t.Segments()) out.push_back(s.rtStart);
    return out;
}

TEST(EnvelopeTrack, NewTrackHoldsItsNeutralValue)
{
    // Runs to kParamSlotCount rather than kParamCount, so the extra slot behind the reported
    // parameters is covered too.
    for (DWORD i = 0; i < kParamSlotCount; ++i) {
        CEnvelopeTrack t(kParamTable[i]);
        EXPECT_TRUE(t.IsHolding());
        EXPECT_FALSE(t.IsEditing());
        EXPECT_EQ(t.EffectiveValue(), kParamTable[i].info.mpdNeutralValue);
        EXPECT_EQ(t.GetValue(), kParamTable[i].info.mpdNeutralValue);
    }
}

TEST(EnvelopeTrack, CurvesAtStartHalfAndEnd)
{
    // At half time the fraction is 0.5: linear gives 7 * 0.5 = 3.5, square 7 * 0.25 = 1.75,
    // inverse square 7 * (1 - 0.25) = 5.25. The sine passes its midpoint there, again 3.5.
    struct Case {
        MP_CURVE_TYPE curve;
        float start, half, end;
    } cases[] = {
        {MP_CURVE_LINEAR, 0.0f, 3.5f, 7.0f},
        {MP_CURVE_SQUARE, 0.0f, 1.75f, 7.0f},
        {MP_CURVE_INVSQUARE, 0.0f, 5.25f, 7.0f},
        {MP_CURVE_SINE, 0.0f, 3.5f, 7.0f},
        {0x20, 0.0f, 3.5f, 7.0f}, // an unknown curve evaluates as a sine
        {MP_CURVE_JUMP, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.curve);
        // A new track for each curve, since updates leave a value and a hold state behind.
        CEnvelopeTrack t(kParamTable[Passive]);
        const MP_ENVELOPE_SEGMENT s = Segment(0, kSecond, 0.0f, 7.0f, c.curve);
        ASSERT_EQ(t.AddSegments(1, &s), S_OK);
        // The start time belongs to the segment, so the hold ends here even though no time has
        // elapsed.
        t.UpdateAt(0);
        EXPECT_FLOAT_EQ(t.EffectiveValue(), c.start);
        EXPECT_FALSE(t.IsHolding());
        t.UpdateAt(kSecond / 2);
        EXPECT_FLOAT_EQ(t.EffectiveValue(), c.half);
        t.UpdateAt(kSecond);
        EXPECT_FLOAT_EQ(t.EffectiveValue(), c.end);
    }
}

TEST(EnvelopeTrack, JumpTakesItsEndValueOnlyAfterTheEnd)
{
    CEnvelopeTrack t(kParamTable[Passive]);
    const MP_ENVELOPE_SEGMENT s = Segment(0, 1'000'000, 0.0f, 7.0f, MP_CURVE_JUMP);
    t.AddSegments(1, &s);
    t.UpdateAt(1'000'000);
    EXPECT_EQ(t.EffectiveValue(), 0.0f);
    // One unit past the end no segment covers the time, and the track rests at valEnd. That is how
    // a jump gets from 0 to 7.
    t.UpdateAt(1'000'001);
    EXPECT_EQ(t.EffectiveValue(), 7.0f);
}

TEST(EnvelopeTrack, ZeroLengthSegmentIsAtItsEnd)
{
    CEnvelopeTrack linear(kParamTable[Passive]);
    // Elapsed time over length would be 0 / 0 here, a NaN, so a zero length has to be settled
    // apart from the division.
    const MP_ENVELOPE_SEGMENT s = Segment(500, 500, 2.0f, 6.0f);
    linear.AddSegments(1, &s);
    linear.UpdateAt(500);
    EXPECT_EQ(linear.EffectiveValue(), 6.0f);
    EXPECT_FALSE(std::isnan(linear.EffectiveValue()));

    CEnvelopeTrack jump(kParamTable[Passive]);
    // Time 500 is not yet past the end at 500, so the jump still shows its start value, while the
    // linear segment above is already at its end.
    const MP_ENVELOPE_SEGMENT j = Segment(500, 500, 2.0f, 6.0f, MP_CURVE_JUMP);
    jump.AddSegments(1, &j);
    jump.UpdateAt(500);
    EXPECT_EQ(jump.EffectiveValue(), 2.0f);
}

TEST(EnvelopeTrack, ExtremeTimesEvaluateWithoutOverflow)
{
    CEnvelopeTrack t(kParamTable[Passive]);
    constexpr REFERENCE_TIME lo = std::numeric_limits<REFERENCE_TIME>::min();
    constexpr REFERENCE_TIME hi = std::numeric_limits<REFERENCE_TIME>::max();
    // The length, hi - lo, is 2^64 - 1 and does not fit a signed 64-bit integer. Time 0 lies 2^63
    // units after the start, which is a fraction of 0.5 and a value of 3.5.
    const MP_ENVELOPE_SEGMENT s = Segment(lo, hi, 0.0f, 7.0f);
    t.AddSegments(1, &s);
    t.UpdateAt(0);
    EXPECT_NEAR(t.EffectiveValue(), 3.5f, 1e-6);
    t.UpdateAt(hi);
    EXPECT_FLOAT_EQ(t.EffectiveValue(), 7.0f);
}

TEST(EnvelopeTrack, SetValueHoldsUntilTheSegmentStarts)
{
    CEnvelopeTrack t(kParamTable[Passive]);
    const MP_ENVELOPE_SEGMENT s = Segment(1000, 2000, 0.0f, 7.0f);
    t.AddSegments(1, &s);
    EXPECT_EQ(t.SetValue(5.0f), S_OK);
    // Time 500 is before the first start, so no segment applies and the held 5 stays.
    t.UpdateAt(500);
    EXPECT_EQ(t.GetValue(), 5.0f);
    EXPECT_TRUE(t.IsHolding());
    // The start instant hands control to the envelope: its start value 0 replaces the held 5.
    t.UpdateAt(1000);
    EXPECT_EQ(t.GetValue(), 0.0f);
    EXPECT_FALSE(t.IsHolding());
    // (1500 - 1000) / 1000 = 0.5, and 0.5 * 7 = 3.5.
    t.UpdateAt(1500);
    EXPECT_EQ(t.GetValue(), 3.5f);
}

TEST(EnvelopeTrack, GapsAndTheTailRestAtTheLastEndValueWithoutClearingAHold)
{
    CEnvelopeTrack t(kParamTable[Passive]);
    const MP_ENVELOPE_SEGMENT s[] = {Segment(0, 100, 0.0f, 2.0f), Segment(200, 300, 4.0f, 6.0f)};
    t.AddSegments(2, s);
    // Ends the initial hold first, since a time outside the segments does not disturb a held
    // value.
    t.UpdateAt(50);
    t.UpdateAt(150); // gap after the first
    EXPECT_EQ(t.EffectiveValue(), 2.0f);
    t.UpdateAt(400); // after the last
    EXPECT_EQ(t.EffectiveValue(), 6.0f);

    // A value set directly is not disturbed by a time outside every segment.
    t.SetValue(1.0f);
    t.UpdateAt(500);
    EXPECT_EQ(t.EffectiveValue(), 1.0f);
}

TEST(EnvelopeTrack, AddingSortsAndDropsExactRepeatsOnly)
{
    CEnvelopeTrack t(kParamTable[Passive]);
    const MP_ENVELOPE_SEGMENT a = Segment(300, 400, 1.0f, 2.0f);
    const MP_ENVELOPE_SEGMENT b = Segment(300, 400, 1.0f, 3.0f);         // same start, other end value
    const MP_ENVELOPE_SEGMENT c = Segment(300, 400, 1.0f, 2.0f, 2, 0x1); // differs only in flags
    const MP_ENVELOPE_SEGMENT d = Segment(100, 200, 0.0f, 1.0f);
    t.AddSegments(1, &a);
    t.AddSegments(1, &a);
    EXPECT_EQ(t.SegmentCount(), 1u);
    // Repeats are found even with a different segment of the same start
    // between them in the order given.
    const MP_ENVELOPE_SEGMENT more[] = {b, a, c, b, d};
    t.AddSegments(5, more);
    // From the batch, a repeats the stored segment and the second b repeats the first. That leaves
    // a, b, c and d.
    EXPECT_EQ(t.SegmentCount(), 4u);
    EXPECT_EQ(Starts(t), (std::vector<REFERENCE_TIME>{100, 300, 300, 300}));
    // Adding does not change a held value.
    EXPECT_TRUE(t.IsHolding());
    EXPECT_EQ(t.GetValue(), 1.0f);
}

TEST(EnvelopeTrack, FindSegment)
{
    CEnvelopeTrack t(kParamTable[Passive]);
    const MP_ENVELOPE_SEGMENT s[] = {Segment(0, 50, 0, 1), Segment(100, 150, 0, 1), Segment(200, 250, 0, 1),
                                     Segment(300, 350, 0, 1)};
    EXPECT_EQ(t.FindSegment(0), -1);
    t.AddSegments(4, s);
    // The index is that of the last segment whose start is not after the time, ended or not: 99
    // gives 0 although that segment ended at 50. A caller must therefore compare rtEnd itself.
    // Before the first start the answer is -1, as for an empty list.
    const std::pair<REFERENCE_TIME, LONG> cases[] = {{-5, -1}, {0, 0},   {99, 0},  {100, 1}, {101, 1},
                                                     {250, 2}, {299, 2}, {300, 3}, {350, 3}, {1000, 3}};
    for (auto [rt, index] : cases) EXPECT_EQ(t.FindSegment(rt), index) << rt;
}

TEST(EnvelopeTrack, UpdatesConsumePassedSegments)
{
    CEnvelopeTrack t(kParamTable[Passive]);
    const MP_ENVELOPE_SEGMENT s[] = {Segment(0, 100, 0, 1), Segment(200, 300, 2, 3), Segment(400, 500, 4, 6)};
    t.AddSegments(3, s);
    // One leap over two segments drops both, though neither was ever evaluated. The third is in
    // force and stays: 4 + (6 - 4) * 50 / 100 = 5.
    t.UpdateAt(450);
    EXPECT_EQ(Starts(t), (std::vector<REFERENCE_TIME>{400}));
    EXPECT_EQ(t.EffectiveValue(), 5.0f);
    // Earlier times now lie before the only segment left: nothing changes.
    t.UpdateAt(50);
    EXPECT_EQ(t.EffectiveValue(), 5.0f);
    EXPECT_EQ(t.SegmentCount(), 1u);
}

TEST(EnvelopeTrack, FlushRemovesOnlyStrictOverlaps)
{
    CEnvelopeTrack t(kParamTable[Passive]);
    const MP_ENVELOPE_SEGMENT s[] = {Segment(0, 100, 0, 1), Segment(150, 300, 0, 1), Segment(200, 300, 0, 1)};
    t.AddSegments(3, s);
    // A segment goes when it starts before the range's end and ends after its start. 0..100 only
    // touches 100 and 200..300 only touches 200, so both stay; 150..300 reaches inside and is
    // removed whole.
    EXPECT_EQ(t.FlushRange(100, 200), S_OK);
    EXPECT_EQ(Starts(t), (std::vector<REFERENCE_TIME>{0, 200}));
    // An empty range removes only segments that strictly contain the instant.
    t.FlushRange(200, 200);
    EXPECT_EQ(Starts(t), (std::vector<REFERENCE_TIME>{0, 200}));
    t.FlushRange(250, 250);
    EXPECT_EQ(Starts(t), (std::vector<REFERENCE_TIME>{0}));
}

TEST(EnvelopeTrack, FlushingEverythingFreezesTheValueReached)
{
    CEnvelopeTrack t(kParamTable[Passive]);
    const MP_ENVELOPE_SEGMENT s = Segment(0, kSecond, 0.0f, 7.0f);
    t.AddSegments(1, &s);
    t.UpdateAt(kSecond / 2);
    ASSERT_FALSE(t.IsHolding());
    t.FlushRange(std::numeric_limits<REFERENCE_TIME>::min(), std::numeric_limits<REFERENCE_TIME>::max());
    EXPECT_EQ(t.SegmentCount(), 0u);
    EXPECT_TRUE(t.IsHolding());
    // The envelope would have reached 6.3 here. With the list empty the track holds the 3.5 it had
    // when flushed.
    t.UpdateAt(kSecond * 9 / 10);
    EXPECT_EQ(t.GetValue(), 3.5f);
}

TEST(EnvelopeTrack, EditingShowsTheHeldValueWhateverTheEnvelopeDoes)
{
    CEnvelopeTrack t(kParamTable[Passive]);
    const MP_ENVELOPE_SEGMENT s = Segment(0, kSecond, 0.0f, 7.0f);
    t.AddSegments(1, &s);
    t.SetEditing(true);
    t.SetValue(2.0f);
    t.UpdateAt(kSecond / 2); // automation moves underneath
    EXPECT_EQ(t.EffectiveValue(), 2.0f);
    t.SetEditing(false);
    // Time 0.5 s was still inside the segment, so it was not consumed and an earlier time can be
    // evaluated: 7 * 0.25 = 1.75.
    t.UpdateAt(kSecond / 4);
    EXPECT_EQ(t.EffectiveValue(), 1.75f);
}

TEST(EnvelopeTrack, EnabledAutomatedLinearlyMovesThroughFractions)
{
    CEnvelopeTrack t(kParamTable[Enabled]);
    const MP_ENVELOPE_SEGMENT s = Segment(0, kSecond, 0.0f, 1.0f);
    t.AddSegments(1, &s);
    t.UpdateAt(kSecond / 4);
    EXPECT_EQ(t.GetValue(), 0.25f);
    // The value is about 0.49, just under the 0.5 at which IsEnabledValue turns true, so the
    // switch happens halfway through the ramp.
    t.UpdateAt(kSecond * 49 / 100);
    EXPECT_FALSE(IsEnabledValue(t.EffectiveValue()));
    t.UpdateAt(kSecond / 2);
    EXPECT_TRUE(IsEnabledValue(t.EffectiveValue()));
    // The end values themselves go through the Enabled rule: 0.4 stores 0.
    CEnvelopeTrack u(kParamTable[Enabled]);
    const MP_ENVELOPE_SEGMENT v = Segment(0, kSecond, 0.4f, 0.6f);
    u.AddSegments(1, &v);
    u.UpdateAt(kSecond / 2);
    EXPECT_EQ(u.EffectiveValue(), 0.5f);
}

} // namespace

// The segment count is read without the track's lock; whatever changed the
// list last, it must agree with the list.
TEST(EnvelopeTrack, SegmentCountFollowsEveryChange)
{
    CEnvelopeTrack t(kParamTable[Active]);
    EXPECT_EQ(t.SegmentCount(), 0u);
    // The fixed seed gives the same sequence on each run, so a failing step can be reproduced.
    uint32_t x = 2024;
    auto next = [&](uint32_t n) {
        x = x * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so they are shifted out
        // before the remainder is taken.
        return (x >> 8) % n;
    };
    for (int step = 0; step < 400; ++step) {
        const REFERENCE_TIME at = REFERENCE_TIME(next(2000));
        switch (next(3)) {
        case 0: {
            MP_ENVELOPE_SEGMENT added[3];
            const DWORD n = next(3) + 1;
            // Starts lie 100 apart and lengths run from 0 to 299, so neighbours can overlap and
            // empty segments occur.
            for (DWORD k = 0; k < n; ++k) added[k] = Segment(at + 100 * k, at + 100 * k + next(300), 0.0f, 1.0f);
            t.AddSegments(n, added);
            break;
        }
        case 1: t.UpdateAt(at); break;
        default: t.FlushRange(at, at + REFERENCE_TIME(next(400))); break;
        }
        ASSERT_EQ(t.SegmentCount(), t.Segments().size()) << "step " << step;
    }
}
