// nodrix demo [-o OUT]: the built-in example. Two sines of different pitch
// and level, three held notes and one automated mode change go through the
// plug-in exactly as `render` sends them; the output is then compared frame
// by frame with what each channel mode makes of the input, and the runs
// are printed, so what the gate did is read off the audio itself.
#include "host/cli/Cli.h"
#include "host/cli/Summary.h"

#include "host/files/AudioFile.h"
#include "host/files/MidiFileWriter.h"
#include "host/player/Player.h"
#include "host/player/Text.h"
#include "host/report/GatePlot.h"
#include "host/report/GateTimeline.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace cli {

namespace {

constexpr DWORD kRate = 44100;
constexpr double kSeconds = 5.0;
constexpr WORD kPpq = 480; // at 120 bpm: 960 ticks a second
constexpr double kTicksPerSecond = 960.0;
constexpr double kModeChangeAt = 2.5;

struct DemoNote {
    double on, off;
    BYTE key;
};
constexpr DemoNote kNotes[] = {{0.5, 1.5, 60}, {2.0, 3.0, 64}, {3.5, 4.5, 67}};

// The mode whose output this frame is exactly, or -1 (a crossfade). Silence
// is tried first: a silent input frame is every mode at once.
int ModeOfFrame(const float* in, const float* out)
{
    static const int order[] = {1, 0, 5, 2, 3, 4, 6, 7};
    for (int mode : order) {
        float l = 0, r = 0;
        GateModeFrame(mode, in[0], in[1], &l, &r);
        if (l == out[0] && r == out[1]) return mode;
    }
    return -1;
}

std::string Seconds(LONGLONG frame)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f s", static_cast<double>(frame) / kRate);
    return buffer;
}

std::unique_ptr<CPlugin> DemoPlugin(const std::string& modulePath)
{
    if (!modulePath.empty()) return OpenPlugin(modulePath);
    // The registered plug-in if there is one, as a host would find it. If
    // not, the module built with nodrix is used directly: a demo should not
    // change the user's registry behind their back.
    PluginRequest request;
    request.registerIfMissing = false;
    std::unique_ptr<CPlugin> plugin;
    std::string error;
    if (SUCCEEDED(CPlugin::Create(request, {}, &plugin, &error))) return plugin;
    const std::string bundled = BundledModulePath();
    if (bundled.empty()) RunError(error + "; and no module is built with nodrix to use instead");
    Note(error);
    Note("using the module built with nodrix directly, without touching the registry: " + bundled);
    return OpenPlugin(bundled);
}

// The signal: different pitch and level on each side, so that a swap shows
// in the numbers as well as by ear.
std::vector<float> DemoSignal(size_t frames)
{
    std::vector<float> input(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        input[2 * i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440.0 * t));
        input[2 * i + 1] = static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 660.0 * t));
    }
    return input;
}

// The notes, as a MIDI file the player reads like any other.
CMidiSchedule DemoSchedule()
{
    std::vector<MidiEvent> events;
    for (const DemoNote& n : kNotes) {
        events.push_back(MakeMidiEvent(std::llround(n.on * kTicksPerSecond), 0x90, n.key, 100));
        events.push_back(MakeMidiEvent(std::llround(n.off * kTicksPerSecond), 0x80, n.key, 64));
    }
    MidiWriteOptions options;
    options.format = 0;
    options.ppq = kPpq;
    std::vector<BYTE> bytes;
    FileError fileError;
    CMidiFile midi;
    if (FAILED(EncodeMidiFile(events, options, &bytes, &fileError)) ||
        FAILED(CMidiFile::Parse(bytes.data(), bytes.size(), &midi, &fileError)))
        RunError("the demo's MIDI could not be made: " + fileError.message);
    CMidiSchedule schedule;
    std::string error;
    if (FAILED(CMidiSchedule::Build(midi, NoteMode::Held, kRate, &schedule, &error))) RunError(error);
    return schedule;
}

// Active jumps from Normal to Swap Channels half way, by automation.
void AutomateModeChange(CPlugin& plugin, const CParamCatalog& catalog)
{
    std::string error;
    ParamAutomation change;
    if (!catalog.ParseAutomation("Active:0-2.5:Normal-Swap Channels:jump", &change, &error))
        RunError("the plug-in does not have the demo's parameters: " + error);
    if (FAILED(ApplyParameters(plugin, {}, {change}, &error))) RunError(error);
}

// The whole signal through the plug-in into memory; *elapsed is how long it took.
std::vector<float> RenderDemo(CPlugin& plugin, const CMidiSchedule& schedule, const RenderSettings& settings,
                              const std::vector<float>& input, RenderStats* stats, double* elapsed)
{
    const size_t frames = input.size() / 2;
    std::vector<float> output;
    output.reserve(input.size());
    AudioConsumer collect = [&output](const float* samples, size_t count, std::string*) {
        output.insert(output.end(), samples, samples + count * 2);
        return S_OK;
    };
    CMemoryInput source(input.data(), frames, 2, kRate);
    std::string error;
    const auto started = std::chrono::steady_clock::now();
    if (FAILED(RenderThroughPlugin(plugin, schedule, settings, source, {collect}, {}, stats, &error))) RunError(error);
    *elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (output.size() != input.size()) RunError("the plug-in gave back a different length of audio");
    return output;
}

