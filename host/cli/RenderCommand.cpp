// nodrix render IN -m MIDI -o OUT [options]
#include "host/cli/Cli.h"
#include "host/cli/Progress.h"
#include "host/cli/Summary.h"

#include "host/files/AtomicFile.h"
#include "host/files/MidiFile.h"
#include "host/player/FileStreams.h"
#include "host/player/Player.h"
#include "host/player/Text.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

namespace cli {

namespace {

const std::vector<OptionSpec> kOptions = {
    {"midi", 'm', true, false},       {"output", 'o', true, false},     {"format", 0, true, false},
    {"set", 0, true, true},           {"automate", 0, true, true},      {"load-state", 0, true, false},
    {"save-state", 0, true, false},   {"buffer", 0, true, false},       {"outputs", 0, true, false},
    {"module", 0, true, false},       {"timed-notes", 0, false, false}, {"sample-accurate", 0, false, false},
};

void Help()
{
    std::printf(
        "usage: nodrix render IN -m MIDI.mid -o OUT [options]\n\n"
        "Renders the audio file IN through the gate plug-in, driven by the notes of a\n"
        "Standard MIDI File the way a sequencer drives a soft synth, and writes OUT.\n\n"
        "  IN                   any file libsndfile reads (WAV, FLAC, AIFF, Ogg ...), mono or\n"
        "                       stereo, any sample rate; taken as 32-bit float\n"
        "  -m, --midi FILE      the notes; host time runs on the file's ticks and tempo map\n"
        "  -o, --output OUT     the result, a WAV file, written under a temporary name and\n"
        "                       renamed when complete (never left half-written)\n"
        "  --format F           float (32-bit float, the default), pcm24 or pcm16\n"
        "%s"
        "  --automate NAME:START-END:FROM-TO[:CURVE]\n"
        "                       an automation envelope segment: times in seconds, values\n"
        "                       as for --set, CURVE jump, linear (default), square,\n"
        "                       invsquare or sine; a jump holds FROM until END\n"
        "  --load-state FILE    load parameter values saved by --save-state (before --set)\n"
        "  --save-state FILE    save the parameter values in force when rendering starts\n"
        "                       (after --load-state and --set); written if the render succeeds\n"
        "  --buffer FRAMES      frames per buffer, 1 to %d (default 1024)\n"
        "  --sample-accurate    cut buffers where MIDI events fall, so each takes effect on\n"
        "                       its own frame (otherwise from the start of its buffer)\n"
        "  --timed-notes        send each note with its length instead of a note on and off\n"
        "  --outputs N          use N output pins (1 to %d): OUT, then OUT with .2, .3 ...\n"
        "                       before the extension; pins after the first carry silence\n"
        "%s\n"
        "Prints a progress bar on a terminal for renders that take more than a second,\n"
        "and a summary line at the end. Exit status: 0 done, 1 the run failed (a file could\n"
        "not be read or written, the plug-in failed), 2 bad usage (unknown option, parameter\n"
        "or mode, a malformed value).\n\n%s",
        SetHelp().c_str(), static_cast<int>(RenderSettings::kMaxBufferFrames), RenderSettings::kMaxOutputs,
        ModuleHelp().c_str(), RegistryHelp().c_str());
}

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return AbsolutePath(a) == AbsolutePath(b);
}

std::vector<BYTE> ReadStateFile(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) RunError("cannot read the state file " + path + ": no such file");
    if (!S_ISREG(st.st_mode)) RunError("cannot read the state file " + path + ": not a regular file");
    if (st.st_size > 65536) RunError("the state file " + path + " is far too large for a saved state");
    std::ifstream in(path, std::ios::binary);
    if (!in) RunError("cannot read the state file " + path);
    std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) RunError("cannot read the state file " + path);
    return bytes;
}

void WriteWholeFile(const std::string& path, const std::vector<BYTE>& bytes)
{
    CAtomicFile file;
    FileError why;
    if (FAILED(file.Create(path, &why)) || FAILED(file.Write(bytes.data(), bytes.size(), &why)) ||
        FAILED(file.Commit(&why)))
        RunError(why.message.empty() ? "cannot write " + path : why.message);
}

// What one render is asked to do, as its command line says it.
struct RenderJob {
    std::string inPath;
    std::string midiPath;
    std::vector<std::string> outPaths;  // one per output pin
    AudioSampleFormat format = AudioSampleFormat::Float32;
    RenderSettings settings;
    NoteMode noteMode = NoteMode::Held;
    std::optional<std::string> loadState;
    std::optional<std::string> saveState;
};

// No two of the files written may be one file, nor may one of them be an input.
void CheckWritesDistinct(const RenderJob& job)
{
    std::vector<std::string> written = job.outPaths;
    if (job.saveState) written.push_back(*job.saveState);
    for (size_t i = 0; i < written.size(); ++i) {
        if (SameFile(written[i], job.inPath) || SameFile(written[i], job.midiPath))
            UsageError(written[i] + " would overwrite an input; choose another name");
        for (size_t j = 0; j < i; ++j)
            if (SameFile(written[i], written[j])) UsageError(written[i] + " is named as two outputs");
    }
}

