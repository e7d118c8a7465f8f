// nodrix render IN... -m MIDI -o OUT [options]
#include "host/cli/Cli.h"
#include "host/cli/Progress.h"
#include "host/cli/RenderOptions.h"
#include "host/cli/Summary.h"

#include "host/files/AtomicFile.h"
#include "host/files/MidiFile.h"
#include "host/player/AutomationTiming.h"
#include "host/player/FileStreams.h"
#include "host/player/Player.h"
#include "host/player/Text.h"
#include "host/report/GatePlot.h"
#include "host/report/GateReport.h"
#include "host/report/SvgToPng.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

namespace cli {

namespace {

// Renders audio inputs through the plug-in under the notes of a MIDI file, singly or as a batch,
// and can save the plug-in's state, a JSON report and a plot beside the audio. Render turns the
// request into jobs, and RenderOne takes each through fixed stages: names checked, plug-in opened,
// inputs read, parameters set, outputs opened, render, commits, warnings, summary. When a report
// or plot is wanted, one CGateTimeline watches both the input and the first output. A stage that
// fails throws, so later stages can rely on the earlier ones.
constexpr const char* kStdin = "-";

// Compares device and inode when both files exist, so links to one file count as that file. If
// either can't be found, as with an output not yet written, the absolute paths are compared as
// text.
bool SameFile(const std::string& a, const std::string& b)
{
    // "-" names a stream and not a file, so it matches nothing, not even another "-".
    if (a == kStdin || b == kStdin) return false;
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return AbsolutePath(a) == AbsolutePath(b);
}

std::string Named(const std::string& path)
{
    return path == kStdin ? std::string("standard input") : path;
}

std::vector<BYTE> ReadStateFile(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) RunError("cannot read the state file " + path + ": no such file");
    if (!S_ISREG(st.st_mode)) RunError("cannot read the state file " + path + ": not a regular file");
    // Checked before the file is opened, so a wrong, huge file isn't read into memory. Exactly
    // 65536 bytes still pass.
    if (st.st_size > 65536) RunError("the state file " + path + " is far too large for a saved state");
    std::ifstream in(path, std::ios::binary);
    if (!in) RunError("cannot read the state file " + path);
    std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) RunError("cannot read the state file " + path);
    return bytes;
}

// Fills midi from a file or from standard input. A stream has no path for Load to open, so it is
// gathered whole in memory and handed to Parse.
void LoadMidi(const std::string& path, CMidiFile* midi)
{
    FileError why;
    if (path != kStdin) {
        if (FAILED(CMidiFile::Load(path, midi, &why))) RunError(why.message);
        return;
    }
    std::vector<BYTE> bytes;
    BYTE chunk[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        // A signal can interrupt read before it delivers anything; that isn't an error, and the
        // read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) RunError("cannot read standard input");
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
        // Tested after each chunk, so an endless stream is stopped at most one chunk past the
        // limit.
        if (bytes.size() > CMidiFile::kMaxFileSize) RunError("the MIDI file on standard input is too large");
    }
    if (FAILED(CMidiFile::Parse(bytes.data(), bytes.size(), midi, &why))) RunError("standard input: " + why.message);
}

// Reads what the plug-in has read.
class CTappedInput final : public IPlayerInput {
public:
    CTappedInput(IPlayerInput& inner, CGateTimeline& timeline) : inner(inner), timeline(timeline) {}
    WORD Channels() const override { return inner.Channels(); }
    DWORD Rate() const override { return inner.Rate(); }
    LONGLONG FramesHint() const override { return inner.FramesHint(); }
    HRESULT Read(float* out, size_t maxFrames, size_t* got, std::string* error) override
    {
        const HRESULT hr = inner.Read(out, maxFrames, got, error);
        // Only the *got frames delivered are passed on, not the maxFrames asked for, since the
        // rest of the buffer holds no input. A failed read adds nothing to the timeline.
        if (SUCCEEDED(hr)) timeline.Input(out, *got);
        return hr;
    }

private:
    // Both are borrowed: the input and the timeline must outlive this object, as they do in
    // RenderOne, where they are declared before it.
    IPlayerInput& inner;
    CGateTimeline& timeline;
};

// Writes the bytes and puts the file in place. A failed write skips the commit, and an error
// without a message of its own is reported with the path.
void Commit(CAtomicFile& file, const std::string& bytes)
{
    FileError why;
    if (FAILED(file.Write(bytes.data(), bytes.size(), &why)) || FAILED(file.Commit(&why)))
        RunError(why.message.empty() ? "cannot write " + file.Path() : why.message);
}

