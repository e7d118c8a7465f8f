// Speed of `nodrix render` on a ten-minute stereo file, beside
// `sox IN OUT remix 2 1` (a plain channel swap) on the same file in the same
// run; and the same render driven by songs of 1,000, 4,000 and 16,000 notes,
// sent as note ons and offs and as timed notes. Both are run as programs, the whole process timed from start to
// exit, and reported as a multiple of real time; the best of several runs
// of each keeps the figure steady on a busy machine.
//
// The files go to $NODRIX_BENCH_DIR, else the temporary folder. nodrix
// flushes its output to disk before naming it and sox does not, so on a
// disk the comparison includes that flush; on tmpfs (NODRIX_BENCH_DIR=
// /dev/shm/...) it compares the work alone. Run on a release build.
#include "host/files/AudioFile.h"
#include "host/files/MidiFileWriter.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <numbers>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr DWORD kRate = 44100;
constexpr double kSeconds = 600.0;

struct Setup {
    fs::path dir;
    std::string input, midi, output, soxOutput, registry, nodrix, sox;
    bool ready = false;
};

Setup& TheSetup()
{
    static Setup s;
    return s;
}

std::string FindOnPath(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string all = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= all.size()) {
        const size_t end = all.find(':', start);
        const std::string folder = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const fs::path candidate = fs::path(folder.empty() ? "." : folder) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

// Runs a program with these arguments (no shell), its output discarded.
// The wall time in seconds, or a negative number when it failed.
double RunTimed(const std::vector<std::string>& argv, const std::string& registry)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("NODRIX_REGISTRY=", 0) != 0) env.push_back(*e);
    env.push_back("NODRIX_REGISTRY=" + registry);
    std::vector<char*> envp, argp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    for (std::string& s : args) argp.push_back(s.data());
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = -1;
    const bool spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) == 0;
    if (spawned) waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return spawned && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1.0;
}

bool Prepare(std::string* why)
{
    Setup& s = TheSetup();
    if (s.ready) return true;
    std::error_code ec;
    const fs::path build = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
    s.nodrix = (build / "host" / "nodrix").string();
    if (access(s.nodrix.c_str(), X_OK) != 0) {
        *why = "nodrix is not built at " + s.nodrix;
        return false;
    }
    s.sox = FindOnPath("sox");
    const char* base = std::getenv("NODRIX_BENCH_DIR");
    s.dir = base ? fs::path(base) : fs::temp_directory_path() / "nodrix-bench-render";
    fs::create_directories(s.dir, ec);
    s.input = (s.dir / "ten-minutes.wav").string();
    s.midi = (s.dir / "notes.mid").string();
    s.output = (s.dir / "nodrix-out.wav").string();
    s.soxOutput = (s.dir / "sox-out.wav").string();
    s.registry = (s.dir / "registry.reg").string();

    // Ten minutes of two sines, written block by block.
    if (!fs::exists(s.input)) {
        CAudioWriter writer;
        FileError error;
        if (FAILED(writer.Open(s.input, 2, kRate, AudioSampleFormat::Float32, &error))) {
            *why = error.message;
            return false;
        }
        std::vector<float> block(2 * kRate);
        const size_t total = static_cast<size_t>(kSeconds * kRate);
        for (size_t done = 0; done < total; done += kRate) {
            for (size_t i = 0; i < kRate; ++i) {
                const double t = static_cast<double>(done + i) / kRate;
                block[2 * i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440.0 * t));
                block[2 * i + 1] = static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * 660.0 * t));
            }
            if (FAILED(writer.Write(block.data(), kRate, &error))) {
                *why = error.message;
                return false;
            }
        }
        if (FAILED(writer.Commit(&error))) {
            *why = error.message;
            return false;
        }
    }
    // A half-second note every second: the gate opens and closes 600 times.
    std::vector<MidiEvent> events;
    for (LONGLONG second = 0; second < static_cast<LONGLONG>(kSeconds); ++second) {
        events.push_back(MakeMidiEvent(second * 960 + 100, 0x90, 60, 100));
        events.push_back(MakeMidiEvent(second * 960 + 580, 0x80, 60, 64));
    }
    FileError error;
    if (FAILED(WriteMidiFile(s.midi, events, MidiWriteOptions{}, &error))) {
        *why = error.message;
        return false;
    }
    // Registered once, so that the timed runs find the plug-in as a host does.
    if (RunTimed({s.nodrix, "register"}, s.registry) < 0) {
        *why = "nodrix register failed";
        return false;
    }
    s.ready = true;
    return true;
}

std::map<std::string, double> best;

