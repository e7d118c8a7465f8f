// The store's streaming side: change points, updates at sample positions,
// and the conversions between samples and reference time.
#include "params/ParamStore.h"
#include "platform/com/ComPtr.h"
#include "tests/params/ParamFakes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr LONGLONG kMin = std::numeric_limits<LONGLONG>::min();
constexpr LONGLONG kMax = std::numeric_limits<LONGLONG>::max();

class ChangePoints : public ::testing::Test {
protected:
    void SetUp() override
    {
        IMediaParams* p = nullptr;
        ASSERT_EQ(CParamStore::Create(&p, &owner), S_OK);
        store = CParamStore::FromInterface(p);
        owner.store = store;
    }
    void TearDown() override
    {
        store->ClearOwner();
        store->Release();
    }
    void Add(DWORD index, MP_ENVELOPE_SEGMENT s) { ASSERT_EQ(store->AddEnvelope(index, 1, &s), S_OK); }
    std::vector<LONGLONG> Points(LONGLONG start, LONGLONG end)
    {
        std::vector<LONGLONG> p;
        EXPECT_EQ(store->GetChangePoints(start, end, p), S_OK);
        return p;
    }

    FakeOwner owner;
    CParamStore* store = nullptr;
};

TEST_F(ChangePoints, NoAutomationGivesNoPoints)
{
    EXPECT_TRUE(Points(0, 3000).empty());
    EXPECT_TRUE(Points(kMin, kMax).empty());
    // A segment on the fifth slot cannot exist, and values set directly do
    // not split buffers.
    store->SetParam(Passive, 3.0f);
    EXPECT_TRUE(Points(0, 3000).empty());
}

