// The LV2 plug-in on lilv, beside two peers of its kind from Debian's
// x42-plugins (stereoroute set to swap, xfade at its default) and beside a
// plain memcpy of the same bytes: one run() of 1024 stereo frames each, the
// gate open and settled (a note held, Passive Silence, Active Normal). The
// bridge's share is shown apart: the interleave and de-interleave loops
// alone, and the bridge's render without the LV2 entry point (the rest of
// its cost is the module's own receive path, which bench_filter measures).
//
// Figures are the best of a dozen repetitions; on a shared machine, mix the
// repetitions of all benchmarks so that each sees the same quiet moments.
// Run on a release build:
//   build/release/bench/bench_lv2 --benchmark_enable_random_interleaving=true
#include "host/player/PluginModule.h"
#include "lv2/ChannelLayout.h"
#include "lv2/GateBridge.h"
#include "lv2/PortLayout.h"
#include "tests/lv2/LilvHost.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kFrames = 1024;
constexpr double kRate = 48000;

void FillSignal(float* left, float* right)
{
    for (uint32_t i = 0; i < kFrames; ++i) {
        left[i] = 0.5f * static_cast<float>(std::sin(0.01 * i));
        right[i] = 0.25f * static_cast<float>(std::cos(0.013 * i));
    }
}

// Runs an instance of `uri` from `world` with the controls given, after a
// few settling blocks (and a note on for the gate).
void RunPlugin(benchmark::State& state, lv2test::CLv2World& world, const char* uri,
               const std::vector<std::pair<const char*, float>>& controls, const std::vector<const char*>& inputs,
               bool noteOn)
{
    std::string error;
    auto plugin = lv2test::CLv2Instance::Create(world, uri, kRate, kFrames, &error);
    if (!plugin) {
        state.SkipWithError(("not available: " + error).c_str());
        return;
    }
    for (const auto& [symbol, value] : controls) plugin->SetControl(symbol, value);
    for (size_t i = 0; i + 1 < inputs.size(); i += 2)
        FillSignal(plugin->Audio(inputs[i]), plugin->Audio(inputs[i + 1]));
    plugin->Activate();
    if (noteOn) plugin->AddMidi(0, {0x90, 60, 100});
    for (int i = 0; i < 8; ++i) plugin->Run(kFrames);
    for (auto _ : state) {
        plugin->Run(kFrames);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrames * 2 * sizeof(float));
}

void BM_Lv2NodrixGate(benchmark::State& state)
{
    lv2test::CLv2World world(lv2test::BuiltBundle());
    RunPlugin(state, world, lv2port::kStereoUri, {{"passive", Silence}, {"active", Normal}}, {"in_l", "in_r"}, true);
}

void BM_Lv2X42StereorouteSwap(benchmark::State& state)
{
    lv2test::CLv2World world("");
    RunPlugin(state, world, "http://gareus.org/oss/lv2/stereoroute", {{"routing", 5}}, {"in_left", "in_right"}, false);
}

void BM_Lv2X42Xfade(benchmark::State& state)
{
    lv2test::CLv2World world("");
    RunPlugin(state, world, "http://gareus.org/oss/lv2/xfade", {}, {"inA_left", "inA_right", "inB_left", "inB_right"},
              false);
}

void BM_MemcpyStereo(benchmark::State& state)
{
    std::vector<float> in(2 * kFrames), out(2 * kFrames);
    FillSignal(in.data(), in.data() + kFrames);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), kFrames * sizeof(float));
        std::memcpy(out.data() + kFrames, in.data() + kFrames, kFrames * sizeof(float));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrames * 2 * sizeof(float));
}

// The bridge's format conversion: two channel arrays into one interleaved
// buffer and back, as the bridge does it.
void BM_BridgeInterleavePair(benchmark::State& state)
{
    std::vector<float> left(kFrames), right(kFrames), mixed(2 * kFrames), outL(kFrames), outR(kFrames);
    FillSignal(left.data(), right.data());
    size_t frames = kFrames; // not a constant to the compiler, as in the bridge
    benchmark::DoNotOptimize(frames);
    for (auto _ : state) {
        channellayout::Interleave(left.data(), right.data(), mixed.data(), frames);
        benchmark::ClobberMemory();
        channellayout::Deinterleave(mixed.data(), outL.data(), outR.data(), frames);
        benchmark::ClobberMemory();
    }
}

// The bridge without the LV2 entry point: MIDI-free renders of the open gate.
void BM_BridgeRender(benchmark::State& state)
{
    GateBridgeConfig config;
    config.modulePath = lv2test::BuiltBundle() + "/" + kModuleFileName;
    config.rate = static_cast<DWORD>(kRate);
    config.maxPiece = kFrames;
    std::string error;
    auto bridge = CGateBridge::Create(config, &error);
    if (!bridge || FAILED(bridge->Start(&error))) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<float> left(kFrames), right(kFrames), outL(kFrames), outR(kFrames);
    FillSignal(left.data(), right.data());
    const float* in[2] = {left.data(), right.data()};
    float* out[2] = {outL.data(), outR.data()};
    const uint8_t note[3] = {0x90, 60, 100};
    bridge->QueueMidi(note, 3);
    for (int i = 0; i < 8; ++i) bridge->Render(in, out, 0, kFrames);
    for (auto _ : state) {
        bridge->Render(in, out, 0, kFrames);
        benchmark::ClobberMemory();
    }
}

} // namespace

namespace {
double Least(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}
// Twelve repetitions, reported as their mean, spread and best.
void Repeated(benchmark::internal::Benchmark* b)
{
    b->Repetitions(12)->ReportAggregatesOnly(true)->ComputeStatistics("min", Least)->MinTime(0.1);
}
} // namespace

BENCHMARK(BM_Lv2NodrixGate)->Apply(Repeated);
BENCHMARK(BM_Lv2X42StereorouteSwap)->Apply(Repeated);
BENCHMARK(BM_Lv2X42Xfade)->Apply(Repeated);
BENCHMARK(BM_MemcpyStereo)->Apply(Repeated);
BENCHMARK(BM_BridgeInterleavePair)->Apply(Repeated);
BENCHMARK(BM_BridgeRender)->Apply(Repeated);
BENCHMARK_MAIN();
