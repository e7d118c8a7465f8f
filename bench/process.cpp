// Throughput of CGateProcessor::Process on stereo blocks, beside memmove of
// the same bytes. Prints frames per second and the ratio to memmove for
// several mode pairs, in place and out of place, then the median and the
// minimum ratio over all 64 pairs at 1024 frames.
//
// Frames per second are the best of several repetitions. The ratio to
// memmove is measured in pairs: short rounds of Process and of memmove of the
// same bytes alternate, so both see the same load when the machine is busy
// with other work, and the median over the rounds is kept. Run on a release
// build.
#include "engine/GateProcessor.h"
#include "engine/ProcessKernels.h"
#include "params/ParamStore.h"
#include "tests/support/MemorySample.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// A source and a destination buffer in one allocation, with one geometry for
// every figure: the source at a page start and the destination half a page
// out of step with it. Both matter on this kind of machine: glibc's memmove
// is pathologically slow when the two are 16 bytes out of step, and a loop
// whose loads sit a few cache lines behind its stores modulo 4096 stalls on
// false store-to-load dependencies (back-to-back allocations of 8 KB land
// exactly there and cost Process about a quarter of its speed).
class BufferPair {
public:
    explicit BufferPair(size_t bytes)
        : size(bytes),
          span((bytes + 4095) / 4096 * 4096 + 4096),
          base(static_cast<BYTE*>(std::aligned_alloc(4096, 2 * span)))
    {
        std::memset(base, 1, 2 * span);
    }
    ~BufferPair() { std::free(base); }
    BufferPair(const BufferPair&) = delete;
    BufferPair& operator=(const BufferPair&) = delete;
    BYTE* from() { return base; }
    BYTE* to() { return base + span + 2048; }
    size_t bytes() const { return size; }

private:
    size_t size;
    size_t span;
    BYTE* base;
};

struct NullOwner final : IUnknown {
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
};

class BenchProcessor : public CGateProcessor {
public:
    BenchProcessor(int passive, int active) : CGateProcessor(nullptr)
    {
        IMediaParams* params = nullptr;
        if (SUCCEEDED(CParamStore::Create(&params, &owner))) {
            paramStore = CParamStore::FromInterface(params);
            paramStore->SetParam(1, float(passive));
            paramStore->SetParam(3, float(active));
        }
        Initialize();
        WAVEFORMATEX f{};
        f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
        f.nChannels = 2;
        f.nSamplesPerSec = 44100;
        f.nBlockAlign = 8;
        f.wBitsPerSample = 32;
        inputFormat = outputFormat = f;
    }
    ~BenchProcessor() override
    {
        if (paramStore) {
            paramStore->ClearOwner();
            paramStore->Release();
        }
    }

private:
    NullOwner owner;
};

std::vector<float> Signal(size_t count)
{
    std::vector<float> v(count);
    uint32_t x = 12345;
    for (float& f : v) {
        x = x * 1664525u + 1013904223u;
        f = float(int32_t(x >> 8) - (1 << 23)) / float(1 << 23);
    }
    return v;
}

// The ratio of memmove's time to `work`'s time for the same bytes, measured
// in alternating short rounds so that both see the same machine load; the
// median over the rounds.
template <class Work>
double PairedRatio(Work&& work, BYTE* from, BYTE* to, size_t bytes, DWORD frames)
{
    using Clock = std::chrono::steady_clock;
    const int calls = int(std::max<DWORD>(4, 65536 / frames));
    std::vector<double> ratios;
    for (int round = 0; round < 41; ++round) {
        const auto t0 = Clock::now();
        for (int i = 0; i < calls; ++i) {
            work();
            benchmark::ClobberMemory();
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < calls; ++i) {
            std::memmove(to, from, bytes);
            benchmark::DoNotOptimize(to);
            benchmark::ClobberMemory();
        }
        const auto t2 = Clock::now();
        ratios.push_back(std::chrono::duration<double>(t2 - t1).count() /
                         std::chrono::duration<double>(t1 - t0).count());
    }
    std::nth_element(ratios.begin(), ratios.begin() + 20, ratios.end());
    return ratios[20];
}