// Gives a frame position in seconds: 66150 frames at 44100 read "1.500 s". A rate of 0 gives
// "0.000 s" instead of a division by zero.
std::string Time(LONGLONG frame, DWORD rate)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f s", rate ? static_cast<double>(frame) / rate : 0.0);
    return buffer;
}

// The notes as the plug-in holds them, for the plot and the warnings.
std::vector<PlotNote> HeldNotes(const CMidiFile& midi, const CMidiSchedule& schedule, const MidiSelection& selection,
                                std::vector<std::string>* neverReleased)
{
    std::vector<MidiNote> notes;
    std::vector<PlotNote> out;
    // Notes that can't be paired leave the list empty. They serve the plot and the warnings, so
    // the render doesn't fail over them.
    if (FAILED(midi.PairNotes(&notes))) return out;
    const DWORD rate = schedule.SampleRate();
    for (const MidiNote& n : notes) {
        // Skips notes outside the chosen channels and tracks, and ticks too large for the casts to
        // LONG below.
        if (!selection.TakesNote(n) || n.startTick > INT32_MAX || n.endTick > INT32_MAX) continue;
        PlotNote p;
        p.key = n.key;
        p.start = schedule.TempoMap().TicksToSamples(static_cast<LONG>(n.startTick), rate);
        // A note that is never released gets an end only in Timed mode. In the other case p.end
        // keeps its default.
        if (n.released || schedule.Mode() == NoteMode::Timed)
            p.end = schedule.TempoMap().TicksToSamples(static_cast<LONG>(n.endTick), rate);
        if (!n.released) neverReleased->push_back(NoteName(n.key) + " from " + Time(p.start, rate));
        // A released note of no length, say from tick 480 to tick 480, isn't drawn in Timed mode.
        // Unreleased notes pass this test, and they were already noted for the warning above.
        if (n.released && n.endTick <= n.startTick && schedule.Mode() == NoteMode::Timed) continue;
        out.push_back(p);
    }
    return out;
}

// Asks the plug-in and not the request, so a value that came from a loaded state counts as much as
// one from --set. The fallback is returned when the label is unknown or the value can't be read.
float EffectiveParam(CPlugin& plugin, const CParamCatalog& catalog, const char* label, float fallback)
{
    const PluginParam* p = catalog.Find(label);
    MP_DATA value = fallback;
    if (p == nullptr || FAILED(plugin.Params()->GetParam(p->index, &value))) return fallback;
    return value;
}

// One render: an input with the MIDI file that plays over it and the name its output goes by.
struct Job {
    std::string input;
    std::string midi;
    std::string output; // the first pin's file
};

// What Render needs from a finished job to add up the seconds of audio in a batch.
struct Outcome {
    LONGLONG frames = 0;
    DWORD rate = 0;
};

// Goes by the ending of the plot's name in any case, so "gate.PNG" counts. With no plot the name
// is empty and the answer is false.
bool WantsPng(const RenderRequest& r)
{
    return LowerAscii(r.plot).ends_with(".png");
}

// No two of the files written may be one file, nor may one of them be an input.
void CheckWritesDistinct(const RenderRequest& r, const Job& job, const std::vector<std::string>& outPaths)
{
    std::vector<std::string> written = outPaths;
    for (const std::string* side : {&r.saveState, &r.reportJson, &r.plot})
        if (!side->empty()) written.push_back(*side);
    for (size_t i = 0; i < written.size(); ++i) {
        // Standard output overwrites no file, so it is left out of both checks.
        if (written[i] == CAtomicFile::kStandardStream) continue;
        if (SameFile(written[i], job.input) || SameFile(written[i], job.midi))
            UsageError(written[i] + " would overwrite an input; choose another name");
        // Looks only at names before i, so each pair is compared once and no name with itself.
        for (size_t j = 0; j < i; ++j)
            if (SameFile(written[i], written[j])) UsageError(written[i] + " is named as two outputs");
    }
}

