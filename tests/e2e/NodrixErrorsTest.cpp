// nodrix's refusals: each bad command line or bad file gives its exit code
// (2 for usage, 1 for a failed run) and a sentence that names the problem,
// and leaves the output folder exactly as it was — an existing output file
// keeps its bytes and no temporary is left behind.
#include "NodrixProgram.h"

namespace nodrixtest {
namespace {

// Fills the folder with one good input, one good MIDI file and a set of bad files, so that a case
// in the table can name them by their short names. A file the table calls missing must not be
// created here.
class NodrixErrors : public NodrixTest {
protected:
    // Each unnamed ofstream is destroyed at the end of its statement, which flushes and closes the
    // file before a later run reads it.
    void SetUp() override
    {
        NodrixTest::SetUp();
        in = WriteWav("in.wav", Signal(4410));
        // One note from tick 0 to tick 480, in a file with a single track. The case with --track 3
        // counts on there being just that one.
        midi = WriteMidi("notes.mid", {{0, 480, 60}});
        std::ofstream(File("notes.txt")) << "these are not notes\n";
        // Every case in the table renders to this name, so its text shows whether a refused run
        // touched the earlier output. The same file serves as the input in the case that would
        // overwrite its own source.
        std::ofstream(File("out.wav")) << "the user's earlier file";
        // 100 frames of three interleaved channels: a valid file that can be read, so the refusal
        // comes from the channel count.
        std::vector<float> three(3 * 100, 0.1f);
        WriteWav("three.wav", three, 3);
        {
            // Dropping the last 5 bytes leaves the header whole while the track chunk still
            // announces its old length, so the reader runs out of data inside the track instead of
            // rejecting the file at its start.
            const std::string bytes = Slurp(midi);
            std::ofstream(File("cut.mid"), std::ios::binary) << bytes.substr(0, bytes.size() - 5);
        }
        std::ofstream(File("junk.state"), std::ios::binary) << "not a saved state at all, just text";
    }

