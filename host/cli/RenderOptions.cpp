// Reading nodrix render's command line.
#include "host/cli/RenderOptions.h"

#include "host/cli/Cli.h"
#include "host/files/AtomicFile.h"
#include "host/player/Text.h"

#include <sys/stat.h>

#include <cstdio>

namespace cli {

namespace {

// Turns the render command's arguments into a RenderRequest and refuses combinations that cannot
// work. ReadRenderRequest parses against this table, then checks names, counts, the output's kind,
// its encoding and the settings, in an order where later checks use earlier results. It fills a
// local request and hands it over only at the end; a refusal leaves through UsageError, which
// throws, so code after such a call relies on the check having passed. Files are not opened here,
// only looked up with stat. In the table, the options read with Values have true in the last
// column, and those only asked for with Has have false in the third.
const std::vector<OptionSpec> kOptions = {
    {"midi", 'm', true, true},
    {"output", 'o', true, false},
    {"type", 0, true, false},
    {"format", 0, true, false},
    {"set", 0, true, true},
    {"automate", 0, true, true},
    {"load-state", 0, true, false},
    {"save-state", 0, true, false},
    {"buffer", 0, true, false},
    {"outputs", 0, true, false},
    {"module", 0, true, false},
    {"timed-notes", 0, false, false},
    {"sample-accurate", 0, false, false},
    {"host-timing", 0, false, false},
    {"channel", 0, true, false},
    {"track", 0, true, false},
    {"report", 0, false, false},
    {"report-json", 0, true, false},
    {"plot", 0, true, false},
    {"quiet", 'q', false, false},
};

void Help()
{
    // The arguments must stay in the order of the placeholders: two texts, two integers, two
    // texts. The limits are cast to int to match %d. The 23 given to Wrapped is the column where
    // the descriptions start in the literal text, so a change of that layout must change it too.
    std::printf(
        "usage: nodrix render IN... -m MIDI.mid -o OUT [options]\n\n"
        "Renders the audio file IN through the gate plug-in, driven by the notes of a\n"
        "Standard MIDI File the way a sequencer drives a soft synth, and writes OUT.\n\n"
        "  IN                   any file libsndfile reads (WAV, FLAC, AIFF, Ogg, MP3\n"
        "                       ...), mono or stereo, any rate; - reads standard input\n"
        "                       (a type that streams: WAV, AU, FLAC, Ogg ...)\n"
        "  -m, --midi FILE      the notes (- reads standard input); host time runs on the\n"
        "                       file's ticks and tempo map. Repeat -m to give each IN its\n"
        "                       own, in order\n"
        "  -o, --output OUT     the result; its type follows the extension. A file is\n"
        "                       written under a hidden temporary name and renamed when\n"
        "                       complete (an existing one keeps its mode; a link is\n"
        "                       written through); a device or FIFO is written in place.\n"
        "                       - writes standard output (wav, au, ogg or opus; a FIFO\n"
        "                       takes the same): a WAV stream carries 0xFFFFFFFF as its\n"
        "                       sizes, which readers take as \"until the end\". With a\n"
        "                       folder (DIR/) each IN goes to DIR/NAME.ext: the input's\n"
        "                       own name and type, or NAME.wav\n"
        "%s"
        "  --format F           the encoding, one the type can hold: float, double, pcm8,\n"
        "                       pcm16, pcm24, pcm32, vorbis, opus, mp3. Default float;\n"
        "                       pcm24 for flac, vorbis for ogg, opus and mp3 for theirs\n"
        "%s"
        "  --automate NAME:START-END:FROM-TO[:CURVE]\n"
        "                       an automation envelope segment: times in seconds, values\n"
        "                       as for --set, CURVE jump, linear, square, invsquare or\n"
        "                       sine. Linear by default; Passive and Active jump (modes\n"
        "                       step: a sweep would pass every mode between). A jump\n"
        "                       holds FROM from START and gives TO from END on\n"
        "  --channel N[,M...]   only MIDI events of these channels (1 to 16) reach the\n"
        "                       plug-in (--channel 10: the drums)\n"
        "  --track N[,M...]     only events of these tracks (1 is the file's first)\n"
        "  --timed-notes        send each note with its length, not a note on and off\n"
        "  --host-timing        time events as a host's buffers do: each acts from the\n"
        "                       start of the buffer, or of the plug-in's sub-block, that\n"
        "                       holds it. Without it every event and every automation\n"
        "                       segment's start and end lands on its own frame\n"
        "  --sample-accurate    that default, for older command lines\n"
        "  --buffer FRAMES      frames per buffer, 1 to %d (default 1024)\n"
        "  --outputs N          use N output pins (1 to %d): OUT, then OUT with .2, .3\n"
        "                       ... before the extension; the pins after the first carry\n"
        "                       silence\n"
        "  --load-state FILE    load parameter values saved by --save-state (before\n"
        "                       --set)\n"
        "  --save-state FILE    save the parameter values in force when rendering starts\n"
        "  --report             print the gate's timeline, read from the output: where\n"
        "                       it opens and closes and the modes heard, in seconds and\n"
        "                       frames\n"
        "  --report-json FILE   the same timeline as JSON, for scripts\n"
        "  --plot FILE          a picture of the render, FILE.svg or FILE.png: input\n"
        "                       and output waveforms, notes held, the fade and the modes\n"
        "                       heard\n"
        "  -q, --quiet          no warnings (exit status and errors stay)\n"
        "%s\n"
        "Every output is checked before rendering starts and all are written or none.\n"
        "Warnings (to standard error): no note to open the gate, notes never released,\n"
        "automation past the end of the input, samples clipped by an integer or lossy\n"
        "encoding, an input shorter than its header announces. A progress bar shows on\n"
        "a terminal for renders over a second; a summary line ends each file, and a\n"
        "total ends several. Ctrl-C or SIGTERM removes the unfinished output.\n"
        "Exit status: 0 done, 1 the run failed (a file could not be read or written, the\n"
        "plug-in failed; with several inputs: any of them), 2 bad usage, 130 or 143\n"
        "stopped by SIGINT or SIGTERM.\n\n%s",
        Wrapped("  --type T             the file type, whatever the extension says: " + AudioFileTypeNames(), 23)
            .c_str(),
        SetHelp().c_str(), static_cast<int>(RenderSettings::kMaxBufferFrames), RenderSettings::kMaxOutputs,
        ModuleHelp().c_str(), RegistryHelp().c_str());
}

// "10" or "1,2,9" with every number in [1, max].
std::vector<int> NumberList(const std::string& option, const std::string& text, int max)
{
    // Walks from comma to comma: "1,2,9" finds commas at 1 and 3, then none, and yields 1, 2, 9.
    // Order and duplicates are kept. An empty item, as in "1,,2", is not skipped but goes to
    // ParseInteger like the others.
    std::vector<int> numbers;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        long long v = 0;
        if (!ParseInteger(item, 1, max, &v))
            UsageError("--" + option + " takes numbers from 1 to " + std::to_string(max) +
                       ", separated by commas, not '" + text + "'");
        // The cast cannot lose anything, since the value lies between 1 and max, itself an int.
        numbers.push_back(static_cast<int>(v));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return numbers;
}

bool EndsWithSlash(const std::string& path)
{
    // The empty test comes first because back() on an empty string is undefined.
    return !path.empty() && path.back() == '/';
}

bool IsFolder(const std::string& path)
{
    // stat follows links, so a link to a folder counts as a folder; a path that cannot be looked
    // up does not.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ExistingStream(const std::string& path)
{
    // True only for something that exists and is neither a regular file nor a folder, such as a
    // device or FIFO. A path still to be created gives false and so needs a telling extension or
    // --type.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

std::string Lower(const std::string& text)
{
    return LowerAscii(text);
}

} // namespace

std::string OutputTypeFor(const RenderRequest& request, const std::string& path)
{
    // An explicit --type wins before the extension is looked at, so OUT.flac with --type wav is a
    // WAV file.
    if (!request.type.empty()) return request.type;
    std::string type;
    if (AudioFileTypeOfPath(path, &type)) return type;
    if (path == CAtomicFile::kStandardStream || ExistingStream(path)) return "wav";
    // Nothing is returned after this call: the function depends on UsageError never coming back.
    UsageError("cannot tell the file type of " + path + " from its extension; name it ." +
               "wav, .flac ... or give --type (" + AudioFileTypeNames() + ")");
}

bool ReadRenderRequest(const std::vector<std::string>& argv, RenderRequest* out)
{
    const Args args(argv, kOptions);
    // Asked before the required options are checked, so that --help works alone. The caller's
    // request stays untouched and false tells it not to render.
    if (args.Help()) {
        Help();
        return false;
    }
    RenderRequest r;
    r.inputs = args.Positional();
    if (r.inputs.empty()) UsageError("no input file given");
    if (!args.Has("midi")) UsageError("no MIDI file given (-m MIDI.mid)");
    if (!args.Has("output")) UsageError("no output file given (-o OUT)");
    r.midis = args.Values("midi");
    r.output = args.Value("output");
    for (const std::string& p : r.inputs)
        if (p.empty()) UsageError("a file name is empty");
    for (const std::string& p : r.midis)
        if (p.empty()) UsageError("a file name is empty");
    if (r.output.empty()) UsageError("a file name is empty");
    // With three inputs, one or three MIDI files pass and two are refused, since there would be no
    // telling which input shares.
    if (r.midis.size() != 1 && r.midis.size() != r.inputs.size())
        UsageError("give one MIDI file for all inputs or one for each: " + std::to_string(r.inputs.size()) +
                   " inputs, " + std::to_string(r.midis.size()) + " MIDI files");
    // Each comparison adds 0 or 1, so "render - -m -" counts 2 and is refused. A single MIDI file
    // shared by several inputs counts once.
    size_t fromStdin = 0;
    for (const std::string& p : r.inputs) fromStdin += p == "-";
    for (const std::string& p : r.midis) fromStdin += p == "-";
    if (fromStdin > 1) UsageError("standard input (-) can be read only once");

    // A trailing slash marks a folder even if none exists, which lets the check below name the
    // missing folder instead of treating the path as a file. "-" stays standard output even beside
    // a folder of that name.
    r.toFolder = EndsWithSlash(r.output) || (r.output != "-" && IsFolder(r.output));
    if (r.inputs.size() > 1 && !r.toFolder) UsageError("several inputs need a folder for -o (DIR/), not " + r.output);
    if (r.toFolder && !IsFolder(r.output)) UsageError("the output folder " + r.output + " does not exist");
    // Both options hold a single path, which several inputs would have to share.
    if (r.inputs.size() > 1 && (args.Has("plot") || args.Has("report-json")))
        UsageError("--plot and --report-json take one input; render the files one at a time");

    FileError why;
    // Must run before OutputTypeFor is called below, which reads r.type.
    if (args.Has("type") && FAILED(ParseAudioFileType(args.Value("type"), &r.type, &why))) UsageError(why.message);
    // hasFormat is needed because r.sample starts as Float32 and cannot show by itself whether
    // --format was given; without it the default depends on the file type.
    if (args.Has("format")) {
        if (FAILED(ParseAudioSampleFormat(args.Value("format"), &r.sample, &why))) UsageError(why.message);
        r.hasFormat = true;
    }
    // For a folder there is no single output path to judge yet, so this check is skipped.
    if (!r.toFolder) {
        // The type and encoding of the one output, judged now.
        AudioOutputFormat format;
        format.type = OutputTypeFor(r, r.output);
        format.sample = r.hasFormat ? r.sample : DefaultSampleFormat(format.type);
        // The input has not been opened, so its channel count is unknown: the format is refused
        // only if it fits neither stereo nor mono. The second try passes nullptr so that the
        // message shown stays the one from the stereo try.
        if (FAILED(CheckAudioOutputFormat(format, 2, 48000, &why)) &&
            FAILED(CheckAudioOutputFormat(format, 1, 48000, nullptr)))
            UsageError(why.message);
    }

    r.settings.bufferFrames = static_cast<LONG>(args.Integer("buffer", 1, RenderSettings::kMaxBufferFrames, 1024));
    r.settings.outputs = static_cast<int>(args.Integer("outputs", 1, RenderSettings::kMaxOutputs, 1));
    // The further outputs get .2, .3 and so on inserted into OUT's name, and "-" has no name to
    // extend.
    if (r.settings.outputs > 1 && r.output == "-") UsageError("--outputs above 1 needs a file name for -o, not -");
    if (args.Has("host-timing") && args.Has("sample-accurate"))
        UsageError("--host-timing and --sample-accurate contradict each other");
    // --sample-accurate only restates the default, so it matters solely for the conflict check
    // above.
    r.settings.sampleAccurate = !args.Has("host-timing");
    r.noteMode = args.Has("timed-notes") ? NoteMode::Timed : NoteMode::Held;
    // Channel N sets bit N-1: "1,10" gives 0x001 | 0x200 = 0x201, and 16 gives 0x8000, the top bit
    // of 16. A repeated channel changes nothing.
    if (args.Has("channel"))
        for (int c : NumberList("channel", args.Value("channel"), 16)) r.selection.channels |= uint16_t(1u << (c - 1));
    if (args.Has("track")) {
        // Kept twice: r.tracks as typed, counted from 1, and the selection counted from 0. The
        // limit of 65535 makes the largest index 65534, which fits a WORD.
        r.tracks = NumberList("track", args.Value("track"), 65535);
        for (int t : r.tracks) r.selection.tracks.push_back(static_cast<WORD>(t - 1));
    }
    // Kept as text; the assignments and envelope segments are not parsed here.
    r.sets = args.Values("set");
    r.automations = args.Values("automate");
    r.loadState = args.Value("load-state");
    r.saveState = args.Value("save-state");
    r.module = args.Value("module");
    r.report = args.Has("report");
    r.reportJson = args.Value("report-json");
    r.plot = args.Value("plot");
    if (args.Has("plot")) {
        // Lowered only for the comparison, so PLOT.SVG passes and r.plot keeps its spelling. The
        // length test keeps size() - 4 from wrapping below zero and refuses a bare ".svg".
        const std::string lower = Lower(r.plot);
        const bool svg = lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".svg") == 0;
        const bool png = lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".png") == 0;
        if (!svg && !png) UsageError("--plot writes FILE.svg or FILE.png, not " + r.plot);
    }
    // Has tells an option given with an empty value from one left out, which is fine.
    for (const char* name : {"load-state", "save-state", "report-json", "plot", "module"})
        if (args.Has(name) && args.Value(name).empty()) UsageError("a file name is empty");
    r.quiet = args.Has("quiet");
    *out = std::move(r);
    return true;
}

} // namespace cli
