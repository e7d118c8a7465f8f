// The bundle on lilv against `nodrix render --sample-accurate`: the same
// audio, MIDI, settings and control changes through both (a control port
// moved at a block's start is a jump segment ending on that frame for the
// reference host), every output sample bit-identical, at blocks of 64, 256
// and 1024 frames. The MIDI goes to the plug-in at the frames the reference
// host itself gives the file's events.
#include "tests/e2e/NodrixProgram.h"
#include "tests/lv2/LilvHost.h"

#include "host/files/MidiFile.h"
#include "host/player/MidiSchedule.h"
#include "lv2/PortLayout.h"

namespace {

using nodrixtest::kRate;

constexpr size_t kFrames = 60000;

// A control port moved at the start of the block at `frame` (a multiple of
// every block size), and the same change for nodrix render: a jump segment
// from 0 to that frame's time.
struct ControlChange {
    uint32_t frame;
    const char* symbol;
    float value;
    std::string param, from, to;
};

struct Scenario {
    const char* name;
    int channels;
    std::vector<std::string> settings; // --set NAME=VALUE, and the port values below
    float enabled, passive, active;
    std::vector<MidiEvent> midi; // one track, in tick order
    std::vector<ControlChange> changes = {};
};

std::vector<MidiEvent> NotesAndControllers()
{
    // Overlapping notes of one key and of two, a modulation sweep while no
    // note is held, an all-notes-off in the middle of a held note, a note on
    // with velocity 0 as a release, and events a tick apart.
    return {
        MakeMidiEvent(10, 0x90, 60, 100),  MakeMidiEvent(200, 0x80, 60, 64),  MakeMidiEvent(300, 0xB0, 1, 64),
        MakeMidiEvent(420, 0xB0, 1, 127),  MakeMidiEvent(500, 0x90, 62, 90),  MakeMidiEvent(501, 0x90, 64, 90),
        MakeMidiEvent(560, 0x80, 62, 0),   MakeMidiEvent(640, 0xB0, 123, 0),  MakeMidiEvent(700, 0x90, 64, 0),
        MakeMidiEvent(800, 0x91, 48, 100), MakeMidiEvent(801, 0x91, 48, 100), MakeMidiEvent(900, 0x81, 48, 0),
        MakeMidiEvent(1000, 0xE0, 0, 64),  MakeMidiEvent(1100, 0x81, 48, 0),  MakeMidiEvent(1150, 0x90, 70, 1),
    };
}

class Lv2RenderTest : public nodrixtest::NodrixTest {
protected:
    // The plug-in's output for `input` (interleaved) in blocks of `block`.
    std::vector<float> RenderLv2(const Scenario& s, const std::vector<float>& input,
                                 const std::vector<ScheduledEvent>& events, uint32_t block)
    {
        lv2test::CLv2World world(lv2test::BuiltBundle());
        std::string error;
        auto plugin = lv2test::CLv2Instance::Create(world, s.channels == 2 ? lv2port::kStereoUri : lv2port::kMonoUri,
                                                    kRate, block, &error);
        if (!plugin) {
            ADD_FAILURE() << error;
            return {};
        }
        plugin->SetControl("enabled", s.enabled);
        plugin->SetControl("passive", s.passive);
        plugin->SetControl("active", s.active);
        plugin->Activate();
        const char* ins[] = {"in_l", "in_r"};
        const char* outs[] = {"out_l", "out_r"};
        const size_t channels = static_cast<size_t>(s.channels);
        const size_t frames = input.size() / channels;
        std::vector<float> output(input.size());
        size_t next = 0;
        for (size_t at = 0; at < frames; at += block) {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, frames - at));
            for (const ControlChange& c : s.changes)
                if (c.frame == at) plugin->SetControl(c.symbol, c.value);
            for (size_t c = 0; c < channels; ++c)
                for (uint32_t i = 0; i < n; ++i) plugin->Audio(ins[c])[i] = input[(at + i) * channels + c];
            for (; next < events.size() && events[next].frame < static_cast<LONGLONG>(at + n); ++next) {
                const MidiEvent& m = s.midi[next];
                const uint8_t bytes[3] = {m.status, m.data1, m.data2};
                plugin->AddMidi(static_cast<uint32_t>(events[next].frame - static_cast<LONGLONG>(at)), bytes, m.size);
            }
            plugin->Run(n);
            for (size_t c = 0; c < channels; ++c)
                for (uint32_t i = 0; i < n; ++i) output[(at + i) * channels + c] = plugin->Audio(outs[c])[i];
        }
        for (const std::string& line : plugin->Log()) ADD_FAILURE() << "the plug-in logged " << line;
        return output;
    }

    void Check(const Scenario& s)
    {
        SCOPED_TRACE(s.name);
        std::vector<float> input = Signal(kFrames);
        if (s.channels == 1)
            for (size_t i = 0; i < kFrames; ++i) input[i] = input[2 * i] - 0.5f * input[2 * i + 1];
        input.resize(kFrames * static_cast<size_t>(s.channels));
        const std::string wav = WriteWav("in.wav", input, static_cast<DWORD>(s.channels));

        MidiWriteOptions options;
        options.format = 0;
        options.ppq = nodrixtest::kPpq;
        FileError why;
        ASSERT_EQ(WriteMidiFile(File("in.mid"), s.midi, options, &why), S_OK) << why.message;
        CMidiFile file;
        ASSERT_EQ(CMidiFile::Load(File("in.mid"), &file, &why), S_OK) << why.message;
        CMidiSchedule schedule;
        std::string error;
        ASSERT_EQ(CMidiSchedule::Build(file, NoteMode::Held, kRate, &schedule, &error), S_OK) << error;
        ASSERT_EQ(schedule.Events().size(), s.midi.size());

        std::vector<std::string> args{"render",
                                      wav,
                                      "-m",
                                      File("in.mid"),
                                      "-o",
                                      File("out.wav"),
                                      "--sample-accurate",
                                      "--module",
                                      nodrixtest::ModulePath()};
        for (const std::string& set : s.settings) args.insert(args.end(), {"--set", set});
        for (const ControlChange& c : s.changes) {
            // Seconds to the 100 ns unit, which lands back on the frame exactly.
            char end[32];
            std::snprintf(end, sizeof end, "%.7f", c.frame / static_cast<double>(kRate));
            args.insert(args.end(), {"--automate", c.param + ":0-" + end + ":" + c.from + "-" + c.to + ":jump"});
        }
        const nodrixtest::RunResult r = Run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::vector<float> expected = ReadWav(File("out.wav"));
        ASSERT_EQ(expected.size(), input.size());

        for (uint32_t block : {64u, 256u, 1024u}) {
            const std::vector<float> got = RenderLv2(s, input, schedule.Events(), block);
            ASSERT_EQ(got.size(), expected.size());
            size_t first = got.size();
            for (size_t i = 0; i < got.size() && first == got.size(); ++i)
                if (std::bit_cast<uint32_t>(got[i]) != std::bit_cast<uint32_t>(expected[i])) first = i;
            EXPECT_EQ(first, got.size()) << "blocks of " << block << ": first difference at frame "
                                         << first / static_cast<size_t>(s.channels) << ": "
                                         << (first < got.size() ? got[first] : 0.0f) << " against "
                                         << (first < got.size() ? expected[first] : 0.0f);
        }
    }
};