// The job from the command line; anything wrong with it is a usage error.
RenderJob ReadJob(const Args& args)
{
    if (args.Positional().empty()) UsageError("no input file given");
    if (args.Positional().size() > 1) UsageError("one input file only, not '" + args.Positional()[1] + "' as well");
    if (!args.Has("midi")) UsageError("no MIDI file given (-m MIDI.mid)");
    if (!args.Has("output")) UsageError("no output file given (-o OUT)");
    RenderJob job;
    job.inPath = args.Positional()[0];
    job.midiPath = args.Value("midi");
    const std::string outPath = args.Value("output");
    if (job.inPath.empty() || job.midiPath.empty() || outPath.empty()) UsageError("a file name is empty");

    if (args.Has("format")) {
        FileError why;
        if (FAILED(ParseAudioSampleFormat(args.Value("format"), &job.format, &why))) UsageError(why.message);
    }
    job.settings.bufferFrames = static_cast<LONG>(args.Integer("buffer", 1, RenderSettings::kMaxBufferFrames, 1024));
    job.settings.outputs = static_cast<int>(args.Integer("outputs", 1, RenderSettings::kMaxOutputs, 1));
    job.settings.sampleAccurate = args.Has("sample-accurate");
    job.noteMode = args.Has("timed-notes") ? NoteMode::Timed : NoteMode::Held;
    if (args.Has("load-state")) job.loadState = args.Value("load-state");
    if (args.Has("save-state")) job.saveState = args.Value("save-state");

    for (int i = 0; i < job.settings.outputs; ++i) job.outPaths.push_back(OutputPathFor(outPath, i));
    CheckWritesDistinct(job);
    return job;
}

// The audio and the notes, read whole (the audio opened) before anything is written.
void ReadInputs(const RenderJob& job, CFileInput* input, CMidiSchedule* schedule)
{
    std::string error;
    if (FAILED(input->Open(job.inPath, &error))) RunError(error);
    CMidiFile midi;
    FileError midiError;
    if (FAILED(CMidiFile::Load(job.midiPath, &midi, &midiError))) RunError(midiError.message);
    if (FAILED(CMidiSchedule::Build(midi, job.noteMode, input->Rate(), schedule, &error)))
        RunError(job.midiPath + ": " + error);
}

// Loads the saved state, sets the values and sends the envelopes; gives the
// state to save (the values in force before the envelopes), empty when
// none is asked for.
std::vector<BYTE> PreparePlugin(const RenderJob& job, CPlugin& plugin, const std::vector<ParamSetting>& values,
                                const std::vector<ParamAutomation>& automation)
{
    std::string error;
    if (job.loadState && FAILED(plugin.LoadState(ReadStateFile(*job.loadState), &error)))
        RunError(*job.loadState + ": " + error);
    if (FAILED(ApplyParameters(plugin, values, {}, &error))) RunError(error);
    std::vector<BYTE> state;
    if (job.saveState && FAILED(plugin.SaveState(&state, &error))) RunError(error);
    if (FAILED(ApplyParameters(plugin, {}, automation, &error))) RunError(error);
    return state;
}

// One file per output pin, open under temporary names, and the consumers
// that feed them.
struct OutputFiles {
    std::vector<std::unique_ptr<CFileOutput>> files;
    std::vector<AudioConsumer> consumers;
};

void OpenOutputs(const RenderJob& job, const CFileInput& input, OutputFiles* out)
{
    std::string error;
    for (const std::string& path : job.outPaths) {
        auto file = std::make_unique<CFileOutput>();
        if (FAILED(file->Open(path, input.Channels(), input.Rate(), job.format, &error))) RunError(error);
        out->consumers.push_back(file->Consumer());
        out->files.push_back(std::move(file));
    }
}

void CommitOutputs(const OutputFiles& outputs)
{
    std::string error;
    for (const std::unique_ptr<CFileOutput>& file : outputs.files)
        if (FAILED(file->Commit(&error))) RunError(error);
}

} // namespace

int Render(const std::vector<std::string>& argv)
{
    const Args args(argv, kOptions);
    if (args.Help()) {
        Help();
        return 0;
    }
    // The command line first: nothing is opened before it is known to be whole.
    const RenderJob job = ReadJob(args);
    std::unique_ptr<CPlugin> plugin = OpenPlugin(args.Value("module"));
    const CParamCatalog catalog = CatalogOf(*plugin);
    const std::vector<ParamSetting> values = ParseSettings(catalog, args.Values("set"));
    const std::vector<ParamAutomation> automation = ParseAutomations(catalog, args.Values("automate"));

    // Then every file that is read, before anything is written.
    CFileInput input;
    CMidiSchedule schedule;
    ReadInputs(job, &input, &schedule);
    const std::vector<BYTE> state = PreparePlugin(job, *plugin, values, automation);
    OutputFiles outputs;
    OpenOutputs(job, input, &outputs);

    Progress progress(input.Rate());
    RenderStats stats;
    std::string error;
    const HRESULT hr = RenderThroughPlugin(
        *plugin, schedule, job.settings, input, outputs.consumers,
        [&progress](LONGLONG done, LONGLONG total) { progress.Update(done, total); }, &stats, &error);
    progress.Finish();
    if (FAILED(hr)) RunError(error);
    CommitOutputs(outputs);
    const double elapsed = progress.ElapsedSeconds();
    if (job.saveState) WriteWholeFile(*job.saveState, state);

    std::string targets;
    for (const std::string& path : job.outPaths) targets += (targets.empty() ? "" : ", ") + path;
    std::printf("%s\n", SummaryLine(stats, input.Channels(), input.Rate(), elapsed, targets).c_str());
    return 0;
}

} // namespace cli
