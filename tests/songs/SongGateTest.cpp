// Every song of a packaged MIDI music set (Debian's openttd-openmsx) rendered
// by nodrix with the default modes, once as held notes and once as timed
// notes, both cut where the events fall: the frames where the gate is open
// must follow the song's notes as worked out here from the file's note
// events alone, within the crossfade. The input is constant 1.0, so every
// output sample is the crossfade position itself. Skipped when the package
// is absent.
#include "host/files/MidiFile.h"
#include "tests/e2e/NodrixProgram.h"

#include <deque>
#include <map>
#include <thread>
#include <tuple>

namespace nodrixtest {
namespace {

const fs::path kSongFolder = "/usr/share/games/openttd/baseset/openmsx";
// Low, so that the whole set renders in moments; the crossfade is still 200 frames.
constexpr DWORD kSongRate = 8000;
// Frames from shut to fully open (exactly 1.0 at the 201st), and back.
constexpr LONGLONG kRamp = 201;
// Frames worked out here may differ from the host's by its rounding.
constexpr LONGLONG kSlack = 2;

// Frame of a tick at kSongRate: the tempo map summed exactly in microseconds
// times ticks per quarter, then truncated to a frame.
class TickFrames {
public:
    explicit TickFrames(const CMidiFile& file) : ppq(file.Ppq()), changes(file.TempoMap().Changes()) {}

    LONGLONG operator()(LONGLONG tick) const
    {
        __int128 microsTimesPpq = 0;
        for (size_t i = 0; i < changes.size(); ++i) {
            const LONGLONG from = changes[i].tick;
            if (i > 0 && tick <= from) break;
            const LONGLONG to = i + 1 < changes.size() ? std::min(tick, changes[i + 1].tick) : tick;
            microsTimesPpq += static_cast<__int128>(to - from) * changes[i].microsPerQuarter;
        }
        return static_cast<LONGLONG>(microsTimesPpq * kSongRate / (static_cast<__int128>(ppq) * 1000000));
    }

private:
    WORD ppq;
    std::vector<MidiTempo> changes;
};

// Where the gate should be open: ascending, disjoint [begin, end) frame runs.
using Runs = std::vector<std::pair<LONGLONG, LONGLONG>>;

// Held notes reach the instrument as key numbers. Per key a count of the
// notes sounding: a note on adds one, a note off closes the oldest earlier
// note of its key and so takes one away, and a note off with none sounding
// is ignored. The gate is open while any count is above 0; the events of
// one frame take effect together, from that frame.
Runs HeldRuns(const CMidiFile& file, const TickFrames& frameOf, LONGLONG frames)
{
    int counts[128] = {};
    int keysSounding = 0;
    std::vector<std::pair<LONGLONG, bool>> states; // the gate after each note event
    for (const MidiEvent& e : file.Events()) {
        if (e.IsNoteOn()) {
            if (counts[e.data1]++ == 0) ++keysSounding;
        } else if (e.IsNoteOff()) {
            if (counts[e.data1] > 0 && --counts[e.data1] == 0) --keysSounding;
        } else {
            continue;
        }
        states.emplace_back(frameOf(e.tick), keysSounding > 0);
    }
    Runs runs;
    bool open = false;
    for (size_t i = 0; i < states.size(); ++i) {
        const auto [frame, after] = states[i];
        if (i + 1 < states.size() && states[i + 1].first == frame) continue; // the frame's last event decides
        if (after == open) continue;
        if (after) runs.emplace_back(frame, frames);
        else runs.back().second = frame;
        open = after;
    }
    return runs;
}

// Timed notes: each note of the file with its length, a note off ending the
// oldest earlier note of its track, channel and key (one with none sounding
// is ignored, one never ended lasts to the end of the file). The gate is
// open over every note. The instrument converts a length in ticks as the
// host converts a time, from the start of the song, so under a tempo change
// a note lasts as long as its ticks would from the song's start.
Runs TimedRuns(const CMidiFile& file, const TickFrames& frameOf)
{
    std::map<std::tuple<WORD, BYTE, BYTE>, std::deque<size_t>> sounding;
    std::vector<std::pair<LONGLONG, LONGLONG>> notes; // start and end tick
    for (const MidiEvent& e : file.Events()) {
        const auto slot = std::make_tuple(e.track, e.Channel(), e.data1);
        if (e.IsNoteOn()) {
            sounding[slot].push_back(notes.size());
            notes.emplace_back(e.tick, file.LastTick());
        } else if (e.IsNoteOff() && !sounding[slot].empty()) {
            notes[sounding[slot].front()].second = e.tick;
            sounding[slot].pop_front();
        }
    }
    Runs spans;
    for (const auto& [start, end] : notes) {
        if (end <= start) continue; // no length: never heard
        const LONGLONG from = frameOf(start);
        spans.emplace_back(from, from + frameOf(end - start));
    }
    std::sort(spans.begin(), spans.end());
    Runs runs;
    for (const auto& s : spans) {
        if (s.second <= s.first) continue;
        if (!runs.empty() && s.first <= runs.back().second) runs.back().second = std::max(runs.back().second, s.second);
        else runs.push_back(s);
    }
    return runs;
}

// The output against the expected runs; the first disagreement, or "".
// Wherever the expectation has been the same for a whole crossfade (with the
// slack either side), the gate must be fully open or fully shut. Every open
// run must open the gate at least a little, and every gap between runs must
// close it at least a little.
std::string CompareGate(const std::vector<float>& out, const Runs& runs, LONGLONG frames)
{
    if (out.size() != size_t(frames) * 2) return "the output has " + std::to_string(out.size() / 2) + " frames";
    std::vector<LONGLONG> openBefore(size_t(frames) + 1, 0); // open frames before each frame
    std::vector<uint8_t> open(size_t(frames), 0);
    for (const auto& [a, b] : runs)
        for (LONGLONG f = a; f < std::min(b, frames); ++f) open[size_t(f)] = 1;
    for (LONGLONG f = 0; f < frames; ++f) openBefore[size_t(f) + 1] = openBefore[size_t(f)] + open[size_t(f)];
    auto at = [&](LONGLONG f) {
        return "frame " + std::to_string(f) + " (" + std::to_string(double(f) / kSongRate) + " s): ";
    };

    for (LONGLONG f = 0; f < frames; ++f) {
        // Before the first frame the gate is shut.
        const LONGLONG lo = f - kRamp - kSlack, hi = std::min(frames, f + kSlack + 1);
        const LONGLONG opened = openBefore[size_t(hi)] - openBefore[size_t(std::max<LONGLONG>(0, lo))];
        const float l = out[2 * size_t(f)], r = out[2 * size_t(f) + 1];
        if (lo >= 0 && opened == hi - lo && !(l == 1.0f && r == 1.0f))
            return at(f) + "the gate should be open, the output is " + std::to_string(l);
        if (opened == 0 && !(l == 0.0f && r == 0.0f))
            return at(f) + "the gate should be shut, the output is " + std::to_string(l);
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        const LONGLONG end = std::min(frames, runs[i].second + kSlack);
        float most = 0.0f;
        for (LONGLONG f = runs[i].first; f < end; ++f) most = std::max(most, out[2 * size_t(f)]);
        if (most == 0.0f) return at(runs[i].first) + "the gate never opens for the notes there";
        if (i + 1 == runs.size()) break;
        const LONGLONG gapEnd = std::min(frames, runs[i + 1].first + kSlack);
        float least = 1.0f;
        for (LONGLONG f = runs[i].second; f < gapEnd; ++f) least = std::min(least, out[2 * size_t(f)]);
        if (least == 1.0f) return at(runs[i].second) + "the gate never closes in the gap there";
    }
    return "";
}

class SongGate : public NodrixTest {
protected:
    // Renders every song, a few at a time; each failure as "song: what".
    std::vector<std::string> RenderEverySong(bool timed)
    {
        std::vector<fs::path> songs;
        for (const auto& entry : fs::directory_iterator(kSongFolder))
            if (entry.path().extension() == ".mid") songs.push_back(entry.path());
        std::sort(songs.begin(), songs.end());
        EXPECT_FALSE(songs.empty());

        std::vector<std::string> failures(songs.size());
        std::atomic<size_t> next{0};
        auto work = [&] {
            for (size_t i = next++; i < songs.size(); i = next++) {
                const std::string why = RenderSong(songs[i], timed);
                if (!why.empty()) failures[i] = songs[i].filename().string() + ": " + why;
            }
        };
        const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
        for (std::thread& t : pool) t.join();
        std::erase(failures, std::string());
        return failures;
    }