// The audio opened and the notes read whole, before anything is written.
void ReadInputs(const RenderRequest& r, const Job& job, const AudioOutputFormat& format, CFileInput* input,
                CMidiFile* midi, CMidiSchedule* schedule)
{
    std::string error;
    // Opened first because the schedule and the format check below need the input's rate.
    if (FAILED(input->Open(job.input, &error))) RunError(error);
    LoadMidi(job.midi, midi);
    // A number equal to the track count still passes: with 2 tracks, 2 is accepted and 3 is
    // refused.
    for (int t : r.tracks)
        if (static_cast<size_t>(t) > midi->Tracks().size())
            RunError(Named(job.midi) + " has " + std::to_string(midi->Tracks().size()) + " track" +
                     (midi->Tracks().size() == 1 ? "" : "s") + "; --track " + std::to_string(t) + " names none");
    if (FAILED(CMidiSchedule::Build(*midi, r.noteMode, r.selection, input->Rate(), schedule, &error)))
        RunError(Named(job.midi) + ": " + error);
    FileError why;
    // Refuses a format that can't carry this input's channels or rate while no output has been
    // created yet.
    if (FAILED(CheckAudioOutputFormat(format, input->Channels(), input->Rate(), &why))) RunError(why.message);
}

struct Prepared {
    std::vector<BYTE> state; // to save: the values in force before the envelopes
    int passive = 1;         // the modes in force when rendering starts
    int active = 0;
};

// Loads the saved state, sets the values and sends the envelopes; for
// frame-exact rendering the envelopes go on their frames and the buffers
// are cut there.
Prepared PreparePlugin(const RenderRequest& r, CPlugin& plugin, const CParamCatalog& catalog,
                       const std::vector<ParamSetting>& values, std::vector<ParamAutomation> automation, DWORD rate,
                       CMidiSchedule* schedule)
{
    Prepared prepared;
    std::string error;
    // The saved state goes in first and the --set values over it, so a value given on the command
    // line wins.
    if (!r.loadState.empty() && FAILED(plugin.LoadState(ReadStateFile(r.loadState), &error)))
        RunError(r.loadState + ": " + error);
    if (FAILED(ApplyParameters(plugin, values, {}, &error))) RunError(error);
    // Taken between the values and the envelopes: earlier it would miss the --set values, later it
    // could hold what an envelope left.
    if (!r.saveState.empty() && FAILED(plugin.SaveState(&prepared.state, &error))) RunError(error);
    // Also read before the envelopes are sent, since these are the modes the timeline starts from.
    // The fallbacks are the defaults that nodrix modes prints.
    prepared.passive = static_cast<int>(EffectiveParam(plugin, catalog, "Passive", 1));
    prepared.active = static_cast<int>(EffectiveParam(plugin, catalog, "Active", 0));
    if (r.settings.sampleAccurate) {
        std::vector<MP_ENVELOPE_SEGMENT> segments;
        // automation is this function's own copy, so moving the segments here leaves RenderOne's
        // list with the times the user gave, which WarnAboutRender reads.
        for (ParamAutomation& a : automation) {
            a.segment = FrameExactSegment(a.segment, rate);
            segments.push_back(a.segment);
        }
        // The cuts come from the moved segments, and they must be in the schedule before the
        // render runs from it.
        if (FAILED(schedule->AddCutFrames(SegmentCutFrames(segments, rate)))) RunError("out of memory");
    }
    if (FAILED(ApplyParameters(plugin, {}, automation, &error))) RunError(error);
    return prepared;
}

// Every output, open under its temporary name (or in place) before the
// render: a folder that cannot be written is found now, not after minutes
// of rendering.
struct OutputFiles {
    std::vector<std::unique_ptr<CFileOutput>> files; // one per output pin
    // Entry i feeds files[i]. RenderOne later wraps entry 0 when the output is to be analysed.
    std::vector<AudioConsumer> consumers;
    // Created only when the request names them. CommitSideOutputs tests the same names, so one
    // that wasn't created isn't committed.
    CAtomicFile state, json, plot;
};

void OpenOutputs(const RenderRequest& r, const std::vector<std::string>& outPaths, const CFileInput& input,
                 const AudioOutputFormat& format, OutputFiles* out)
{
    // Looked for before any output is opened, so a missing converter is found without a file
    // having been started.
    if (!r.plot.empty() && WantsPng(r) && FindSvgConverter().empty())
        RunError("a PNG plot needs rsvg-convert (Debian package librsvg2-bin); write an .svg plot instead");
    std::string error;
    for (const std::string& path : outPaths) {
        auto file = std::make_unique<CFileOutput>();
        if (FAILED(file->Open(path, input.Channels(), input.Rate(), format, &error))) RunError(error);
        // Taken before the pointer is moved into files, since file is null after that.
        out->consumers.push_back(file->Consumer());
        out->files.push_back(std::move(file));
    }
    FileError why;
    for (auto [file, path] :
         {std::pair{&out->state, &r.saveState}, std::pair{&out->json, &r.reportJson}, std::pair{&out->plot, &r.plot}})
        if (!path->empty() && FAILED(file->Create(*path, &why))) RunError(why.message);
}

