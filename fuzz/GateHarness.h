// What the gate filter's fuzz targets share: a failure that aborts with a
// message, a host graph built afresh for each input (source -> gate filter
// -> recording sink, the host's services connected through ISoftSynth), the
// audio a target pushes and the check that nothing of the graph outlives it.
//
// Everything is made per input and torn down before the next one, so an
// input that fails replays on its own.
#pragma once

#include "engine/GateFilter.h"
#include "host/graph/AudioTypes.h"
#include "host/graph/FilterGraph.h"
#include "host/graph/SinkFilter.h"
#include "host/graph/SourceFilter.h"
#include "host/services/Host.h"
#include "params/ParamStore.h"
#include "platform/com/ComPtr.h"
#include "platform/com/TaskMem.h"
#include "platform/runtime/RuntimeObject.h"
#include "platform/win32/MessagePresenter.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fuzzgate {

[[noreturn]] inline void Fail(const char* target, const char* what, HRESULT hr = S_OK)
{
    std::fprintf(stderr, "%s: %s (result 0x%08x)\n", target, what, static_cast<unsigned>(hr));
    std::abort();
}

// The "Looped!" box of a restarted timeline is expected here; it must not
// flood the fuzzer's output.
inline int QuietPresenter(const char*, const char*, UINT)
{
    return IDOK;
}

// Rates a host may really run at, and some it should not.
inline DWORD PickRate(FuzzedDataProvider& in)
{
    static constexpr DWORD kRates[] = {44100, 48000, 22050, 8000, 96000, 192000, 1, 49, 50, 0, 0x7FFFFFFF, 0xFFFFFFFF};
    return kRates[in.ConsumeIntegralInRange<size_t>(0, std::size(kRates) - 1)];
}

// One sample value: mostly ordinary audio, sometimes at the edges of what the
// filter must carry (magnitudes up to 1e15, signed zeros, denormals).
inline float PickSample(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0: return 0.0f;
    case 1: return -0.0f;
    case 2: return in.ConsumeBool() ? 1e15f : -1e15f;
    case 3: return 1e-40f;
    case 4: return in.ConsumeFloatingPointInRange<float>(-1e15f, 1e15f);
    default: return in.ConsumeFloatingPointInRange<float>(-1.0f, 1.0f);
    }
}

// Running out of memory during one host call: when the input says so, one
// of the next few allocations fails (the task allocator's countdown), and
// the call must cope. Switched off again when the window closes.
class CFailureWindow {
public:
    explicit CFailureWindow(FuzzedDataProvider& in)
    {
        if (in.ConsumeIntegralInRange(0, 7) != 0) return;
        armed = true;
        NdxFailAllocationAfter(in.ConsumeIntegralInRange<LONG>(0, 24));
    }
    ~CFailureWindow()
    {
        if (armed) NdxFailAllocationAfter(-1);
    }
    CFailureWindow(const CFailureWindow&) = delete;
    CFailureWindow& operator=(const CFailureWindow&) = delete;

    bool armed = false;
};

// The per-sample loops of the harness are its own bookkeeping, not code
// under test: kept out of the coverage instrumentation, which would
// otherwise cost more than the filter's own work.
#define NDX_FUZZ_UNTRACED __attribute__((no_sanitize("coverage"), noinline))

// `count` values of a short repeating pattern.
NDX_FUZZ_UNTRACED inline std::vector<float> Pattern(size_t count, float a, float b)
{
    std::vector<float> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = (i % 3 == 0) ? a : (i % 3 == 1 ? b : a * 0.5f);
    return v;
}

