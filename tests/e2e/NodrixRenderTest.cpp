// nodrix render, run as a user runs it, on generated WAV and MIDI files: the
// output samples against the gate worked out frame by frame. Covers when the
// gate opens and closes for each way of sending notes, exact channel modes,
// automation landing on its sub-block, saved state, several outputs, and the
// first use of an empty registry.
#include "NodrixProgram.h"

namespace nodrixtest {
namespace {

constexpr size_t kFrames = 2 * kRate; // two seconds
constexpr LONGLONG kOnTick = 480;     // 0.5 s: frame 22050, inside the buffer [21504, 22528)
constexpr LONGLONG kOffTick = 1440;   // 1.5 s: frame 66150, inside the buffer [65536, 66560)
constexpr LONGLONG kOnFrame = 22050;
constexpr LONGLONG kOffFrame = 66150;

class NodrixRender : public NodrixTest {
protected:
    void SetUp() override
    {
        NodrixTest::SetUp();
        input = Signal(kFrames);
        in = WriteWav("in.wav", input);
        midi = WriteMidi("notes.mid", {{kOnTick, kOffTick, 60}});
        held = WriteMidi("held.mid", {{0, -1, 60}});
    }

    // Renders and reads the result back; the run must succeed.
    std::vector<float> Render(std::vector<std::string> args, const std::string& out = "out.wav")
    {
        args.insert(args.begin(), {"render", in});
        args.insert(args.end(), {"-o", File(out)});
        const RunResult r = Run(args);
        EXPECT_EQ(r.code, 0) << r.err;
        return ReadWav(File(out));
    }