// Commits pin by pin and stops at the first failure, so files of earlier pins are already in place
// when a later one fails.
void CommitAudio(const OutputFiles& outputs)
{
    std::string error;
    for (const std::unique_ptr<CFileOutput>& file : outputs.files)
        if (FAILED(file->Commit(&error))) RunError(error);
}

// The state, the JSON report and the plot, once the audio is in place.
void CommitSideOutputs(const RenderRequest& r, const Prepared& prepared, CGateTimeline* timeline,
                       const GateReportSubject& subject, const std::vector<PlotNote>& notes, OutputFiles* out)
{
    if (!r.saveState.empty()) Commit(out->state, std::string(prepared.state.begin(), prepared.state.end()));
    // timeline is null when no analysis was asked for, but a named JSON file or plot switches the
    // analysis on in RenderOne, so it is set where it is used here and below.
    if (!r.reportJson.empty()) Commit(out->json, GateReportJson(*timeline, subject));
    if (r.plot.empty()) return;
    const std::string svg =
        GatePlotSvg(*timeline, PlotSubject{subject.input, subject.output, subject.sampleRate, notes});
    if (!WantsPng(r)) {
        Commit(out->plot, svg);
        return;
    }
    std::string error;
    FileError why;
    // The converter writes straight to the plot file's descriptor, so no Write is needed and only
    // the commit remains.
    if (FAILED(ConvertSvgToPng(svg, out->plot.Fd(), &error))) RunError(error);
    if (FAILED(out->plot.Commit(&why))) RunError(why.message);
}

// What the user should know, though nothing failed.
void WarnAboutRender(const RenderRequest& r, const Job& job, const CFileInput& input, const CMidiSchedule& schedule,
                     const std::vector<ParamAutomation>& automation, const std::vector<std::string>& neverReleased,
                     const RenderStats& stats, const OutputFiles& outputs, AudioSampleFormat sample)
{
    const DWORD rate = input.Rate();
    if (input.AnnouncedFrames() > input.FramesRead())
        Warn(Named(job.input) + " is shorter than its header says: " + std::to_string(input.AnnouncedFrames()) +
             " frames announced, " + std::to_string(input.FramesRead()) + " read; rendered what is there");
    // Affects the wording alone: a file without notes reads differently from a choice of channels
    // or tracks that left none.
    const bool selected = r.selection.channels != 0 || !r.selection.tracks.empty();
    if (schedule.NoteCount() == 0)
        Warn(Named(job.midi) + " has no note" + (selected ? " on the channels and tracks chosen" : "") +
             ": the gate never opens");
    if (!neverReleased.empty()) {
        std::string list;
        // Names at most six notes and counts the others: nine held notes give six names and "and 3
        // more".
        for (size_t i = 0; i < neverReleased.size() && i < 6; ++i) list += (i ? ", " : "") + neverReleased[i];
        if (neverReleased.size() > 6) list += " and " + std::to_string(neverReleased.size() - 6) + " more";
        Warn(Named(job.midi) + " ends with " + std::to_string(neverReleased.size()) + " note" +
             (neverReleased.size() == 1 ? "" : "s") + " still held (" + list + "): the gate stays open " +
             (r.noteMode == NoteMode::Timed ? "to the end of the MIDI file" : "to the end"));
    }
    // Entry i of automation was parsed from r.automations[i], so the warning can quote the user's
    // own text.
    for (size_t i = 0; i < automation.size(); ++i) {
        const MP_ENVELOPE_SEGMENT& s = automation[i].segment;
        // An envelope that ends exactly with the input is fine. For 44100 frames at 44100, one
        // from 0.5 s to 2 s is said to end after the input, and one from 1 s to 2 s to start after
        // it.
        if (FrameOfTime(s.rtEnd, rate) <= stats.frames) continue;
        const bool never = FrameOfTime(s.rtStart, rate) >= stats.frames;
        Warn("--automate " + r.automations[i] + (never ? " starts after" : " ends after") + " the input does (" +
             Time(stats.frames, rate) + ")" + (never ? ": it is not heard" : ": its end is not heard"));
    }
    for (const std::unique_ptr<CFileOutput>& file : outputs.files) {
        // Counted per file, because each output pin carries its own samples and may clip when the
        // others don't.
        if (file->ClippedSamples() == 0) continue;
        char peak[32];
        std::snprintf(peak, sizeof peak, "%.3f", static_cast<double>(file->ClippedPeak()));
        Warn((file->Path() == "-" ? std::string("standard output") : file->Path()) + ": " +
             std::to_string(file->ClippedSamples()) + " sample" + (file->ClippedSamples() == 1 ? "" : "s") +
             " beyond +-1 clipped by the " + AudioSampleFormatName(sample) + " encoding (peak " + peak +
             "); float keeps them");
    }
}