// A note is held and the fade has settled: the steady state of a sounding gate.
void ProcessBlocks(benchmark::State& state, int passive, int active, DWORD frames, bool inPlace, bool wide)
{
    const bool previous = UseWideKernels(wide);
    BenchProcessor processor(passive, active);
    BufferPair buffers(frames * 8);
    const ComPtr<CMemorySample> in = CMemorySample::Over(buffers.from(), LONG(frames * 8));
    const ComPtr<CMemorySample> out = CMemorySample::Over(buffers.to(), LONG(frames * 8));
    const std::vector<float> signal = Signal(frames * 2);
    std::memcpy(in->Data(), signal.data(), frames * 8);
    SynthEvent note{};
    note.kind = Note;
    note.data1 = 60;
    note.duration = -1;
    ActiveEventList events{note};
    BufferRecord input{frames, 0, 0, in.Get(), FALSE};
    BufferRecord output{frames, 0, 1, inPlace ? in.Get() : out.Get(), FALSE};
    LONGLONG position = 0;
    for (int i = 0; i < 300; ++i) {
        processor.Process(0, &input, &output, 1, position, &events);
        position += frames;
        if (inPlace) std::memcpy(in->Data(), signal.data(), frames * 8);
    }
    for (auto _ : state) {
        processor.Process(0, &input, &output, 1, position, &events);
        position += frames;
        benchmark::DoNotOptimize(in->Data());
        benchmark::DoNotOptimize(out->Data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
    // memmove between two other buffers of the same geometry.
    BufferPair copy(frames * 8);
    state.counters["vs_memmove"] = PairedRatio(
        [&] {
            processor.Process(0, &input, &output, 1, position, &events);
            position += frames;
        },
        copy.from(), copy.to(), copy.bytes(), frames);
    UseWideKernels(previous);
}

void Memmove(benchmark::State& state, DWORD frames)
{
    BufferPair buffers(frames * 8);
    for (auto _ : state) {
        std::memmove(buffers.to(), buffers.from(), buffers.bytes());
        benchmark::DoNotOptimize(buffers.to());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
}

const char* const kShort[8] = {"Normal", "Silence", "LeftOnly", "RightOnly", "CenterCancel", "Swap", "AmpMod", "Mono"};

std::string PairName(int passive, int active)
{
    return std::string(kShort[passive]) + "/" + kShort[active];
}

// Keeps the best time per iteration of every benchmark.
class BestOfReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context& context) override
    {
        std::printf("%d CPUs at %.0f MHz\n", context.cpu_info.num_cpus, context.cpu_info.cycles_per_second / 1e6);
        return true;
    }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            const double seconds = r.GetAdjustedRealTime() / 1e9; // default time unit: ns
            auto [it, fresh] = best.try_emplace(r.run_name.function_name, seconds);
            if (!fresh) it->second = std::min(it->second, seconds);
            auto c = r.counters.find("vs_memmove");
            if (c != r.counters.end()) ratios[r.run_name.function_name].push_back(c->second.value);
        }
    }
    void Finalize() override {}

    // The median over the repetitions of the paired ratio.
    double Ratio(const std::string& name) const
    {
        auto it = ratios.find(name);
        if (it == ratios.end() || it->second.empty()) return 0.0;
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }

    std::map<std::string, double> best;
    std::map<std::string, std::vector<double>> ratios;
};

constexpr DWORD kSizes[] = {64, 256, 1024, 4096};
const std::pair<int, int> kPairs[] = {{1, 0}, {6, 4}, {0, 5}, {4, 7}, {7, 4}, {0, 0}};

std::string ProcessName(int passive, int active, DWORD frames, bool inPlace, bool wide = true)
{
    return "Process/" + PairName(passive, active) + "/" + std::to_string(frames) +
           (inPlace ? "/in_place" : "/out_of_place") + (wide ? "" : "/narrow");
}