TEST_F(Lv2RenderTest, DefaultGateMatchesTheReferenceHost)
{
    Check({"default gate", 2, {}, 1, 1, 0, NotesAndControllers()});
}

TEST_F(Lv2RenderTest, ModesAndBypassMatchTheReferenceHost)
{
    Check({"swap / amp mod", 2, {"Passive=Swap Channels", "Active=Amp Mod"}, 1, 5, 6, NotesAndControllers()});
    Check({"center cancel / mono", 2, {"Passive=Center Cancel", "Active=Mono"}, 1, 4, 7, NotesAndControllers()});
    Check({"bypass", 2, {"Enabled=off", "Passive=Left Only"}, 0, 2, 0, NotesAndControllers()});
}

TEST_F(Lv2RenderTest, ControlChangesMatchTheReferenceHostsAutomation)
{
    Check({"mode changes",
           2,
           {"Passive=Right Only"},
           1,
           2 /* Left Only until the first change */,
           0,
           NotesAndControllers(),
           {{22528, "passive", RightOnly, "Passive", "Left Only", "Right Only"},
            {40960, "active", SwapChannels, "Active", "Normal", "Swap Channels"}}});
}

TEST_F(Lv2RenderTest, MonoVariantMatchesTheReferenceHost)
{
    Check({"mono", 1, {"Passive=Right Only", "Active=Normal"}, 1, 3, 0, NotesAndControllers()});
}

} // namespace
