// nodrix render as a file tool, run as a user runs it: outputs that are no
// regular files, links and modes, standard input and output, types by
// extension, stop signals, warnings, MIDI selection, the report, the plot,
// batch renders, and the small commands (modes, --version, help widths).
#include "NodrixProgram.h"

#include <sys/sysmacros.h>

#include <chrono>
#include <thread>

namespace nodrixtest {
namespace {

constexpr size_t kFrames = kRate; // one second
// The frame of the note-on at tick 480: 0.5 s * 44100 = 22050. It must change together with the
// note written in SetUp.
constexpr LONGLONG kOnFrame = 22050;

// Prepares a second of sound, a note held to its end and a registered module. Expected gives the
// samples a plain render of these must produce, so tests compare the audio itself and not just the
// exit code.
class NodrixFileTool : public NodrixTest {
protected:
    void SetUp() override
    {
        // The base class goes first, since the helpers below work in the folder it sets up. A
        // failed ASSERT in here keeps the test body from running.
        NodrixTest::SetUp();
        input = Signal(kFrames);
        in = WriteWav("in.wav", input);
        midi = WriteMidi("notes.mid", {{480, -1, 60}}); // held from 0.5 s to the end
        ASSERT_EQ(Run({"register", ModulePath()}).code, 0);
    }

    // Works out the result from the input in memory, without running the program. No closing frame
    // is set, because the note in notes.mid is never released.
    std::vector<float> Expected() const
    {
        GatePlan plan;
        plan.openAt = kOnFrame;
        return ExpectedGate(input, plan);
    }

    // Goes through a file because ReadWav takes a path. Each call overwrites bytes.wav, which
    // stays in the folder and so shows up in Names.
    std::vector<float> ReadBytesAsWav(const std::string& bytes)
    {
        std::ofstream(File("bytes.wav"), std::ios::binary) << bytes;
        return ReadWav(File("bytes.wav"));
    }