    std::string in, midi;
};

// Runs render once per row and holds each run to the same demands: exit code, message, empty
// standard output and an unchanged folder.
TEST_F(NodrixErrors, EachFailureSaysWhyAndLeavesTheFolderAsItWas)
{
    struct Case {
        std::vector<std::string> args; // after "render"; -o out.wav is added
        // 2 where the command line itself is at fault, 1 where a file had to be looked at first.
        // So --track 0 gives 2, but --track 3 gives 1, as the MIDI file must be read to learn that
        // it has 1 track.
        int code;
        const char* says;
    } cases[] = {
        // The command line.
        {{"in.wav", "-m", "notes.mid", "--frobnicate"}, 2, "unknown option --frobnicate"},
        {{"in.wav"}, 2, "no MIDI file given"},
        {{"-m", "notes.mid"}, 2, "no input file given"},
        {{"in.wav", "-m", "notes.mid", "--buffer", "0"}, 2, "--buffer takes a whole number from 1"},
        {{"in.wav", "-m", "notes.mid", "--outputs", "two"}, 2, "--outputs takes a whole number"},
        {{"in.wav", "-m", "notes.mid", "--format", "mp4"}, 2, "unknown output format 'mp4'"},
        {{"in.wav", "-m", "notes.mid", "--format", "Vorbis"}, 2, "a wav file cannot hold vorbis samples"},
        {{"in.wav", "-m", "notes.mid", "--type", "flac", "--format", "float"},
         2,
         "a flac file cannot hold float samples (2 channels at 48000 Hz); it takes pcm8, pcm16, pcm24"},
        {{"in.wav", "-m", "notes.mid", "--type", "mod"}, 2, "unknown file type 'mod'"},
        {{"in.wav", "-m", "notes.mid", "--host-timing", "--sample-accurate"}, 2, "contradict"},
        {{"in.wav", "-m", "notes.mid", "--channel", "17"}, 2, "--channel takes numbers from 1 to 16"},
        {{"in.wav", "-m", "notes.mid", "--channel", "1,x"}, 2, "--channel takes numbers"},
        {{"in.wav", "-m", "notes.mid", "--track", "0"}, 2, "--track takes numbers from 1"},
        {{"in.wav", "-m", "notes.mid", "--track", "3"}, 1, "has 1 track; --track 3 names none"},
        {{"in.wav", "-m", "notes.mid", "--plot", "gate.gif"}, 2, "--plot writes FILE.svg or FILE.png"},
        {{"in.wav", "in.wav", "-m", "notes.mid"}, 2, "several inputs need a folder"},
        {{"in.wav", "-m", "notes.mid", "-m", "notes.mid"}, 2, "one MIDI file for all inputs or one for each"},
        // Every output is judged before rendering: nothing is written.
        {{"in.wav", "-m", "notes.mid", "--save-state", "nowhere/gate.state"}, 1, "nowhere/gate.state"},
        {{"in.wav", "-m", "notes.mid", "--report-json", "nowhere/gate.json"}, 1, "nowhere/gate.json"},
        {{"in.wav", "-m", "notes.mid", "--plot", "nowhere/gate.svg"}, 1, "nowhere/gate.svg"},
        {{"in.wav", "-m", "notes.mid", "--set", "Gain=1"},
         2,
         "unknown parameter 'Gain'; the plug-in's parameters are Enabled, Passive, Unused, Active"},
        {{"in.wav", "-m", "notes.mid", "--set", "Active=Upside Down"}, 2, "is not a value for Active"},
        {{"in.wav", "-m", "notes.mid", "--set", "Active=8"}, 2, "outside its range 0 to 7"},
        {{"in.wav", "-m", "notes.mid", "--set", "Active"}, 2, "--set takes NAME=VALUE"},
        {{"in.wav", "-m", "notes.mid", "--automate", "Active:2-1:0-5"}, 2, "ends before it starts"},
        {{"in.wav", "-m", "notes.mid", "--automate", "Active:0-1:0-5:wobble"}, 2, "unknown curve"},
        {{"in.wav", "-m", "notes.mid", "--timed-notes", "--timed-notes"}, 2, "given more than once"},
        {{"out.wav", "-m", "notes.mid"}, 2, "would overwrite an input"},
        // The files.
        {{"missing.wav", "-m", "notes.mid"}, 1, "missing.wav"},
        {{"notes.txt", "-m", "notes.mid"}, 1, "cannot read"},
        {{"three.wav", "-m", "notes.mid"}, 1, "the plug-in takes mono or stereo"},
        {{"in.wav", "-m", "missing.mid"}, 1, "missing.mid"},
        {{"in.wav", "-m", "in.wav"}, 1, "not a Standard MIDI File"},
        {{"in.wav", "-m", "cut.mid"}, 1, "cut.mid"},
        {{"in.wav", "-m", "notes.mid", "--load-state", "junk.state"}, 1, "not a saved state"},
        {{"in.wav", "-m", "notes.mid", "--load-state", "missing.state"}, 1, "missing.state"},
        {{"in.wav", "-m", "notes.mid", "--module", "missing.so"}, 1, "cannot open the module"},
        {{"in.wav", "-m", "notes.mid", "--module", "notes.txt"}, 1, "cannot load the module"},
    };
    // Taken once for all rows, since no row may change the folder. It must come before any run
    // that creates the registry, because the registry names are taken out of the later list but
    // not out of this one.
    const std::vector<std::string> before = Names();
    for (const Case& c : cases) {
        std::vector<std::string> args{"render"};
        // An argument becomes a path in the test folder if a file of that name exists there or if
        // it contains a dot. So in.wav and missing.wav are expanded, while -m, 17 and
        // Active:2-1:0-5 pass as they are. A new row with a decimal number, such as 0.5, would be
        // turned into a path too.
        for (const std::string& a : c.args)
            args.push_back(fs::exists(File(a)) || a.find('.') != std::string::npos ? File(a) : a);
        // The paths in messages are the ones given: compare on the file name.
        args.insert(args.end(), {"-o", File("out.wav")});
        const RunResult r = Run(args);
        EXPECT_EQ(r.code, c.code) << c.says << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << "expected '" << c.says << "' in:\n" << r.err;
        EXPECT_NE(r.err.find("nodrix render: "), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Slurp(File("out.wav")), "the user's earlier file") << c.says;
        // A render may leave the registry and its lock file behind. These belong to the program's
        // settings and not to the output, so they are dropped before the lists are compared.
        std::vector<std::string> after = Names();
        after.erase(std::remove(after.begin(), after.end(), "registry.reg"), after.end());
        after.erase(std::remove(after.begin(), after.end(), "registry.reg.lock"), after.end());
        EXPECT_EQ(after, before) << c.says << ": nothing new, nothing half-written";
    }
}

// Help that was asked for goes to standard output with code 0; usage shown because of a mistake
// goes to standard error with code 2.
TEST_F(NodrixErrors, UsageOfTheProgramItself)
{
    RunResult r = Run({});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("usage: nodrix COMMAND"), std::string::npos);
    r = Run({"frobnicate"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("unknown command 'frobnicate'"), std::string::npos);
    r = Run({"--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("NODRIX_REGISTRY"), std::string::npos) << "help names the registry setting";
    for (const char* command : {"render", "demo", "info", "page", "list", "register", "unregister"}) {
        r = Run({command, "--help"});
        EXPECT_EQ(r.code, 0) << command;
        EXPECT_NE(r.out.find(std::string("usage: nodrix ") + command), std::string::npos) << command;
        EXPECT_NE(r.out.find("NODRIX_REGISTRY"), std::string::npos) << command;
        // Nothing may come on standard error, so that help piped into a pager or a file is
        // complete.
        EXPECT_EQ(r.err, "") << command;
    }
}

// The output is written on a thread of its own; its failure must still end
// the run, and nothing of the output may remain.
TEST_F(NodrixErrors, AnOutputThatCannotBeWrittenLeavesNothing)
{
    const std::string longer = WriteWav("longer.wav", Signal(4 * kRate)); // 1.4 MB of output
    // Registering first puts the registry files into the list taken next, so the two lists can be
    // compared without the filtering that the table test needs.
    ASSERT_EQ(Run({"register", ModulePath()}).code, 0);
    const std::vector<std::string> before = Names();
    // The limit is 524288 bytes, while 4 seconds of stereo float need 4 * 44100 * 8 = 1411200. The
    // output therefore starts well and fails partway, after a temporary can already exist.
    const RunResult r = Run({"render", longer, "-m", midi, "-o", File("big.wav")}, 512 * 1024);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
    EXPECT_EQ(Names(), before) << "no output and no temporary";
}

TEST_F(NodrixErrors, ABrokenRegistryIsReportedNotReplaced)
{
    // Written before the first run, so render meets a registry it did not make. The text must
    // survive byte for byte: starting again with an empty registry would lose whatever the user
    // had in the file.
    std::ofstream(registry) << "this is not a registry file\n";
    const RunResult r = Run({"render", in, "-m", midi, "-o", File("fresh.wav")});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot be read"), std::string::npos) << r.err;
    EXPECT_EQ(Slurp(registry), "this is not a registry file\n");
    EXPECT_FALSE(fs::exists(File("fresh.wav")));
}

} // namespace
} // namespace nodrixtest
