// The gate core on plain types, with no COM object: the note scan over bare
// records with a stand-in for the duration conversion, and a sub-block mixed
// from one float array into another.
#include "tests/engine/GateFixture.h"

#include "engine/GateCore.h"

using namespace gatetest;

TEST(GateCore, ScanReadsHoldsTimedNotesAndControllersInQueueOrder)
{
    ActiveEventList events{NoteOn(60),
                           NoteEvent(61, 50, 100),
                           ControllerEvent(123, 0),
                           NoteOn(62),
                           ControllerEvent(1, 64),
                           NoteEvent(63, 5, 100),
                           ControllerEvent(1, 96)};
    int conversions = 0;
    auto samplesOf = [&](int32_t duration) {
        ++conversions;
        return int64_t(duration) * 10;
    };
    const NoteScan scan = ScanNotes(events, 300, samplesOf);
    // Key 60 was cut by the all-notes-off; key 62 came after it.
    EXPECT_EQ(1, scan.heldCount);
    EXPECT_EQ(uint64_t(1) << 62, scan.held[0]);
    EXPECT_TRUE(events[0].IsHoldCut());
    EXPECT_FALSE(events[3].IsHoldCut());
    // The later, shorter timed note does not shorten the end.
    EXPECT_EQ(600, scan.timedEnd);
    EXPECT_EQ(2, conversions);
    // The last modulation value wins.
    EXPECT_TRUE(scan.modulated);
    EXPECT_EQ(96 * 0.0078125f, scan.modTarget);
    // Read again, the cut record stays cut.
    EXPECT_EQ(1, ScanNotes(events, 0, samplesOf).heldCount);
}

// A moving then settled fade over float arrays, written only as far as the
// writable frames go; without a block the fade still moves.
TEST(GateCore, SubBlockMixFollowsTheFadeRule)
{
    constexpr uint32_t kFrames = 300;
    const std::vector<float> in = TestSignal(kFrames * 2, 13);
    std::vector<float> out(kFrames * 2, 7.0f);
    FrameBlock block{in.data(), out.data(), 2, 2, 2, 2, FrameBlock::Strided, false};
    block.Classify(250);
    const FadeRule rule = FadeRule::For(false, true, 0.0f);
    const float fade = MixSubBlock(0.0f, rule, KernelsFor(Mono, SwapChannels), &block, kFrames, 250);

    std::vector<float> expected(kFrames * 2);
    float refFade = 0.0f;
    ref::Mix(Mono, SwapChannels, ref::Rule::Rise, 0, &refFade, in.data(), 2, expected.data(), 2, kFrames);
    EXPECT_EQ(-1, FirstDifference(out.data(), expected.data(), 250 * 2));
    for (size_t i = 250 * 2; i < out.size(); ++i) ASSERT_EQ(7.0f, out[i]) << i;
    EXPECT_TRUE(SameFloat(refFade, fade));
    EXPECT_TRUE(SameFloat(refFade, MixSubBlock(0.0f, rule, KernelsFor(Mono, SwapChannels), nullptr, kFrames, 0)));
}