void PrintSetup(const CPlugin& plugin, const RenderSettings& settings)
{
    std::printf("nodrix demo: %.3f s of stereo at %u Hz, 440 Hz on the left (peak 0.5) and 660 Hz on\n"
                "the right (peak 0.25), through %s\n(%s).\n",
                kSeconds, kRate, plugin.ModulePath().c_str(),
                plugin.FromRegistry() ? ("registered in " + RegistryWhere()).c_str() : "used directly");
    std::printf("Passive = Silence and Active = Normal (the defaults: a gate), and from %.3f s Active =\n"
                "Swap Channels (an automation jump). Buffers of %d frames, which the plug-in cuts\n"
                "into sub-blocks at its parameters' change points (every 20 ms while an envelope is\n"
                "set); an event takes effect from the start of its sub-block, a new value at the\n"
                "start of the sub-block it is computed for, and the crossfade takes 200 frames.\n\n",
                kModeChangeAt, static_cast<int>(settings.bufferFrames));
}

void PrintMidi(const CMidiSchedule& schedule)
{
    std::printf("MIDI (120 bpm, %u ticks per quarter note):\n", kPpq);
    for (const ScheduledEvent& e : schedule.Events())
        std::printf("  %s  %-4s %-3s  frame %lld\n", Seconds(e.frame).c_str(), NoteName(e.event.data1).c_str(),
                    e.event.duration == -1 ? "on" : "off", static_cast<long long>(e.frame));
}

std::string RunText(int mode, size_t frames)
{
    if (mode == -1) return "crossfade, " + std::to_string(frames) + " frames";
    if (mode == 1) return "silence (the gate is closed)";
    if (mode == 0) return "the input unchanged (Normal)";
    return std::string(ChannelModeName(mode)) + " of the input";
}

// The output read back as runs of frames that are one mode of the input (or a crossfade).
void PrintRuns(const std::vector<float>& input, const std::vector<float>& output)
{
    std::printf("\nWhat came out, read back from the audio:\n");
    const size_t frames = input.size() / 2;
    size_t runStart = 0;
    int runMode = ModeOfFrame(&input[0], &output[0]);
    for (size_t i = 1; i <= frames; ++i) {
        const int mode = i < frames ? ModeOfFrame(&input[2 * i], &output[2 * i]) : -2;
        if (mode == runMode) continue;
        std::printf("  %s - %s  %s\n", Seconds(static_cast<LONGLONG>(runStart)).c_str(),
                    Seconds(static_cast<LONGLONG>(i)).c_str(), RunText(runMode, i - runStart).c_str());
        runStart = i;
        runMode = mode;
    }
}

} // namespace

int Demo(const std::vector<std::string>& argv)
{
    const Args args(argv, {{"output", 'o', true, false}, {"module", 0, true, false}});
    if (args.Help()) {
        std::printf("usage: nodrix demo [-o OUT.wav] [--module PATH]\n\n"
                    "Renders a built-in example through the plug-in and prints what happened: five\n"
                    "seconds of two sines (440 Hz left, 660 Hz right), three held notes that open and\n"
                    "close the gate, and Active switched from Normal to Swap Channels by automation\n"
                    "half way. Needs nothing but the build: it uses the registered plug-in, or else\n"
                    "the module built with nodrix directly (the registry is then left alone).\n\n"
                    "  -o, --output FILE    also write the rendered audio (32-bit float WAV)\n%s\n%s",
                    ModuleHelp().c_str(), RegistryHelp().c_str());
        return 0;
    }
    if (!args.Positional().empty()) UsageError("unexpected argument '" + args.Positional()[0] + "'");

    std::unique_ptr<CPlugin> plugin = DemoPlugin(args.Value("module"));
    const CParamCatalog catalog = CatalogOf(*plugin);
    const std::vector<float> input = DemoSignal(static_cast<size_t>(kSeconds * kRate));
    const CMidiSchedule schedule = DemoSchedule();
    AutomateModeChange(*plugin, catalog);

    const RenderSettings settings;
    RenderStats stats;
    double elapsed = 0;
    std::vector<float> output = RenderDemo(*plugin, schedule, settings, input, &stats, &elapsed);

    PrintSetup(*plugin, settings);
    PrintMidi(schedule);
    PrintRuns(input, output);

    std::string target = "(not written; -o OUT.wav writes it)";
    if (args.Has("output")) {
        target = args.Value("output");
        AudioBuffer audio;
        audio.channels = 2;
        audio.sampleRate = kRate;
        audio.samples = std::move(output);
        FileError fileError;
        if (FAILED(WriteAudioFile(target, audio, AudioSampleFormat::Float32, &fileError))) RunError(fileError.message);
    }
    std::printf("\n%s\n", SummaryLine(stats, 2, kRate, elapsed, target).c_str());
    return 0;
}

} // namespace cli