    std::string RenderSong(const fs::path& song, bool timed)
    {
        CMidiFile file;
        FileError error;
        if (FAILED(CMidiFile::Load(song.string(), &file, &error))) return error.message;
        const TickFrames frameOf(file);
        // A second after the song, so that the last release is heard out.
        const LONGLONG frames = frameOf(file.LastTick()) + kSongRate;
        const Runs runs = timed ? TimedRuns(file, frameOf) : HeldRuns(file, frameOf, frames);

        const std::string stem = song.stem().string() + (timed ? ".timed" : ".held");
        const std::string in = File(stem + ".in.wav"), out = File(stem + ".out.wav");
        AudioBuffer constant;
        constant.channels = 2;
        constant.sampleRate = kSongRate;
        constant.samples.assign(size_t(frames) * 2, 1.0f);
        if (FAILED(WriteAudioFile(in, constant, AudioSampleFormat::Float32, &error))) return error.message;
        constant.samples = {};

        std::vector<std::string> args{"render", in,         "-m",         song.string(),      "-o",
                                      out,      "--module", ModulePath(), "--sample-accurate"};
        if (timed) args.push_back("--timed-notes");
        const RunResult r = Run(args);
        fs::remove(in);
        if (r.code != 0) return "nodrix render failed: " + r.err;
        AudioBuffer rendered;
        const HRESULT read = ReadAudioFile(out, &rendered, &error);
        fs::remove(out);
        if (FAILED(read)) return error.message;
        return CompareGate(rendered.samples, runs, frames);
    }
};

TEST_F(SongGate, HeldNotesOpenTheGateWhereTheSongsNotesSound)
{
    if (!fs::is_directory(kSongFolder)) GTEST_SKIP() << kSongFolder << " is absent (apt-get install openttd-openmsx)";
    for (const std::string& failure : RenderEverySong(false)) ADD_FAILURE() << failure;
}

TEST_F(SongGate, TimedNotesOpenTheGateWhereTheSongsNotesSound)
{
    if (!fs::is_directory(kSongFolder)) GTEST_SKIP() << kSongFolder << " is absent (apt-get install openttd-openmsx)";
    for (const std::string& failure : RenderEverySong(true)) ADD_FAILURE() << failure;
}

} // namespace
} // namespace nodrixtest