void Measure(benchmark::State& state, const std::string& name, const std::vector<std::string>& argv)
{
    double total = 0;
    for (auto _ : state) {
        const double seconds = RunTimed(argv, TheSetup().registry);
        if (seconds < 0) {
            state.SkipWithError((name + " failed").c_str());
            return;
        }
        state.SetIterationTime(seconds);
        total += seconds;
        if (best.count(name) == 0 || seconds < best[name]) best[name] = seconds;
    }
    // Audio seconds per second of wall time.
    if (total > 0) state.counters["x_real_time"] = kSeconds * static_cast<double>(state.iterations()) / total;
}

// The prepared setup, or null with the benchmark skipped and told why.
const Setup* Ready(benchmark::State& state)
{
    std::string why;
    if (Prepare(&why)) return &TheSetup();
    state.SkipWithError(why.c_str());
    return nullptr;
}

void BM_NodrixRender(benchmark::State& state)
{
    const Setup* ready = Ready(state);
    if (!ready) return;
    const Setup& s = *ready;
    Measure(state, "nodrix render", {s.nodrix, "render", s.input, "-m", s.midi, "-o", s.output});
}

void BM_SoxRemix(benchmark::State& state)
{
    const Setup* ready = Ready(state);
    if (!ready) return;
    const Setup& s = *ready;
    if (s.sox.empty()) {
        state.SkipWithError("sox is not installed (apt-get install -y sox)");
        return;
    }
    Measure(state, "sox remix 2 1", {s.sox, s.input, s.soxOutput, "remix", "2", "1"});
}

// A song of `count` notes spread evenly over the ten minutes, each 150 ms
// long on a key of its own among its neighbours (so a few sound at once),
// written once per count.
std::string NotesFile(int count)
{
    const Setup& s = TheSetup();
    std::string path = (s.dir / ("notes-" + std::to_string(count) + ".mid")).string();
    if (fs::exists(path)) return path;
    std::vector<MidiEvent> events;
    const LONGLONG songTicks = static_cast<LONGLONG>(kSeconds) * 960; // 960 ticks a second at 120 bpm
    for (int i = 0; i < count; ++i) {
        const LONGLONG on = songTicks * i / count;
        const BYTE key = BYTE(48 + i % 36);
        events.push_back(MakeMidiEvent(on, 0x90, key, 100));
        events.push_back(MakeMidiEvent(on + 144, 0x80, key, 64));
    }
    FileError error;
    if (FAILED(WriteMidiFile(path, events, MidiWriteOptions{}, &error))) return {};
    return path;
}

// The same song sent as note ons and offs, and as timed notes: the cost of
// a timed note must not depend on how many were played before it, so the
// two take about as long at every count.
void BM_NotesRender(benchmark::State& state)
{
    const Setup* ready = Ready(state);
    if (!ready) return;
    const Setup& s = *ready;
    const int count = int(state.range(0));
    const bool timed = state.range(1) != 0;
    const std::string midi = NotesFile(count);
    if (midi.empty()) {
        state.SkipWithError("the notes file cannot be written");
        return;
    }
    std::vector<std::string> argv{s.nodrix, "render", s.input, "-m", midi, "-o", s.output};
    if (timed) argv.push_back("--timed-notes");
    Measure(state, std::to_string(count) + (timed ? " timed" : " on/off"), argv);
}

// Best of nine runs each (three repetitions of three).
BENCHMARK(BM_NodrixRender)->UseManualTime()->Iterations(3)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoxRemix)->UseManualTime()->Iterations(3)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotesRender)
    ->ArgsProduct({{1000, 4000, 16000}, {0, 1}})
    ->ArgNames({"notes", "timed"})
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const Setup& s = TheSetup();
    if (!s.ready) return 0;
    std::printf("\nten minutes of stereo float at %u Hz in %s\n", kRate, s.dir.c_str());
    for (const auto& [name, seconds] : best)
        std::printf("  %-14s best %.3f s = %.0fx real time\n", name.c_str(), seconds, kSeconds / seconds);
    if (best.count("nodrix render") && best.count("sox remix 2 1"))
        std::printf("  nodrix render is %.2fx the speed of sox remix 2 1\n",
                    best["sox remix 2 1"] / best["nodrix render"]);
    for (int count : {1000, 4000, 16000}) {
        const std::string held = std::to_string(count) + " on/off", timed = std::to_string(count) + " timed";
        if (best.count(held) && best.count(timed))
            std::printf("  %5d notes: timed %.3f s, on/off %.3f s: timed notes take %.2fx as long\n", count,
                        best[timed], best[held], best[timed] / best[held]);
    }
    std::error_code ec;
    fs::remove(s.output, ec);
    fs::remove(s.soxOutput, ec);
    return 0;
}