// Takes one job from names to summary with a plug-in, input and outputs of its own, so nothing set
// for one input carries over to the next in a batch. Failures are thrown to Render.
Outcome RenderOne(const RenderRequest& r, const Job& job)
{
    AudioOutputFormat format;
    format.type = OutputTypeFor(r, job.output);
    // A format the user chose wins; otherwise the file type decides.
    format.sample = r.hasFormat ? r.sample : DefaultSampleFormat(format.type);
    std::vector<std::string> outPaths;
    // The path for pin i is derived from the job's one output name, so several pins still need
    // only one -o.
    for (int i = 0; i < r.settings.outputs; ++i) outPaths.push_back(OutputPathFor(job.output, i));
    // Needs nothing but names, so a clash is found before the plug-in or an input is opened.
    CheckWritesDistinct(r, job, outPaths);

    std::unique_ptr<CPlugin> plugin = OpenPlugin(r.module);
    const CParamCatalog catalog = CatalogOf(*plugin);
    // Parsed only after the plug-in is open, because names and ranges come from its own catalog.
    const std::vector<ParamSetting> values = ParseSettings(catalog, r.sets);
    const std::vector<ParamAutomation> automation = ParseAutomations(catalog, r.automations);

    CFileInput input;
    CMidiFile midi;
    CMidiSchedule schedule;
    ReadInputs(r, job, format, &input, &midi, &schedule);
    // Follows ReadInputs because it may add cut frames to the finished schedule, and precedes
    // OpenOutputs so that a bad state or value creates no file.
    const Prepared prepared = PreparePlugin(r, *plugin, catalog, values, automation, input.Rate(), &schedule);
    OutputFiles outputs;
    OpenOutputs(r, outPaths, input, format, &outputs);

    // The report and the plot read the output beside the input it came from.
    const bool analyse = r.report || !r.reportJson.empty() || !r.plot.empty();
    // Declared outside the if, since the render, the reports and the wrapped consumer use them
    // after that block ends. Both stay empty when no analysis is wanted.
    std::optional<CGateTimeline> timeline;
    std::optional<CTappedInput> tapped;
    IPlayerInput* source = &input;
    if (analyse) {
        timeline.emplace(input.Channels(), prepared.passive, prepared.active);
        tapped.emplace(input, *timeline);
        source = &*tapped;
        // A copy of the plain file consumer. The lambda must call this copy, because calling
        // outputs.consumers[0] would come back to itself.
        AudioConsumer toFile = outputs.consumers[0];
        CGateTimeline* reading = &*timeline;
        outputs.consumers[0] = [toFile, reading](const float* samples, size_t frames, std::string* why) {
            // The timeline sees each block before the file does, and an error from it keeps the
            // block from being written. Only the first pin is analysed.
            const HRESULT hr = reading->Output(samples, frames, why);
            return FAILED(hr) ? hr : toFile(samples, frames, why);
        };
    }

    Progress progress(input.Rate());
    RenderStats stats;
    std::string error;
    const HRESULT hr = RenderThroughPlugin(
        *plugin, schedule, r.settings, *source, outputs.consumers,
        [&progress](LONGLONG done, LONGLONG total) { progress.Update(done, total); }, &stats, &error);
    // Wipes the bar before an error or the summary is printed on the same terminal.
    progress.Finish();
    if (FAILED(hr)) RunError(error);
    CommitAudio(outputs);
    // Measured after the commits, so the time shown includes putting the audio files in place.
    const double elapsed = progress.ElapsedSeconds();

    const DWORD rate = input.Rate();
    std::vector<std::string> neverReleased;
    // Run even without a plot, because the warnings need neverReleased.
    const std::vector<PlotNote> notes = HeldNotes(midi, schedule, r.selection, &neverReleased);
    const GateReportSubject subject{Named(job.input), outPaths[0] == "-" ? "standard output" : outPaths[0], rate};
    // The timeline is closed before the reports and the plot read it.
    if (timeline) timeline->Finish();
    CommitSideOutputs(r, prepared, timeline ? &*timeline : nullptr, subject, notes, &outputs);
    WarnAboutRender(r, job, input, schedule, automation, neverReleased, stats, outputs, format.sample);

    // With the audio on standard output, the words go to standard error.
    FILE* words = job.output == CAtomicFile::kStandardStream ? stderr : stdout;
    std::string targets;
    for (const std::string& path : outPaths) targets += (targets.empty() ? "" : ", ") + path;
    std::fprintf(words, "%s\n", SummaryLine(stats, input.Channels(), rate, elapsed, targets).c_str());
    // r.report is one of the conditions for the analysis, so timeline holds a value here.
    if (r.report) std::fprintf(words, "%s", GateReportText(*timeline, subject).c_str());
    std::fflush(words);
    return Outcome{stats.frames, rate};
}

