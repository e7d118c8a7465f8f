// Throughput of the gate filter's whole receive path on 1024-frame stereo
// buffers: the input pin's Receive with its checks, the block scheduler,
// the events' dispatch, Process, and the delivery to a sink that does no
// work. Three loads: no envelopes; a linear envelope on every parameter; 16
// held notes with 1,000 timed notes in the active list. Each is set beside
// memmove of the same bytes and beside Process alone on the same state. The
// timed notes have ended: Process alone walks them in every buffer, as an
// active list that kept such notes would make it, while the receive path
// prunes them after its first buffer and then carries the held notes only.
//
// Figures are the best of several repetitions. Run on a release build.
#include "engine/GateFilter.h"
#include "host/graph/FilterGraph.h"
#include "host/graph/SourceFilter.h"
#include "host/services/Host.h"
#include "host/services/HostEvents.h"
#include "host/services/HostLists.h"
#include "params/ParamStore.h"
#include "platform/dshow/InputPin.h"
#include "platform/runtime/AllocatorOptions.h"
#include "tests/support/MemorySample.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr DWORD kFrames = 1024;
constexpr DWORD kRate = 44100;
constexpr size_t kBytes = kFrames * 8;
constexpr int kWarmUp = 300;

// FlaggedOutput: Plain, with output samples that offer the silence flag, so
// the buffer the scheduler prepares silent is flagged instead of zero-filled
// before the processor writes it (shows what that fill costs).
enum class Load { Plain, FlaggedOutput, Envelopes, Notes };

const char* LoadName(Load load)
{
    switch (load) {
    case Load::Plain: return "no_envelopes";
    case Load::FlaggedOutput: return "no_envelopes_flagged";
    case Load::Envelopes: return "envelopes";
    case Load::Notes: return "notes";
    }
    return "?";
}

std::vector<float> Signal(size_t count)
{
    std::vector<float> v(count);
    uint32_t x = 987654321u;
    for (float& f : v) {
        x = x * 1664525u + 1013904223u;
        f = float(int32_t(x >> 8) - (1 << 23)) / float(1 << 23);
    }
    return v;
}

// The events of a load, as the active list holds them once dispatched:
// held notes (duration -1) and timed notes whose ends lie behind the stream.
std::vector<SynthEvent> ActiveEvents(Load load)
{
    std::vector<SynthEvent> events;
    const int held = load == Load::Notes ? 16 : 1;
    for (int k = 0; k < held; ++k) {
        SynthEvent e{};
        e.kind = Note;
        e.data1 = uint8_t(40 + k);
        e.data2 = 100;
        e.duration = -1;
        events.push_back(e);
    }
    if (load == Load::Notes) {
        for (int k = 0; k < 1000; ++k) {
            SynthEvent e{};
            e.kind = Note;
            e.data1 = uint8_t(60 + k % 8);
            e.data2 = 90;
            e.duration = 100000;
            e.sampleTime = k % 1000;
            events.push_back(e);
        }
    }
    return events;
}

// ---- Process alone -------------------------------------------------------------

struct NullOwner final : IUnknown {
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
};

// The synth base and the processor composed as in the filter, without a
// host: duration conversions answer 0, as the filter's do once disconnected.
class ProcessRig final : public CSynthBase, public CGateProcessor {
public:
    explicit ProcessRig(Load load) : CSynthBase(&result), CGateProcessor(this)
    {
        IMediaParams* params = nullptr;
        if (SUCCEEDED(CParamStore::Create(&params, &owner))) paramStore = CParamStore::FromInterface(params);
        Initialize();
        WAVEFORMATEX f{};
        f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
        f.nChannels = 2;
        f.nSamplesPerSec = kRate;
        f.nBlockAlign = 8;
        f.wBitsPerSample = 32;
        f.nAvgBytesPerSec = kRate * 8;
        inputFormat = outputFormat = f;
        for (const SynthEvent& e : ActiveEvents(load)) activeEvents.push_back(e);
    }
    ~ProcessRig() override
    {
        if (paramStore) {
            paramStore->ClearOwner();
            paramStore->Release();
        }
    }
    ActiveEventList* Events() { return &activeEvents; }

    HRESULT AddOutputPin(const char*, LONG*) override { return E_NOTIMPL; }
    HRESULT RemoveOutputPin(LONG) override { return E_NOTIMPL; }
    HRESULT RemoveAllOutputPins() override { return S_OK; }
    IPin* FindOutputPin(LONG) override { return nullptr; }
    LONG GetOutputPinCount() override { return 0; }
    LONG GetOutputPinId(LONG) override { return -1; }
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

private:
    CProcessorLink<ProcessRig> link{this, this};
    HRESULT result = S_OK;
    NullOwner owner;
};

