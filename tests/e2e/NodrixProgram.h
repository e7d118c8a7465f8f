// Running the nodrix program the way a user does, for the end-to-end tests:
// a scratch folder of its own, a registry file of its own (NODRIX_REGISTRY),
// generated WAV and MIDI inputs, and the gate's output worked out frame by
// frame from the plug-in's rules to compare the program's files with.
//
// The program is the nodrix built beside this test program
// (<build>/host/nodrix from <build>/tests/e2e/), or $NODRIX_PROGRAM.
#pragma once

#include "host/files/AudioFile.h"
#include "host/files/MidiFileWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace nodrixtest {

namespace fs = std::filesystem;

constexpr DWORD kRate = 44100;
constexpr WORD kPpq = 480; // at the default 120 bpm: 960 ticks a second, 45.9375 frames a tick
constexpr float kStep = std::bit_cast<float>(0x3BA3D70Au);

inline fs::path BuildFolder()
{
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path().parent_path();
}

inline std::string ProgramPath()
{
    if (const char* p = std::getenv("NODRIX_PROGRAM")) return p;
    return (BuildFolder() / "host" / "nodrix").string();
}

inline std::string ModulePath()
{
    return (BuildFolder() / "module" / "PqDxi2Nodrix.so").string();
}

struct RunResult {
    int code = -1;
    std::string out;
    std::string err;
};

inline std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Three stereo channel modes, as the plug-in computes them.
enum class Mode { Normal, Silence, Swap };

inline void ModeFrame(Mode m, float l, float r, float* outL, float* outR)
{
    switch (m) {
    case Mode::Normal:
        *outL = l;
        *outR = r;
        break;
    case Mode::Silence:
        *outL = 0.0f;
        *outR = 0.0f;
        break;
    case Mode::Swap:
        *outL = r;
        *outR = l;
        break;
    }
}

// The gate's output for stereo `in`: the crossfade moves one step a frame
// towards Active from `openAt` on and back towards Passive from `closeAt`
// on; the Active mode is `active` before `switchAt` and `activeLater` from
// it on. Written with the plug-in's own arithmetic, so equal means exact.
struct GatePlan {
    LONGLONG openAt = 0;
    LONGLONG closeAt = INT64_MAX;
    Mode passive = Mode::Silence;
    Mode active = Mode::Normal;
    LONGLONG switchAt = INT64_MAX;
    Mode activeLater = Mode::Normal;
};

inline std::vector<float> ExpectedGate(const std::vector<float>& in, const GatePlan& plan)
{
    std::vector<float> out(in.size());
    float fade = 0.0f;
    for (size_t i = 0; i < in.size() / 2; ++i) {
        const LONGLONG frame = static_cast<LONGLONG>(i);
        if (frame >= plan.openAt && frame < plan.closeAt) {
            if (fade < 1.0f) fade += kStep;
            if (fade > 1.0f) fade = 1.0f;
        } else {
            if (fade > 0.0f) fade -= kStep;
            if (fade < 0.0f) fade = 0.0f;
        }
        float pl = 0, pr = 0, al = 0, ar = 0;
        ModeFrame(plan.passive, in[2 * i], in[2 * i + 1], &pl, &pr);
        ModeFrame(frame >= plan.switchAt ? plan.activeLater : plan.active, in[2 * i], in[2 * i + 1], &al, &ar);
        out[2 * i] = (1.0f - fade) * pl + fade * al;
        out[2 * i + 1] = (1.0f - fade) * pr + fade * ar;
    }
    return out;
}

// The first frame at which two stereo signals differ, or -1.
inline LONGLONG FirstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size()) return -2;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return static_cast<LONGLONG>(i / 2);
    return -1;
}

class NodrixTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "nodrix-e2e-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        registry = (dir / "registry.reg").string();
        ASSERT_TRUE(fs::exists(ProgramPath())) << "nodrix is not built at " << ProgramPath();
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::string File(const std::string& name) const { return (dir / name).string(); }

    // Runs nodrix with exactly these arguments (no shell) and the test's
    // registry; standard output and error are kept. Safe to call from
    // several threads at once without a file size limit. With fileSizeLimit, the
    // program cannot write files larger than that many bytes (its writes
    // then fail as on a full disk).
    // How a run's standard input and output are connected: stdin from a
    // file (or /dev/null), stdout to a file or, with pipeOut, to a pipe that
    // this process reads.
    struct Streams {
        std::string stdinFile = "/dev/null";
        bool pipeOut = false;
        std::atomic<pid_t>* pid = nullptr; // set once the program runs
    };

    RunResult Run(const std::vector<std::string>& args, rlim_t fileSizeLimit = RLIM_INFINITY) const
    {
        return Run(args, Streams{}, fileSizeLimit);
    }

    RunResult Run(const std::vector<std::string>& args, const Streams& streams,
                  rlim_t fileSizeLimit = RLIM_INFINITY) const
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("NODRIX_REGISTRY=", 0) != 0) env.push_back(*e);
        env.push_back("NODRIX_REGISTRY=" + registry);
        std::vector<char*> envp;
        for (std::string& s : env) envp.push_back(s.data());
        envp.push_back(nullptr);

        std::vector<std::string> argv{ProgramPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> argp;
        for (std::string& s : argv) argp.push_back(s.data());
        argp.push_back(nullptr);

        // Named per run, so that runs from several threads keep apart.
        static std::atomic<unsigned> runCount{0};
        const std::string tag = std::to_string(runCount++);
        const std::string outFile = (dir / (".stdout" + tag)).string(), errFile = (dir / (".stderr" + tag)).string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int pipeFds[2] = {-1, -1};
        posix_spawn_file_actions_addopen(&actions, 0, streams.stdinFile.c_str(), O_RDONLY, 0);
        if (streams.pipeOut && pipe(pipeFds) == 0) {
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
            posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        RunResult r;
        // The limit and an ignored SIGXFSZ are inherited by the child; this
        // process only spawns while they are in force.
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        struct sigaction ignore {
        }, previous{};
        ignore.sa_handler = SIG_IGN;
        if (fileSizeLimit != RLIM_INFINITY) {
            sigaction(SIGXFSZ, &ignore, &previous);
            rlimit limited = saved;
            limited.rlim_cur = fileSizeLimit;
            setrlimit(RLIMIT_FSIZE, &limited);
        }
        const int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
        if (fileSizeLimit != RLIM_INFINITY) {
            setrlimit(RLIMIT_FSIZE, &saved);
            sigaction(SIGXFSZ, &previous, nullptr);
        }
        if (streams.pid && spawned == 0) streams.pid->store(pid);
        std::string piped;
        if (pipeFds[0] >= 0) {
            close(pipeFds[1]);
            char chunk[65536];
            for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof chunk)) > 0;) piped.append(chunk, size_t(n));
            close(pipeFds[0]);
        }
        if (spawned == 0) {
            int status = 0;
            waitpid(pid, &status, 0);
            r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        posix_spawn_file_actions_destroy(&actions);
        r.out = streams.pipeOut ? piped : Slurp(outFile);
        r.err = Slurp(errFile);
        fs::remove(outFile);
        fs::remove(errFile);
        return r;
    }

    // A stereo signal with different, never-zero values on each side.
    static std::vector<float> Signal(size_t frames)
    {
        std::vector<float> v(frames * 2);
        for (size_t i = 0; i < frames; ++i) {
            v[2 * i] = 0.25f + 0.5f * static_cast<float>(std::sin(0.0123 * static_cast<double>(i)));
            v[2 * i + 1] = -0.3f + 0.2f * static_cast<float>(std::cos(0.0071 * static_cast<double>(i)));
        }
        return v;
    }

    std::string WriteWav(const std::string& name, const std::vector<float>& samples, DWORD channels = 2)
    {
        AudioBuffer a;
        a.channels = channels;
        a.sampleRate = kRate;
        a.samples = samples;
        FileError error;
        EXPECT_EQ(WriteAudioFile(File(name), a, AudioSampleFormat::Float32, &error), S_OK) << error.message;
        return File(name);
    }

    // Notes as (on tick, off tick, key); an off tick below 0 leaves the note held.
    struct Note {
        LONGLONG on, off;
        BYTE key;
    };
    std::string WriteMidi(const std::string& name, const std::vector<Note>& notes)
    {
        std::vector<MidiEvent> events;
        for (const Note& n : notes) {
            events.push_back(MakeMidiEvent(n.on, 0x90, n.key, 100));
            if (n.off >= 0) events.push_back(MakeMidiEvent(n.off, 0x80, n.key, 64));
        }
        MidiWriteOptions options;
        options.ppq = kPpq;
        FileError error;
        EXPECT_EQ(WriteMidiFile(File(name), events, options, &error), S_OK) << error.message;
        return File(name);
    }

    std::vector<float> ReadWav(const std::string& path, DWORD* channels = nullptr)
    {
        AudioBuffer a;
        FileError error;
        EXPECT_EQ(ReadAudioFile(path, &a, &error), S_OK) << error.message;
        if (channels) *channels = a.channels;
        return a.samples;
    }

    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
    std::string registry;
};

} // namespace nodrixtest