TEST_F(ChangePoints, GridAndSegmentEnds)
{
    Add(Active, Segment(0, 500'000, 0.0f, 7.0f));
    EXPECT_EQ(Points(1000, 3000), (std::vector<LONGLONG>{1764, 2205, 2646}));
}

TEST_F(ChangePoints, BoundaryOnAGridPointIsListedTwice)
{
    Add(Passive, Segment(0, 400'000, 0.0f, 7.0f)); // ends at sample 1764
    EXPECT_EQ(Points(1000, 3000), (std::vector<LONGLONG>{1764, 1764, 2646}));
}

TEST_F(ChangePoints, EverySegmentOfTheFourParametersCounts)
{
    Add(kAllParams, Segment(0, 500'000, 0.0f, 1.0f));
    EXPECT_EQ(Points(1000, 3000), (std::vector<LONGLONG>{1764, 2205, 2205, 2205, 2205, 2646}));
}

TEST_F(ChangePoints, GridIsAlignedToSampleZero)
{
    Add(Passive, Segment(1'000'000'000, 1'000'000'001, 0.0f, 7.0f)); // far outside
    EXPECT_TRUE(Points(900, 1000).empty());
    EXPECT_EQ(Points(882, 883), (std::vector<LONGLONG>{882}));
    EXPECT_EQ(Points(-1000, 0), (std::vector<LONGLONG>{-882}));
    EXPECT_TRUE(Points(3000, 3000).empty());
    EXPECT_TRUE(Points(3000, 1000).empty()); // an inverted range holds nothing
}

TEST_F(ChangePoints, UpdateIntervalInSamples)
{
    const std::pair<LONG, LONGLONG> cases[] = {{44100, 882}, {48000, 960}, {22050, 441}, {11025, 220},
                                               {50, 1},      {49, 1},      {0, 1},       {-44100, 1}};
    for (auto [rate, interval] : cases) {
        store->SetSampleRate(rate);
        EXPECT_EQ(store->UpdateIntervalSamples(), interval) << rate;
    }
}

TEST_F(ChangePoints, LowRatesStillEndTheGrid)
{
    Add(Passive, Segment(kMax, kMax, 0.0f, 1.0f));
    for (LONG rate : {10, 0, -5}) {
        store->SetSampleRate(rate);
        // (At a rate of 0 every time converts to sample 0, outside this buffer.)
        EXPECT_EQ(Points(1, 6), (std::vector<LONGLONG>{1, 2, 3, 4, 5})) << rate;
    }
}

TEST_F(ChangePoints, HugeRangesAreRefusedOrComputedWithoutOverflow)
{
    Add(Passive, Segment(0, 500'000, 0.0f, 7.0f));
    std::vector<LONGLONG> p{42};
    EXPECT_EQ(store->GetChangePoints(kMin, kMax, p), E_INVALIDARG);
    EXPECT_EQ(p, (std::vector<LONGLONG>{42})); // the caller's list is untouched
    // Near the ends of the 64-bit range the grid stops at the last multiple.
    const LONGLONG lastMultiple = (kMax / 882) * 882;
    EXPECT_EQ(Points(kMax - 10'000, kMax).back(), lastMultiple);
    EXPECT_EQ(Points(kMax - 10'000, kMax).size(), 11u);
    EXPECT_TRUE(Points(lastMultiple + 1, kMax).empty());
    EXPECT_EQ(Points(kMin, kMin + 1000).front(), (kMin / 882) * 882);
    // A whole buffer's worth at 1 sample per point is still served.
    store->SetSampleRate(10);
    EXPECT_EQ(Points(0, 100'000).size(), 100'000u + 2); // grid plus the segment's samples 0 and 1
}

TEST_F(ChangePoints, ConversionsRoundAndSaturate)
{
    EXPECT_EQ(store->ToSample(10'000'000), 44100);
    EXPECT_EQ(store->ToSample(500'000), 2205);
    EXPECT_EQ(store->ToReferenceTime(44100), 10'000'000);
    EXPECT_EQ(store->ToReferenceTime(1764), 400'000);
    EXPECT_EQ(store->ToSample(kMax), 40'675'070'682'529'560); // in range: no saturation
    EXPECT_EQ(store->ToReferenceTime(kMax), kMax);            // beyond: saturates
    EXPECT_EQ(store->ToReferenceTime(kMin), kMin);
    store->SetSampleRate(0);
    EXPECT_EQ(store->ToReferenceTime(5), kMax);
    EXPECT_EQ(store->ToReferenceTime(-5), kMin);
    EXPECT_EQ(store->ToReferenceTime(0), 0); // 0 / 0 gives no time at all
    EXPECT_EQ(store->ToSample(kMax), 0);
}

// Both conversions against the rule written out (trunc(x + 0.5) in double
// precision, saturated), over rates and times at the awkward places: halves,
// the ends of the range, rates of 0 and below.
TEST_F(ChangePoints, ConversionsFollowTheRoundingRuleEverywhere)
{
    auto saturate = [](double d) -> LONGLONG {
        if (std::isnan(d)) return 0;
        if (d >= 9223372036854775808.0) return kMax;
        if (d < -9223372036854775808.0) return kMin;
        return static_cast<LONGLONG>(d);
    };
    const LONG rates[] = {44100, 48000, 22050, 11025, 192000, 1, 7, 0, -44100, std::numeric_limits<LONG>::max()};
    std::vector<LONGLONG> times = {0,
                                   1,
                                   -1,
                                   2,
                                   -2,
                                   113,
                                   -113,
                                   226,
                                   227,
                                   500'000,
                                   -500'000,
                                   10'000'000,
                                   kMax,
                                   kMin,
                                   kMax - 1,
                                   kMin + 1,
                                   LONGLONG(1) << 52,
                                   -(LONGLONG(1) << 52),
                                   (LONGLONG(1) << 53) + 1,
                                   LONGLONG(1) << 62,
                                   -(LONGLONG(1) << 62)};
    uint64_t x = 77;
    for (int i = 0; i < 200; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        times.push_back(LONGLONG(x) >> (i % 60));
    }
    for (LONG rate : rates) {
        store->SetSampleRate(rate);
        const double spp = static_cast<double>(rate) * 1e-7;
        for (LONGLONG t : times) {
            EXPECT_EQ(store->ToSample(t), saturate(std::trunc(static_cast<double>(t) * spp + 0.5)))
                << "rate " << rate << ", time " << t;
            EXPECT_EQ(store->ToReferenceTime(t), saturate(std::trunc(static_cast<double>(t) / spp + 0.5)))
                << "rate " << rate << ", position " << t;
        }
    }
}

TEST_F(ChangePoints, UpdateValuesAtBringsTheFourParametersToThePosition)
{
    Add(Passive, Segment(0, 10'000'000, 0.0f, 7.0f));
    Add(Active, Segment(0, 10'000'000, 7.0f, 0.0f, MP_CURVE_JUMP));
    EXPECT_EQ(store->UpdateValuesAt(22050), S_OK);
    EXPECT_EQ(store->EffectiveValue(Passive), 3.5f);
    EXPECT_EQ(store->EffectiveValue(Active), 7.0f);
    EXPECT_EQ(store->EffectiveValue(Enabled), 1.0f);
    EXPECT_EQ(store->EffectiveValue(99), 0.0f);
    // Positions that convert beyond the time range are handled too.
    store->SetSampleRate(0);
    EXPECT_EQ(store->UpdateValuesAt(kMax), S_OK);
    EXPECT_EQ(store->EffectiveValue(Active), 0.0f);
}

} // namespace