    // Interleaved samples, kept beside the file in.wav made from them so that the expected output
    // can be computed.
    std::vector<float> input;
    std::string in, midi;
};

// A FIFO and a device are written in place: never replaced, removed or
// chmod'ed, and no temporary appears beside them.
TEST_F(NodrixFileTool, OutputsThatAreNoRegularFilesAreWrittenInPlace)
{
    // The mode 0640 differs from what a newly created file would usually get, so a replaced or
    // chmod'ed FIFO shows in the checks below.
    const std::string fifo = File("out.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0640), 0);
    // Held open here as well, so that the reader sees the end even if the
    // FIFO were replaced instead of written.
    const int keep = open(fifo.c_str(), O_RDWR);
    ASSERT_GE(keep, 0);
    std::string received;
    // Reads on a thread of its own, because a pipe holds only a limited amount: with nobody
    // draining it, the render would block and Run would not return.
    std::thread reader([&] {
        std::ifstream f(fifo, std::ios::binary);
        received.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    });
    const RunResult r = Run({"render", in, "-m", midi, "-o", fifo});
    // Must come before the join. This descriptor is also a writing end, and the reader sees the
    // end of the stream only when the last one is closed.
    close(keep);
    reader.join();
    // Checked after the join on purpose: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the whole process.
    ASSERT_EQ(r.code, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Guards the substr calls, which throw if they start beyond the end of the string.
    ASSERT_GE(received.size(), 12u);
    EXPECT_EQ(received.substr(0, 4), "RIFF");
    // The size field follows the four letters RIFF. A pipe cannot be rewound to fill it in
    // afterwards, so it holds all ones.
    EXPECT_EQ(received.substr(4, 4), std::string(4, '\xFF')) << "a stream's WAV sizes say: until the end";
    EXPECT_EQ(FirstDifference(ReadBytesAsWav(received), Expected()), -1);

    // A null device of our own, where we may make one.
    const std::string device = File("null");
    // Making a device node needs privileges that a test run often lacks. The skip ends the test
    // here, with the FIFO part already checked. Device 1, 3 is the null device on Linux.
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "no device nodes here";
    ASSERT_EQ(lstat(device.c_str(), &st), 0);
    // Read back instead of assuming 0666, since the umask may have taken bits away.
    const mode_t made = st.st_mode;
    const RunResult d = Run({"render", in, "-m", midi, "-o", device});
    EXPECT_EQ(d.code, 0) << d.err;
    ASSERT_EQ(lstat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
    EXPECT_EQ(st.st_mode, made);
    std::vector<std::string> names = Names();
    for (const std::string& n : names) EXPECT_EQ(n.find(".part"), std::string::npos) << n;
}

TEST_F(NodrixFileTool, ALinkIsWrittenThroughAndAFileKeepsItsMode)
{
    fs::create_directory(dir / "real");
    const std::string target = File("real/take.wav");
    std::ofstream(target) << "the earlier take";
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    // The target is relative and is resolved from the folder that holds the link, not from the
    // working directory of the test.
    ASSERT_EQ(symlink("real/take.wav", File("link.wav").c_str()), 0);
    const RunResult r = Run({"render", in, "-m", midi, "-o", File("link.wav")});
    ASSERT_EQ(r.code, 0) << r.err;
    struct stat st {};
    // lstat looks at the link itself. stat would follow it and could not tell a kept link from a
    // regular file put in its place.
    ASSERT_EQ(lstat(File("link.wav").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the replaced file keeps its mode";
    EXPECT_EQ(FirstDifference(ReadWav(target), Expected()), -1);
    // take.wav is the one entry left in the folder, so no temporary stays beside the real file
    // either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), fs::directory_iterator{}), 1);
}

TEST_F(NodrixFileTool, StandardInputAndOutput)
{
    // WAV on a pipe, the words on standard error.
    Streams piped;
    // With the audio on standard output, r.out holds the bytes of the WAV file and the summary has
    // to move to standard error, or it would corrupt the stream.
    piped.pipeOut = true;
    RunResult r = Run({"render", in, "-m", midi, "-o", "-"}, piped);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("rendered 44100 frames"), std::string::npos) << r.err;
    EXPECT_EQ(FirstDifference(ReadBytesAsWav(r.out), Expected()), -1);

    // That stream read back from standard input, and the MIDI file from there.
    std::ofstream(File("stream.wav"), std::ios::binary) << r.out;
    Streams fromStream;
    // This file still has the open-ended sizes of a stream in its header. They must not set off
    // the warning that a truncated file gets in the warnings test.
    fromStream.stdinFile = File("stream.wav");
    const std::vector<float> once = Expected();
    r = Run({"render", "-", "-m", midi, "-o", File("again.wav"), "--set", "Passive=Normal"}, fromStream);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("shorter than"), std::string::npos) << "a stream's unknown length is no truncation: " << r.err;
    Streams notes;
    notes.stdinFile = midi;
    r = Run({"render", in, "-m", "-", "-o", File("fromstdin.wav")}, notes);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(FirstDifference(ReadWav(File("fromstdin.wav")), once), -1);

    // The type is known and the command line is valid, but the format cannot be written to a pipe,
    // hence code 1. The next run asks for standard input twice, which can be told from the
    // arguments alone, hence 2.
    r = Run({"render", in, "-m", midi, "-o", "-", "--type", "caf"}, piped);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("a caf file cannot be written to a stream"), std::string::npos) << r.err;
    r = Run({"render", "-", "-m", "-", "-o", File("x.wav")});
    EXPECT_EQ(r.code, 2);
}

// Each row is checked by the first four bytes of the file, not by its name. Capitals in the
// extension or in an option's value make no difference, and --type wins over the extension:
// out.bin with --type FLAC starts with fLaC.
TEST_F(NodrixFileTool, TheTypeFollowsTheExtension)
{
    struct Case {
        std::vector<std::string> args;
        const char* name;
        std::string magic;
    } cases[] = {
        {{}, "out.flac", "fLaC"},
        {{}, "OUT.FLAC", "fLaC"},
        {{}, "out.ogg", "OggS"},
        {{}, "out.aiff", "FORM"},
        {{}, "out.au", ".snd"},
        {{}, "out.caf", "caff"},
        {{}, "out.w64", "riff"},
        {{}, "out.rf64", "RF64"},
        {{"--format", "PCM16"}, "out.wav", "RIFF"},
        {{"--type", "FLAC"}, "out.bin", "fLaC"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"render", in, "-m", midi, "-o", File(c.name)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = Run(args);
        ASSERT_EQ(r.code, 0) << c.name << ": " << r.err;
        EXPECT_EQ(Slurp(File(c.name)).substr(0, 4), c.magic) << c.name;
    }
    // Lossless types hold the gate exactly.
    EXPECT_EQ(FirstDifference(ReadWav(File("out.caf")), Expected()), -1);
    // An unknown extension with no --type is refused as a usage error before a file appears.
    const RunResult r = Run({"render", in, "-m", midi, "-o", File("out.xyz")});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("cannot tell the file type of"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(File("out.xyz")));
}

// Ctrl-C and kill during a render: the temporary goes, the earlier output
// stays, and the exit status says which signal. The input comes slowly
// from a FIFO so that the render is still running when the signal comes.
TEST_F(NodrixFileTool, AStopSignalRemovesTheTemporary)
{
    // Both signals go through the same steps. The earlier output and the FIFO are made anew in
    // each round, so the second does not depend on what the first left behind.
    for (int sig : {SIGINT, SIGTERM}) {
        std::ofstream(File("out.wav")) << "the user's earlier file";
        const std::string fifo = File("slow.fifo");
        fs::remove(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const std::string wav = Slurp(in);
        // The process id of the running program, handed from Run to the feeder thread. It is
        // atomic because the two threads use it at the same time, and 0 means not started yet.
        std::atomic<pid_t> started{0};
        // Opening a FIFO for writing waits until somebody opens it for reading, so this must run
        // beside Run and not before it.
        std::thread feeder([&] {
            std::ofstream f(fifo, std::ios::binary);
            // The first 4096 bytes hold the header and some samples, enough for the render to
            // begin but far from enough for it to finish. The flush sends them now instead of
            // leaving them in the stream's buffer.
            f.write(wav.data(), 4096);
            f.flush();
            // Until the temporary shows, then the signal, then the rest.
            for (int i = 0; i < 500; ++i) {
                bool part = false;
                for (const std::string& n : Names()) part = part || n.find(".part") != std::string::npos;
                if (part) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            for (int i = 0; i < 500 && started.load() == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // The test for a positive id matters: kill with 0 would send the signal to the whole
            // process group, the test program included.
            if (started.load() > 0) kill(started.load(), sig);
        });
        Streams slow;
        slow.stdinFile = fifo;
        slow.pid = &started;
        const RunResult r = Run({"render", "-", "-m", midi, "-o", File("out.wav")}, slow);
        feeder.join();
        // The usual shell convention for a process ended by a signal: 128 + 2 = 130 for SIGINT and
        // 128 + 15 = 143 for SIGTERM.
        EXPECT_EQ(r.code, 128 + sig) << r.err;
        EXPECT_EQ(Slurp(File("out.wav")), "the user's earlier file");
        for (const std::string& n : Names()) EXPECT_EQ(n.find(".part"), std::string::npos) << n;
    }
}

TEST_F(NodrixFileTool, WarningsSayWhatTheUserShouldKnowAndQuietSilencesThem)
{
    const std::string none = WriteMidi("none.mid", {});
    // 4410 frames with 0.9 on the left and -0.9 on the right. Center Cancel gives L - R on both
    // sides, so each sample becomes 1.8 or its negative and all 2 * 4410 = 8820 exceed full scale
    // when written as pcm16.
    std::vector<float> loud(2 * 4410);
    for (size_t i = 0; i < loud.size(); ++i) loud[i] = i % 2 ? -0.9f : 0.9f;
    const std::string loudIn = WriteWav("loud.wav", loud);
    {
        const std::string bytes = Slurp(in);
        // Half the bytes are gone but the header is intact and still announces 44100 frames.
        std::ofstream(File("cut.wav"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{in, "-m", none}, "has no note: the gate never opens"},
        {{in, "-m", midi}, "ends with 1 note still held (C4 from 0.500 s): the gate stays open to the end"},
        {{in, "-m", midi, "--automate", "Active:0.5-3:Normal-Mono"}, "ends after the input does (1.000 s)"},
        {{in, "-m", midi, "--automate", "Active:2-3:Normal-Mono"}, "starts after the input does"},
        {{loudIn, "-m", none, "--set", "Passive=Center Cancel", "--format", "pcm16"},
         "8820 samples beyond +-1 clipped by the pcm16 encoding (peak 1.800)"},
        {{File("cut.wav"), "-m", midi}, "is shorter than its header says: 44100 frames announced, "},
    };
    // Runs each row twice with the same arguments. A warning does not change exit code 0, and with
    // --quiet standard error must be wholly empty, not just free of this one sentence.
    for (const Case& c : cases) {
        std::vector<std::string> args{"render"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-o", File("out.wav")});
        RunResult r = Run(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find("nodrix: warning: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << "expected '" << c.says << "' in:\n" << r.err;
        args.push_back("--quiet");
        r = Run(args);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "") << c.says;
    }
}

// Only the chosen channels' and tracks' events reach the plug-in.
TEST_F(NodrixFileTool, ChannelAndTrackSelection)
{
    // The low half of the status byte is the channel counted from 0, so 0x99 is a note-on for
    // channel 10. The last argument is the track, also from 0, while --channel and --track count
    // from 1.
    std::vector<MidiEvent> events = {
        MakeMidiEvent(240, 0x90, 60, 100, 0), MakeMidiEvent(300, 0x80, 60, 64, 0), // channel 1, track 1
        MakeMidiEvent(480, 0x99, 36, 100, 1), MakeMidiEvent(540, 0x89, 36, 64, 1), // channel 10, track 2
    };
    FileError error;
    ASSERT_EQ(WriteMidiFile(File("band.mid"), events, MidiWriteOptions{}, &error), S_OK) << error.message;
    struct Case {
        std::vector<std::string> args;
        // At 480 ticks to half a second, a tick is 45.9375 frames: tick 540 falls at 24806.25 and
        // is expected at 24806, tick 300 at 13781.25 and is expected at 13781.
        LONGLONG openAt, closeAt;
    } cases[] = {
        {{"--channel", "10"}, 22050, 24806},
        {{"--track", "2"}, 22050, 24806},
        {{"--channel", "1,10", "--track", "1"}, 11025, 13781},
    };
    // The third row shows that the two options narrow each other: channels 1 and 10 are both
    // allowed, but track 1 holds just the note from tick 240 to tick 300.
    for (const Case& c : cases) {
        std::vector<std::string> args{"render", in, "-m", File("band.mid"), "-o", File("out.wav")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = Run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        GatePlan plan;
        plan.openAt = c.openAt;
        plan.closeAt = c.closeAt;
        EXPECT_EQ(FirstDifference(ReadWav(File("out.wav")), ExpectedGate(input, plan)), -1) << c.args[1];
    }
    // Channel 5 is a valid number, so the command line is accepted, and the empty choice is
    // reported as a warning.
    const RunResult r = Run({"render", in, "-m", File("band.mid"), "-o", File("out.wav"), "--channel", "5"});
    EXPECT_NE(r.err.find("has no note on the channels and tracks chosen"), std::string::npos) << r.err;
}

// The report is read from the output: host timing moves it to the buffer.
TEST_F(NodrixFileTool, TheReportIsReadFromTheOutput)
{
    const std::string notes = WriteMidi("short.mid", {{480, 720, 60}}); // 0.5 s to 0.75 s
    RunResult r = Run({"render", in, "-m", notes, "-o", File("out.wav"), "--report", "--report-json", File("g.json")});
    ASSERT_EQ(r.code, 0) << r.err;
    // The times follow from the frames: 33075 / 44100 = 0.750 s. The columns are matched with
    // their blanks, so a changed layout of the report fails here.
    for (const char* line : {"0.000 s  frame 0          starts closed: Silence",
                             "0.500 s  frame 22050      opens: Silence -> Normal (crossfade, 200 frames)",
                             "0.750 s  frame 33075      closes: Normal -> Silence (crossfade, 200 frames)",
                             "1.000 s  frame 44100      ends closed"})
        EXPECT_NE(r.out.find(line), std::string::npos) << "missing '" << line << "' in:\n" << r.out;
    const std::string json = Slurp(File("g.json"));
    for (const char* part : {"\"opens\": 1", "\"closes\": 1", "\"event\": \"opens\", \"frame\": 22050",
                             "\"crossfadeFrames\": 200", "\"state\": \"open\", \"mode\": \"Normal\""})
        EXPECT_NE(json.find(part), std::string::npos) << "missing '" << part << "' in:\n" << json;

    // The same note now opens the gate at frame 21504 = 21 * 1024, which is 546 frames before its
    // own time of 22050. This proves the report follows what was rendered, not the MIDI file.
    r = Run({"render", in, "-m", notes, "-o", File("out.wav"), "--report", "--host-timing"});
    EXPECT_NE(r.out.find("frame 21504      opens"), std::string::npos) << r.out;
}

TEST_F(NodrixFileTool, ThePlotShowsTheRender)
{
    RunResult r = Run({"render", in, "-m", midi, "-o", File("out.wav"), "--plot", File("gate.svg")});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string svg = Slurp(File("gate.svg"));
    // rfind with position 0 can match at the very start only, so this asks whether the text begins
    // with the tag.
    EXPECT_EQ(svg.rfind("<svg", 0), 0u);
    for (const char* part : {">in L<", ">out R<", ">gate<", ">mode<", ">C4<", ">Silence<", ">Normal<", ">0.5 s<"})
        EXPECT_NE(svg.find(part), std::string::npos) << "missing " << part;
    r = Run({"render", in, "-m", midi, "-o", File("out.wav"), "--plot", File("gate.PNG")});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string png = Slurp(File("gate.PNG"));
    // The checks below reach into the header: 8 bytes of signature, then 4 of length and 4 of
    // chunk name, so the width starts at byte 16.
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // The width is stored with the high byte first: 0x0500 = 1280. The length 4 must be given, as
    // the string would otherwise end at its first zero byte.
    EXPECT_EQ(png.substr(16, 4), std::string("\0\0\x05\x00", 4)) << "1280 pixels wide";
}

TEST_F(NodrixFileTool, SeveralInputsGoToAFolder)
{
    fs::create_directory(dir / "out");
    WriteWav("b.wav", Signal(kRate / 2));
    std::ofstream(File("broken.wav")) << "not audio";
    const std::string other = WriteMidi("other.mid", {{0, -1, 62}});
    // The broken file stands between two good ones, so b.wav is rendered only if the batch goes on
    // after a failure. The total counts the good files alone: 1 s + 0.5 s = 1.500 s.
    RunResult r = Run({"render", in, File("broken.wav"), File("b.wav"), "-m", midi, "-o", File("out/")});
    EXPECT_EQ(r.code, 1) << "one failed";
    EXPECT_NE(r.err.find("broken.wav: cannot read"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("-> " + File("out/in.wav")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("-> " + File("out/b.wav")), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("rendered 2 of 3 files (1.500 s of audio)"), std::string::npos) << r.out;
    EXPECT_EQ(FirstDifference(ReadWav(File("out/in.wav")), Expected()), -1);

    // One MIDI file each.
    r = Run({"render", in, File("b.wav"), "-m", other, "-m", midi, "-o", File("out"), "--type", "flac"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::exists(File("out/in.flac")) && fs::exists(File("out/b.flac")));
    // Compares the length alone, because flac cannot hold float samples and the values are rounded
    // on the way.
    EXPECT_EQ(ReadWav(File("out/in.flac")).size(), input.size());
}

TEST_F(NodrixFileTool, ModesVersionAndHelpFitATerminal)
{
    RunResult r = Run({"modes"});
    ASSERT_EQ(r.code, 0);
    for (const char* line :
         {"0  Normal          L        R", "4  Center Cancel   L - R    L - R", "7  Mono            (L+R)/2  (L+R)/2"})
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    r = Run({"--version"});
    EXPECT_EQ(r.out.rfind("nodrix ", 0), 0u);
    EXPECT_NE(Run({"--help"}).out.find("--version"), std::string::npos);
    r = Run({"info"});
    EXPECT_NE(r.out.find("jump, linear, square, invsquare, sine"), std::string::npos) << r.out;
    for (const char* command : {"render", "demo", "info", "page", "list", "register", "unregister", "modes"}) {
        // Splits the help text into lines so that each can be measured. The limit of 80 applies to
        // the text without its line break, which getline removes.
        std::istringstream help(Run({command, "--help"}).out);
        for (std::string line; std::getline(help, line);) {
            EXPECT_LE(line.size(), 80u) << command << ": " << line;
            // An option or a wrapped continuation never starts at the margin.
            EXPECT_NE(line.rfind("--", 0), 0u) << command << ": " << line;
            EXPECT_NE(line.rfind("Modes:", 0), 0u) << command << ": " << line;
        }
    }
}

} // namespace
} // namespace nodrixtest
