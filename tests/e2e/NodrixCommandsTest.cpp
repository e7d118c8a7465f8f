// The commands besides render, run as a user runs them: registration and
// the list of installed soft synths, what info reports, the property page
// picture, and the demo.
#include "NodrixProgram.h"

namespace nodrixtest {
namespace {

// The class id the built module registers under. The output of register, list, unregister and info
// is searched for this one string, so a changed id is edited here alone.
constexpr const char* kClass = "{A5012EAD-6C27-460B-96A0-F1D193E812A5}";

using NodrixCommands = NodrixTest;

// Takes one registry through its whole life. Each Run is a command of its own, so what register
// stores has to be found again by the next list, and the steps depend on the order they stand in.
TEST_F(NodrixCommands, RegisterListUnregister)
{
    RunResult r = Run({"list"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("no soft synths are registered in " + registry), std::string::npos) << r.out;

    r = Run({"register", ModulePath()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("soft synth ") + kClass + "  Pelloquin Nodrix DXi2"), std::string::npos) << r.out;

    r = Run({"list"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(kClass), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Pelloquin Nodrix DXi2"), std::string::npos) << r.out;
    // lexically_normal tidies dots and doubled separators in the text alone and follows no links,
    // so the path is expected in that form, not as a resolved one.
    EXPECT_NE(r.out.find("module: " + fs::path(ModulePath()).lexically_normal().string()), std::string::npos) << r.out;

    r = Run({"unregister"}); // the module built with nodrix is the same file
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("removed soft synth ") + kClass), std::string::npos) << r.out;
    r = Run({"list"});
    EXPECT_NE(r.out.find("no soft synths are registered"), std::string::npos) << r.out;

    // Nothing in the test creates this file, so the command line is well formed but the run fails:
    // code 1, not the 2 of a usage error.
    r = Run({"register", File("nothing.so")});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot open the module"), std::string::npos) << r.err;
}

TEST_F(NodrixCommands, InfoShowsWhatAHostSees)
{
    const RunResult r = Run({"info"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The blanks inside the strings are part of the match, so a changed column width in the table
    // fails here. EXPECT lets the loop go on and name each missing piece in one run.
    for (const char* expected : {"Pelloquin Nodrix DXi2", kClass, "Enabled  bool   0 .. 1", "Passive  float  0 .. 7",
                                 "1 (Silence)", "0 (Normal)", "jump linear square invsquare", "Input", "Output 1",
                                 "32-bit float, stereo, 44100 Hz     accepted", "3 channels, 44100 Hz refused",
                                 "16-bit PCM, stereo, 44100 Hz       refused", "Nodrix DXi2 Patches",
                                 "{7FDFB1EA-51F8-4B1A-AA5F-A2580E3A14BD}"})
        EXPECT_NE(r.out.find(expected), std::string::npos) << "missing '" << expected << "' in:\n" << r.out;
}

TEST_F(NodrixCommands, PageIsDrawnWithTheValuesSet)
{
    const std::string svg = File("page.svg");
    RunResult r = Run({"page", "--set", "Active=Swap Channels", "--set", "Passive=Mono", "-o", svg});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string picture = Slurp(svg);
    EXPECT_EQ(picture.rfind("<svg", 0), 0u);
    EXPECT_NE(picture.find(">Swap Channels<"), std::string::npos);
    EXPECT_NE(picture.find(">Mono<"), std::string::npos);

    // An unknown label is a usage error and must leave no picture behind. The bare page command
    // after it, with no output named, ends with the same code.
    r = Run({"page", "--set", "Passive=Nowhere", "-o", File("other.svg")});
    EXPECT_EQ(r.code, 2);
    EXPECT_FALSE(fs::exists(File("other.svg")));
    r = Run({"page"});
    EXPECT_EQ(r.code, 2);
}

TEST_F(NodrixCommands, DemoNeedsNothingAndLeavesTheRegistryAlone)
{
    const RunResult r = Run({"demo", "-o", File("demo.wav")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(fs::exists(registry)) << "the demo does not register anything";
    EXPECT_NE(r.err.find("without touching the registry"), std::string::npos) << r.err;
    for (const char* expected : {"silence (the gate is closed)", "crossfade, 200 frames",
                                 "the input unchanged (Normal)", "Swap Channels of the input", "C4   on"})
        EXPECT_NE(r.out.find(expected), std::string::npos) << "missing '" << expected << "' in:\n" << r.out;
    DWORD channels = 0;
    // Samples are counted over both channels: 2 * 5 seconds * 44100 = 441000.
    EXPECT_EQ(ReadWav(File("demo.wav"), &channels).size(), 2u * 5 * kRate);
    EXPECT_EQ(channels, 2u);
}

} // namespace
} // namespace nodrixtest