NDX_FUZZ_UNTRACED inline bool AllFinite(const std::vector<float>& v)
{
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

// A host's graph around one new gate filter.
class CGateGraph {
public:
    explicit CGateGraph(const char* target) : target(target) {}
    CGateGraph(const CGateGraph&) = delete;
    CGateGraph& operator=(const CGateGraph&) = delete;

    // Builds the graph; the gate's input at `channels` x `rate`, its first
    // output into a sink. `connectOutput` false leaves the output unconnected.
    void Build(WORD channels, DWORD rate, bool connectOutput = true)
    {
        NdxSetMessagePresenter(QuietPresenter);
        objectsBefore = CBaseObject::ObjectsActive();
        runtimeBefore = NdxRuntimeObjectCount();
        graph = CFilterGraph::Create();
        source = CSourceFilter::Create(channels, rate);
        sink = CSinkFilter::Create();
        if (!graph || !source || !sink) Fail(target, "cannot build the host graph");
        HRESULT hr = S_OK;
        CUnknown* made = CGateFilter::CreateInstance(nullptr, &hr);
        if (made == nullptr || FAILED(hr)) Fail(target, "cannot create the filter", hr);
        gate = static_cast<CGateFilter*>(made);
        if (FAILED(made->GetNonDelegatingUnknown()->QueryInterface(IID_IBaseFilter, filter.PutVoid())))
            Fail(target, "no IBaseFilter");
        if (FAILED(filter->QueryInterface(IID_ISoftSynth, synth.PutVoid()))) Fail(target, "no ISoftSynth");
        if (FAILED(filter->QueryInterface(IID_IMediaParams, params.PutVoid()))) Fail(target, "no IMediaParams");
        if (graph->AddFilter(source.Get(), u"source") != S_OK || graph->AddFilter(filter.Get(), u"gate") != S_OK ||
            graph->AddFilter(sink.Get(), u"sink") != S_OK)
            Fail(target, "cannot add the filters");
        hr = graph->ConnectDirect(source->Output(), gate->GetPin(0), nullptr);
        if (hr != S_OK) Fail(target, "the float input did not connect", hr);
        if (connectOutput) {
            hr = graph->ConnectDirect(gate->GetPin(1), sink->Input(), nullptr);
            if (hr != S_OK) Fail(target, "the output did not connect", hr);
        }
        this->channels = channels;
    }

    // Hands the host's services to the filter; S_OK or why not.
    HRESULT ConnectHost(DWORD offer, DWORD rate)
    {
        CHost* made = nullptr;
        if (CHost::Create(CTempoMap::Milliseconds(), rate, offer, &made) != S_OK) Fail(target, "no host");
        host = ComPtr<CHost>::Attach(made);
        host->AddRef(); // Connect takes the reference it is handed
        return synth->Connect(host.Get());
    }

    // Pushes `frames` frames; records whether every value was finite.
    HRESULT Push(const std::vector<float>& data, LONG frames, const PushOptions& options)
    {
        if (!AllFinite(data)) finiteInput = false;
        return source->Push(data.data(), frames, options);
    }

    // Every recorded output value is finite when every input value was.
    void CheckOutputFinite() const
    {
        if (finiteInput && !AllFinite(sink->AllFloats())) Fail(target, "finite input gave a value that is not finite");
    }

    // Tears everything down and checks that nothing is left alive.
    void TearDown()
    {
        if (synth) synth->Disconnect();
        if (graph) {
            graph->Stop();
            graph->Clear();
        }
        host.Reset();
        sink.Reset();
        source.Reset();
        synth.Reset();
        params.Reset();
        filter.Reset();
        gate = nullptr;
        graph.Reset();
        NdxFailAllocationAfter(-1);
        if (CBaseObject::ObjectsActive() != objectsBefore) Fail(target, "base-class objects left alive");
        if (NdxRuntimeObjectCount() != runtimeBefore) Fail(target, "runtime objects left alive");
    }

    const char* target;
    WORD channels = 2;
    bool finiteInput = true;
    ComPtr<CFilterGraph> graph;
    ComPtr<CSourceFilter> source;
    ComPtr<CSinkFilter> sink;
    CGateFilter* gate = nullptr;
    ComPtr<IBaseFilter> filter;
    ComPtr<ISoftSynth> synth;
    ComPtr<IMediaParams> params;
    ComPtr<CHost> host;
    LONG objectsBefore = 0;
    LONG runtimeBefore = 0;
};

} // namespace fuzzgate