    std::vector<float> input;
    std::string in, midi, held;
};

// Default settings make a gate: silent before the note, then rising to the
// unchanged input. Where the rise starts is the whole question.
TEST_F(NodrixRender, GateOpensAndClosesWhereTheNotesTakeEffect)
{
    struct Case {
        std::vector<std::string> options;
        LONGLONG openAt, closeAt;
        const char* why;
    } cases[] = {
        {{}, kOnFrame, kOffFrame, "on the notes' own frames, by default"},
        {{"--buffer", "4096"}, kOnFrame, kOffFrame, "on their own frames at any buffer size"},
        {{"--sample-accurate"}, kOnFrame, kOffFrame, "the default, still accepted by name"},
        {{"--host-timing"}, 21504, 65536, "from the start of the 1024-frame buffers that hold the note on and off"},
        {{"--host-timing", "--buffer", "4096"}, 20480, 65536, "from the start of the 4096-frame buffers"},
        {{"--timed-notes", "--host-timing"},
         21504,
         66560,
         "a timed note still sounds at the start of the buffer holding its end, and stops from the next"},
        {{"--timed-notes"}, kOnFrame, kOffFrame, "a buffer starts where the note ends"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"-m", midi};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const std::vector<float> out = Render(args);
        GatePlan plan;
        plan.openAt = c.openAt;
        plan.closeAt = c.closeAt;
        EXPECT_EQ(FirstDifference(out, ExpectedGate(input, plan)), -1) << c.why;
        for (LONGLONG f = 0; f < c.openAt; ++f)
            ASSERT_TRUE(out[2 * f] == 0.0f && out[2 * f + 1] == 0.0f) << "closed before the note, frame " << f;
        EXPECT_NE(out[2 * c.openAt], 0.0f) << c.why;
    }
}

// A note off with no note before it, right before a note on of its key (as
// real files open chords): the note that follows is heard.
TEST_F(NodrixRender, AnOrphanNoteOffLeavesTheNoteAfterItSounding)
{
    const std::vector<MidiEvent> events{MakeMidiEvent(480, 0x80, 60, 64), MakeMidiEvent(480, 0x90, 60, 100),
                                        MakeMidiEvent(960, 0x80, 60, 64)};
    FileError error;
    ASSERT_EQ(WriteMidiFile(File("orphan.mid"), events, MidiWriteOptions{}, &error), S_OK) << error.message;
    struct Case {
        std::vector<std::string> options;
        LONGLONG openAt, closeAt;
    } cases[] = {
        {{}, 22050, 44100},                // the notes' own frames
        {{"--host-timing"}, 21504, 44032}, // the buffers that hold 0.5 s and 1.0 s
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"-m", File("orphan.mid")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        GatePlan plan;
        plan.openAt = c.openAt;
        plan.closeAt = c.closeAt;
        EXPECT_EQ(FirstDifference(Render(args), ExpectedGate(input, plan)), -1)
            << (c.options.empty() ? "" : c.options[0]);
    }
}

TEST_F(NodrixRender, ChannelModesAreExact)
{
    // Swap Channels as Passive, no note: every frame is the input swapped.
    const std::string silent = WriteMidi("none.mid", {});
    std::vector<float> out = Render({"-m", silent, "--set", "Passive=Swap Channels"});
    GatePlan swapped;
    swapped.openAt = INT64_MAX;
    swapped.passive = Mode::Swap;
    EXPECT_EQ(FirstDifference(out, ExpectedGate(input, swapped)), -1);
    EXPECT_EQ(out[0], input[1]);
    EXPECT_EQ(out[1], input[0]);

    // And as Active, the mode written as a number, behind a note held from
    // the start: exact from the 201st frame on.
    out = Render({"-m", held, "--set", "active=5"});
    GatePlan gate;
    gate.active = Mode::Swap;
    EXPECT_EQ(FirstDifference(out, ExpectedGate(input, gate)), -1);
    EXPECT_EQ(out[2 * 200], input[2 * 200 + 1]);
}

// A jump of Active from Normal to Swap Channels ending at 0.71 s (frame
// 31311), timed as a host does. Values are recomputed at change points (a
// 20 ms grid of 882 frames, and the segment's end) and hold for the
// sub-block that ends at the point. The buffer [30720, 31744) holds the
// points 30870 and 31311, both still inside the segment; its rest keeps
// that value. The next buffer's first point, 31752, lies past the segment,
// so Swap Channels is heard from that buffer's first frame, 31744.
TEST_F(NodrixRender, AutomationMovesTheModeAtItsSubBlock)
{
    const std::vector<float> out =
        Render({"-m", held, "--host-timing", "--automate", "Active:0-0.71:Normal-Swap Channels:jump"});
    GatePlan plan;
    plan.switchAt = 31744;
    plan.activeLater = Mode::Swap;
    EXPECT_EQ(FirstDifference(out, ExpectedGate(input, plan)), -1);
    EXPECT_EQ(out[2 * 31743], input[2 * 31743]);
    EXPECT_EQ(out[2 * 31744], input[2 * 31744 + 1]);
}

// By default the jump lands on its own frame whatever the buffer size: the
// host cuts buffers where segments start and end and sends the segment on
// those frames. Small buffers used to hear it as late as the next 20 ms
// grid point; a jump of no length, or one that starts later, too.
TEST_F(NodrixRender, AutomationLandsOnItsFrameAtAnyBuffer)
{
    struct Case {
        const char* automate;
        LONGLONG switchAt;
    } cases[] = {
        {"Active:0-0.71:Normal-Swap Channels", 31311},
        {"Active:0.71-0.71:Normal-Swap Channels:jump", 31311},
        {"Active:0.3-0.5:Swap Channels-Swap Channels:jump", 13230},
    };
    for (const Case& c : cases) {
        for (const char* buffer : {"1", "64", "1000", "1024", "65536"}) {
            const std::vector<float> out = Render({"-m", held, "--buffer", buffer, "--automate", c.automate});
            GatePlan plan;
            plan.switchAt = c.switchAt;
            plan.activeLater = Mode::Swap;
            EXPECT_EQ(FirstDifference(out, ExpectedGate(input, plan)), -1) << c.automate << " --buffer " << buffer;
        }
    }
}

TEST_F(NodrixRender, SavedStateBringsTheSettingsBack)
{
    const std::string state = File("gate.state");
    const std::vector<float> first =
        Render({"-m", midi, "--set", "Passive=Normal", "--set", "Active=Swap Channels", "--save-state", state});
    EXPECT_EQ(fs::file_size(state), 68u) << "version, count and five index/value pairs";

    const std::vector<float> again = Render({"-m", midi, "--load-state", state}, "again.wav");
    EXPECT_EQ(FirstDifference(first, again), -1);
    GatePlan plan;
    plan.openAt = kOnFrame;
    plan.closeAt = kOffFrame;
    plan.passive = Mode::Normal;
    plan.active = Mode::Swap;
    EXPECT_EQ(FirstDifference(again, ExpectedGate(input, plan)), -1);

    // A later --set wins over the loaded value.
    const std::vector<float> overridden =
        Render({"-m", midi, "--load-state", state, "--set", "Passive=Silence"}, "third.wav");
    plan.passive = Mode::Silence;
    EXPECT_EQ(FirstDifference(overridden, ExpectedGate(input, plan)), -1);
}

TEST_F(NodrixRender, EveryOutputPinGetsAFile)
{
    const std::vector<float> one = Render({"-m", midi});
    const std::vector<float> first = Render({"-m", midi, "--outputs", "2"}, "two.wav");
    ASSERT_TRUE(fs::exists(File("two.2.wav")));
    const std::vector<float> second = ReadWav(File("two.2.wav"));
    EXPECT_EQ(FirstDifference(first, one), -1) << "the first pin carries the gate";
    ASSERT_EQ(second.size(), first.size());
    EXPECT_TRUE(std::all_of(second.begin(), second.end(), [](float v) { return v == 0.0f; }))
        << "pins after the first carry silence";
}

TEST_F(NodrixRender, MonoInAndPcmOut)
{
    std::vector<float> mono(kRate / 2);
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f;
    const std::string monoIn = WriteWav("mono.wav", mono, 1);
    const RunResult r = Run({"render", monoIn, "-m", held, "-o", File("mono-out.wav"), "--format", "pcm16"});
    ASSERT_EQ(r.code, 0) << r.err;
    DWORD channels = 0;
    const std::vector<float> out = ReadWav(File("mono-out.wav"), &channels);
    EXPECT_EQ(channels, 1u);
    ASSERT_EQ(out.size(), mono.size());
    EXPECT_NEAR(out[0], 0.5f * kStep, 1.0 / 32768) << "the first step of the crossfade";
    EXPECT_NEAR(out.back(), 0.5f, 1.0 / 32768) << "the gate opens on a mono stream too";
}

TEST_F(NodrixRender, FirstUseRegistersTheBundledModuleAndSaysSo)
{
    ASSERT_FALSE(fs::exists(registry));
    RunResult r = Run({"render", in, "-m", midi, "-o", File("out.wav")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("was not registered; registered"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("rendered 88200 frames"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 note"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("real time"), std::string::npos) << r.out;

    r = Run({"render", in, "-m", midi, "-o", File("out.wav")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "") << "registered now: nothing to say";
}

TEST_F(NodrixRender, ModuleGivenByPathLeavesTheRegistryAlone)
{
    const RunResult r = Run({"render", in, "-m", midi, "-o", File("out.wav"), "--module", ModulePath()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(fs::exists(registry));
}

} // namespace
} // namespace nodrixtest