// DIR/NAME.ext for one input of a batch.
std::string FolderOutput(const RenderRequest& r, const std::string& input)
{
    if (input == kStdin) UsageError("standard input has no name to give its output in " + r.output);
    const size_t slash = input.rfind('/');
    const std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    // Cuts at the last dot of the bare name: "in/take.1.dat" with output "out" and type "wav"
    // gives "out/take.1.wav". A name such as ".take" keeps its dot and is used whole.
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    std::string ext = r.type;
    std::string own;
    // Without a chosen type the input's own ending is kept, in the case it was written, if it
    // names a known audio type; otherwise the output is a wav.
    if (ext.empty()) ext = AudioFileTypeOfPath(name, &own) ? name.substr(dot + 1) : "wav";
    std::string folder = r.output;
    if (folder.back() != '/') folder += '/';
    return folder + stem + "." + ext;
}

} // namespace

int Render(const std::vector<std::string>& argv)
{
    RenderRequest r;
    // False means there is nothing to render, and the command ends as a success.
    if (!ReadRenderRequest(argv, &r)) return 0;
    SetQuiet(r.quiet);

    std::vector<Job> jobs;
    for (size_t i = 0; i < r.inputs.size(); ++i) {
        Job job;
        job.input = r.inputs[i];
        // One MIDI file serves all inputs; otherwise input i takes MIDI file i, so
        // ReadRenderRequest must have made the two counts agree.
        job.midi = r.midis.size() == 1 ? r.midis[0] : r.midis[i];
        job.output = r.toFolder ? FolderOutput(r, job.input) : r.output;
        jobs.push_back(job);
    }
    // A single job runs without the catch below, so its failure reaches the caller unchanged and
    // no batch summary is printed.
    if (jobs.size() == 1) {
        RenderOne(r, jobs[0]);
        return 0;
    }
    // CheckWritesDistinct looks within one job, so clashes between jobs are found here before the
    // first is rendered. "a/x.wav" and "b/x.wav" sent to one folder would both become x.wav.
    for (size_t i = 0; i < jobs.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (jobs[i].output == jobs[j].output)
                UsageError(jobs[i].input + " and " + jobs[j].input + " would both be written to " + jobs[i].output);

    // Each file on its own: one that fails does not keep the others.
    const auto started = std::chrono::steady_clock::now();
    size_t failed = 0;
    double seconds = 0;
    for (const Job& job : jobs) {
        try {
            const Outcome done = RenderOne(r, job);
            // Added only when RenderOne returns, so failed files don't count. A rate of 0 adds
            // nothing.
            seconds += done.rate ? static_cast<double>(done.frames) / done.rate : 0;
        } catch (const Failure& f) {
            ++failed;
            std::fprintf(stderr, "nodrix render: %s: %s\n", job.input.c_str(), f.what());
        }
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("rendered %zu of %zu files (%s of audio) in %.3f s%s\n", jobs.size() - failed, jobs.size(),
                Duration(seconds).c_str(), elapsed, failed ? (", " + std::to_string(failed) + " failed").c_str() : "");
    // One failed file is enough to fail the whole command, even though the others were rendered.
    return failed ? kExitFailed : 0;
}

} // namespace cli