std::string MemmoveName(DWORD frames)
{
    return "Memmove/" + std::to_string(frames);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const int repetitions = 5;
    for (DWORD frames : kSizes) {
        benchmark::RegisterBenchmark(MemmoveName(frames).c_str(), Memmove, frames)
            ->Repetitions(repetitions)
            ->MinTime(0.05);
    }
    for (auto [passive, active] : kPairs) {
        for (DWORD frames : kSizes) {
            for (bool inPlace : {false, true}) {
                benchmark::RegisterBenchmark(ProcessName(passive, active, frames, inPlace).c_str(), ProcessBlocks,
                                             passive, active, frames, inPlace, true)
                    ->Repetitions(repetitions)
                    ->MinTime(0.05);
            }
        }
    }
    // All 64 pairs at 1024 frames; the narrow (SSE) loop too where the wide
    // one is in use, out of place.
    for (int passive = 0; passive < 8; ++passive) {
        for (int active = 0; active < 8; ++active) {
            bool listed = false;
            for (auto p : kPairs) listed |= p == std::pair<int, int>{passive, active};
            for (bool inPlace : {false, true}) {
                if (listed) continue;
                benchmark::RegisterBenchmark(ProcessName(passive, active, 1024, inPlace).c_str(), ProcessBlocks,
                                             passive, active, DWORD(1024), inPlace, true)
                    ->Repetitions(repetitions)
                    ->MinTime(0.05);
            }
            if (WideKernelsAvailable()) {
                benchmark::RegisterBenchmark(ProcessName(passive, active, 1024, false, false).c_str(), ProcessBlocks,
                                             passive, active, DWORD(1024), false, false)
                    ->Repetitions(repetitions)
                    ->MinTime(0.05);
            }
        }
    }

    BestOfReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto rate = [&](const std::string& name) {
        auto it = reporter.best.find(name);
        return it == reporter.best.end() ? 0.0 : 1.0 / it->second;
    };

    std::printf("\nframes per second (best of the repetitions); ratio: memmove's time over Process's for the same\n"
                "bytes, measured in alternating rounds (median)\n");
    std::printf("\n%-28s %6s %14s %14s %8s %14s %8s\n", "pair (passive/active)", "frames", "memmove fr/s",
                "out-of-place", "ratio", "in place", "ratio");
    for (auto [passive, active] : kPairs) {
        for (DWORD frames : kSizes) {
            const double base = rate(MemmoveName(frames)) * frames;
            const double outRate = rate(ProcessName(passive, active, frames, false)) * frames;
            const double inRate = rate(ProcessName(passive, active, frames, true)) * frames;
            if (base == 0.0 || outRate == 0.0) continue;
            std::printf("%-28s %6u %14.4g %14.4g %7.0f%% %14.4g %7.0f%%\n", PairName(passive, active).c_str(), frames,
                        base, outRate, 100.0 * reporter.Ratio(ProcessName(passive, active, frames, false)), inRate,
                        100.0 * reporter.Ratio(ProcessName(passive, active, frames, true)));
        }
    }

    struct Variant {
        const char* label;
        bool inPlace;
        bool wide;
    };
    for (const Variant& v : {Variant{"out of place", false, true}, Variant{"in place", true, true},
                             Variant{"out of place, narrow (SSE) loop", false, false}}) {
        std::vector<std::pair<double, std::string>> ratios;
        for (int passive = 0; passive < 8; ++passive) {
            for (int active = 0; active < 8; ++active) {
                const double r = reporter.Ratio(ProcessName(passive, active, 1024, v.inPlace, v.wide));
                if (r > 0.0) ratios.emplace_back(r, PairName(passive, active));
            }
        }
        if (ratios.size() != 64) continue;
        std::sort(ratios.begin(), ratios.end());
        const double median = (ratios[31].first + ratios[32].first) / 2;
        double defaultPair = 0.0;
        for (auto& [r, name] : ratios) {
            if (name == PairName(1, 0)) defaultPair = r;
        }
        std::printf("\nall 64 pairs, 1024 frames, %s: default %.0f%%, median %.0f%%, minimum %.0f%% (%s), "
                    "maximum %.0f%% (%s) of memmove\n",
                    v.label, 100 * defaultPair, 100 * median, 100 * ratios.front().first, ratios.front().second.c_str(),
                    100 * ratios.back().first, ratios.back().second.c_str());
        std::printf("slowest:");
        for (size_t i = 0; i < 5; ++i) std::printf(" %s %.0f%%", ratios[i].second.c_str(), 100 * ratios[i].first);
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
