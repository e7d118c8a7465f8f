// Transport: a jump of the host's position or a stop restarts the gate's
// timeline, so a held note stops sounding (the gate closes); positions that
// only follow the rolling transport change nothing.
#include "tests/lv2/LilvHost.h"

#include "lv2/PortLayout.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kBlock = 256;

struct Step {
    bool position; // a time:Position at frame 10 of the block
    int64_t frame; // where the transport says it is then
    float speed;
};

// Runs a held note through blocks of steady input, one block per step, and
// answers the output level at the end of the last block.
float LevelAfter(const std::vector<Step>& steps, std::vector<std::string>* log)
{
    lv2test::CLv2World world(lv2test::BuiltBundle());
    std::string error;
    auto gate = lv2test::CLv2Instance::Create(world, lv2port::kStereoUri, 48000, kBlock, &error);
    EXPECT_TRUE(gate) << error;
    if (!gate) return -1;
    gate->Activate();
    for (uint32_t i = 0; i < kBlock; ++i) gate->Audio("in_l")[i] = gate->Audio("in_r")[i] = 0.25f;
    gate->AddPosition(0, 0, 1.0f);
    gate->AddMidi(0, {0x90, 60, 100});
    gate->Run(kBlock);
    for (const Step& s : steps) {
        if (s.position) gate->AddPosition(10, s.frame, s.speed);
        gate->Run(kBlock);
    }
    *log = gate->Log();
    return gate->Audio("out_l")[kBlock - 1];
}

TEST(Lv2TransportTest, JumpsAndStopsReleaseHeldNotes)
{
    // The transport rolls at speed 1 from frame 0: block k starts at k * 256.
    struct Case {
        const char* what;
        std::vector<Step> steps;
        bool stillOpen;
    } cases[] = {
        {"no news", {{false, 0, 0}, {false, 0, 0}}, true},
        {"positions that follow the roll", {{true, kBlock + 10, 1}, {true, 2 * kBlock + 10, 1}}, true},
        {"a jump back", {{true, 10, 1}, {false, 0, 0}}, false},
        {"a jump ahead", {{true, 100000, 1}, {false, 0, 0}}, false},
        {"a stop", {{true, kBlock + 10, 0}, {false, 0, 0}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> log;
        const float level = LevelAfter(c.steps, &log);
        EXPECT_EQ(level, c.stillOpen ? 0.25f : 0.0f);
        // The gate's own word for a restarted timeline reaches the host's
        // log as a trace, the one kind the audio thread may send.
        bool looped = false;
        for (const std::string& line : log) looped |= line.find("Trace:") == 0 && line.find("Looped!") != line.npos;
        EXPECT_EQ(looped, !c.stillOpen);
    }
}

} // namespace
