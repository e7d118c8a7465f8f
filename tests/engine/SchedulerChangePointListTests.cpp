// The change-point list a caller keeps from buffer to buffer: whatever it
// holds when a buffer arrives, the buffer is cut exactly as with a list of
// its own, and the list comes back empty.
#include "tests/engine/SchedulerFixture.h"

using namespace schedtest;

namespace {

constexpr REFERENCE_TIME kSecond = 10000000;

struct Cut {
    LONGLONG changePoint;
    DWORD frames;
    bool operator==(const Cut&) const = default;
};

std::vector<Cut> Cuts(const CSchedulerRig& rig)
{
    std::vector<Cut> cuts;
    for (const ProcessCall& c : rig.calls) cuts.push_back({c.changePoint, c.frames});
    return cuts;
}

CBlockScheduler KeptListScheduler(CSchedulerRig& rig, std::vector<LONGLONG>* kept)
{
    rig.keptChangePoints = kept;
    return rig.Scheduler();
}

} // namespace

TEST(SchedulerChangePointList, AKeptListCutsLikeAFreshOneAndComesBackEmpty)
{
    struct Case {
        DWORD frames;
        LONG rate;
    };
    // The last case has more points than a kept list holds on to.
    for (const Case& c : {Case{2000, 44100}, Case{700, 44100}, Case{5000, 10}}) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames at " << c.rate << " Hz");
        CSchedulerRig fresh;
        CSchedulerRig keeping;
        std::vector<LONGLONG> kept = {7, -3, 123456}; // stale entries must not count
        for (CSchedulerRig* rig : {&fresh, &keeping}) {
            rig->SetFormats(2, 2, DWORD(c.rate));
            rig->AddOutput(LONG(c.frames * 8));
            rig->Store()->SetParam(Passive, float(Normal));
            MP_ENVELOPE_SEGMENT seg{0, 10 * kSecond, 0.0f, 1.0f, MP_CURVE_LINEAR, 0};
            ASSERT_EQ(S_OK, rig->Store()->AddEnvelope(Unused, 1, &seg));
        }
        for (int buffer = 0; buffer < 3; ++buffer) {
            auto in = Input(c.frames);
            ASSERT_EQ(S_OK, fresh.Receive(in.Get()));
            ASSERT_EQ(S_OK, KeptListScheduler(keeping, &kept).Receive(in.Get()));
            EXPECT_TRUE(kept.empty());
            if (c.rate == 10) {
                EXPECT_EQ(0u, kept.capacity());
            }
        }
        EXPECT_GT(fresh.calls.size(), 3u);
        EXPECT_TRUE(Cuts(fresh) == Cuts(keeping));
        ASSERT_EQ(fresh.outputs[0]->deliveries.size(), keeping.outputs[0]->deliveries.size());
        for (size_t i = 0; i < fresh.outputs[0]->deliveries.size(); ++i)
            EXPECT_EQ(fresh.outputs[0]->deliveries[i].data, keeping.outputs[0]->deliveries[i].data);
    }
}