void ProcessAlone(benchmark::State& state, Load load)
{
    ProcessRig rig(load);
    const ComPtr<CMemorySample> in = CMemorySample::Create(LONG(kBytes));
    const ComPtr<CMemorySample> out = CMemorySample::Create(LONG(kBytes));
    const std::vector<float> signal = Signal(kFrames * 2);
    std::memcpy(in->Data(), signal.data(), kBytes);
    BufferRecord input{kFrames, 0, 0, in.Get(), FALSE};
    BufferRecord output{kFrames, 0, 1, out.Get(), FALSE};
    LONGLONG position = 2048;
    for (int i = 0; i < kWarmUp; ++i) {
        rig.Process(0, &input, &output, 1, position, rig.Events());
        position += kFrames;
    }
    for (auto _ : state) {
        rig.Process(0, &input, &output, 1, position, rig.Events());
        position += kFrames;
        benchmark::DoNotOptimize(out->Data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

// ---- the whole receive path -----------------------------------------------------

constexpr CLSID CLSID_BenchNullSink = MakeGuid("{5E0C2A11-7D4B-4C3E-9A61-2F8B0D7E4C19}");

class NullSink;

class NullSinkPin final : public CBaseInputPin {
public:
    NullSinkPin(CBaseFilter* filter, CCritSec* lock, HRESULT* hr) : CBaseInputPin(u"null in", filter, lock, hr, u"In")
    {}
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override
    {
        const HRESULT hr = CBaseInputPin::GetAllocator(ppAllocator);
        ComPtr<INdxAllocatorOptions> options;
        if (SUCCEEDED(hr) && SUCCEEDED((*ppAllocator)->QueryInterface(IID_INdxAllocatorOptions, options.PutVoid())))
            options->SetSilenceFlagOffered(flagged ? TRUE : FALSE);
        return hr;
    }
    bool flagged = false;
    HRESULT CheckMediaType(const CMediaType* type) override
    {
        return type->majortype == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    STDMETHODIMP Receive(IMediaSample*) override { return S_OK; }
};

// Takes every buffer and does nothing with it.
class NullSink final : public CBaseFilter {
public:
    explicit NullSink(HRESULT* hr)
        : CBaseFilter(u"null sink", nullptr, &filterLock, CLSID_BenchNullSink),
          pin(this, &filterLock, hr)
    {}
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &pin : nullptr; }
    IPin* Input() { return &pin; }
    void OfferSilenceFlag(bool on) { pin.flagged = on; }

private:
    CCritSec filterLock;
    NullSinkPin pin;
};

void ReceivePath(benchmark::State& state, Load load)
{
    HRESULT hr = S_OK;
    ComPtr<CFilterGraph> graph = CFilterGraph::Create();
    ComPtr<CSourceFilter> source = CSourceFilter::Create(2, kRate);
    source->SetBufferFrames(LONG(kFrames));
    CUnknown* made = CGateFilter::CreateInstance(nullptr, &hr);
    CGateFilter* gate = static_cast<CGateFilter*>(made);
    ComPtr<IBaseFilter> filter;
    made->GetNonDelegatingUnknown()->QueryInterface(IID_IBaseFilter, filter.PutVoid());
    NullSink* sinkObject = new NullSink(&hr);
    sinkObject->OfferSilenceFlag(load == Load::FlaggedOutput);
    ComPtr<IBaseFilter> sink(static_cast<IBaseFilter*>(sinkObject));
    graph->AddFilter(source.Get(), u"source");
    graph->AddFilter(filter.Get(), u"gate");
    graph->AddFilter(sink.Get(), u"sink");
    if (FAILED(graph->ConnectDirect(source->Output(), gate->GetPin(0), nullptr)) ||
        FAILED(graph->ConnectDirect(gate->GetPin(1), sinkObject->Input(), nullptr))) {
        state.SkipWithError("the graph does not connect");
        return;
    }

    ComPtr<IMediaParams> params;
    filter->QueryInterface(IID_IMediaParams, params.PutVoid());
    if (load == Load::Envelopes) {
        // One long linear segment per parameter, so that every buffer is cut
        // at the update grid and every sub-block moves all four values.
        const REFERENCE_TIME end = REFERENCE_TIME(1) << 50;
        const float from[4] = {1.0f, 1.0f, 0.0f, 0.0f};
        const float to[4] = {1.0f, 7.0f, 1.0f, 7.0f};
        for (DWORD i = 0; i < 4; ++i) {
            MP_ENVELOPE_SEGMENT seg{0, end, from[i], to[i], MP_CURVE_LINEAR, MPF_ENVLP_STANDARD};
            params->AddEnvelope(i, 1, &seg);
        }
    }

    // The events go in through the host's list; the host then leaves, so
    // that conversions cost what they cost Process alone.
    ComPtr<ISoftSynth> synth;
    filter->QueryInterface(IID_ISoftSynth, synth.PutVoid());
    CHost* host = nullptr;
    CHost::Create(CTempoMap::Milliseconds(), kRate, OfferAll, &host);
    synth->Connect(host); // takes the creator's reference
    std::vector<SynthEvent> listed;
    for (const SynthEvent& e : ActiveEvents(load)) {
        // Host milliseconds that land inside the first buffer.
        listed.push_back(hostevents::NoteEvent(LONG(e.sampleTime / 100), e.data1, e.data2, e.duration));
    }
    CHostEventList* list = CHostEventList::Create(listed);
    synth->QueueEvents(0, 0, 0, list);
    list->Release();
    synth->Disconnect();

    graph->Run();
    ComPtr<IMemInputPin> input;
    gate->GetPin(0)->QueryInterface(IID_IMemInputPin, input.PutVoid());
    ComPtr<IMemAllocator> allocator;
    input->GetAllocator(allocator.Put());
    ComPtr<IMediaSample> sample;
    if (!allocator || FAILED(allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0))) {
        state.SkipWithError("no input buffer");
        return;
    }
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const std::vector<float> signal = Signal(kFrames * 2);
    std::memcpy(data, signal.data(), kBytes);
    sample->SetActualDataLength(LONG(kBytes));

    for (int i = 0; i < kWarmUp; ++i) input->Receive(sample.Get());
    for (auto _ : state) {
        if (input->Receive(sample.Get()) != S_OK) {
            state.SkipWithError("Receive failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);

    sample.Reset();
    allocator.Reset();
    input.Reset();
    graph->Stop();
    graph->Clear();
}

void Memmove(benchmark::State& state)
{
    BYTE* a = static_cast<BYTE*>(std::aligned_alloc(64, kBytes));
    BYTE* b = static_cast<BYTE*>(std::aligned_alloc(64, kBytes));
    std::memset(a, 1, kBytes);
    std::memset(b, 2, kBytes);
    for (auto _ : state) {
        std::memmove(b, a, kBytes);
        benchmark::DoNotOptimize(b);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
    std::free(a);
    std::free(b);
}

// The fastest repetition of every benchmark, in seconds per iteration.
class FastestReporter : public benchmark::BenchmarkReporter {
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
            const double seconds = r.GetAdjustedRealTime() / 1e9;
            auto [it, fresh] = fastest.try_emplace(r.run_name.function_name, seconds);
            if (!fresh) it->second = std::min(it->second, seconds);
        }
    }
    void Finalize() override {}

    std::map<std::string, double> fastest;
};

std::string ReceiveName(Load load)
{
    return std::string("Receive/") + LoadName(load);
}
std::string ProcessName(Load load)
{
    return std::string("Process/") + LoadName(load);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const int repetitions = 7;
    benchmark::RegisterBenchmark("Memmove/1024", Memmove)->Repetitions(repetitions)->MinTime(0.1);
    for (Load load : {Load::Plain, Load::Notes}) {
        benchmark::RegisterBenchmark(ProcessName(load).c_str(), ProcessAlone, load)
            ->Repetitions(repetitions)
            ->MinTime(0.1);
    }
    for (Load load : {Load::Plain, Load::FlaggedOutput, Load::Envelopes, Load::Notes}) {
        benchmark::RegisterBenchmark(ReceiveName(load).c_str(), ReceivePath, load)
            ->Repetitions(repetitions)
            ->MinTime(0.1);
    }

    FastestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto seconds = [&](const std::string& name) {
        auto it = reporter.fastest.find(name);
        return it == reporter.fastest.end() ? 0.0 : it->second;
    };

    const double move = seconds("Memmove/1024");
    std::printf("\n1024-frame stereo buffers (%zu bytes); best of %d\n", kBytes, repetitions);
    std::printf("%-24s %12s %14s %12s %18s\n", "path", "ns/buffer", "frames/s", "x memmove", "x Process alone");
    auto row = [&](const std::string& name, const std::string& baseline) {
        const double s = seconds(name);
        if (s == 0.0) return;
        const double base = baseline.empty() ? 0.0 : seconds(baseline);
        std::printf("%-24s %12.1f %14.4g %12.2f", name.c_str(), s * 1e9, kFrames / s, move > 0 ? s / move : 0.0);
        if (base > 0.0) std::printf(" %12.2f (%s)\n", s / base, baseline.c_str());
        else std::printf("\n");
    };
    row("Memmove/1024", "");
    row(ProcessName(Load::Plain), "");
    row(ProcessName(Load::Notes), "");
    row(ReceiveName(Load::Plain), ProcessName(Load::Plain));
    row(ReceiveName(Load::FlaggedOutput), ProcessName(Load::Plain));
    row(ReceiveName(Load::Envelopes), ProcessName(Load::Plain));
    row(ReceiveName(Load::Notes), ProcessName(Load::Notes));
    benchmark::Shutdown();
    return 0;
}
