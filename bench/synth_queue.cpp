// Cost of the soft-synth base's event path: queueing 10,000 short messages
// and 10,000 event-list events (ns per event), and BeginSubBlock/EndSubBlock
// over a stream of 256-frame sub-blocks at 44100 Hz with 20 notes per second
// (ns per sub-block), with an empty active list and with 1,000 timed notes
// sounding in it. Run on a release build.
#include "engine/ProcessorLink.h"
#include "host/services/Host.h"
#include "host/services/HostEvents.h"
#include "host/services/HostLists.h"
#include "synth/SynthBase.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace {

// Composed as the filter is, with the processor's own hooks.
class BenchSynth final : public CSynthBase, public CGateProcessor {
public:
    explicit BenchSynth(HRESULT* hr) : CSynthBase(hr), CGateProcessor(this)
    {
        GetInputFormat()->nSamplesPerSec = 44100;
    }
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    HRESULT AddOutputPin(const char*, LONG*) override { return E_NOTIMPL; }
    HRESULT RemoveOutputPin(LONG) override { return E_NOTIMPL; }
    HRESULT RemoveAllOutputPins() override { return S_OK; }
    IPin* FindOutputPin(LONG) override { return nullptr; }
    LONG GetOutputPinCount() override { return 0; }
    LONG GetOutputPinId(LONG) override { return -1; }

    // One sub-block as the scheduler runs it, without the audio.
    void SubBlock(LONG n)
    {
        BeginSubBlock(n);
        position += n;
        EndSubBlock(0);
    }
    size_t ActiveCount() const { return activeEvents.size(); }

private:
    CProcessorLink<BenchSynth> link{this, this};
};

// A connected synth; the host's unit is the millisecond.
struct Rig {
    Rig()
    {
        HRESULT hr = S_OK;
        synth = std::make_unique<BenchSynth>(&hr);
        CHost* raw = nullptr;
        CHost::Create(CTempoMap::Milliseconds(), 44100, OfferTimeConverter, &raw);
        host = ComPtr<CHost>::Attach(raw);
        raw->AddRef();
        synth->Connect(raw);
    }
    ~Rig() { synth->Disconnect(); }
    std::unique_ptr<BenchSynth> synth;
    ComPtr<CHost> host;
};

constexpr int kEvents = 10000;

void QueueShortMessages(benchmark::State& state)
{
    Rig rig;
    std::vector<ShortMessage> messages;
    for (int i = 0; i < kEvents; ++i)
        messages.push_back(hostevents::Short(i / 4, i % 2 ? 0x80 : 0x90, uint8_t(36 + i % 48), 100));
    ComPtr<CHostMessageList> list = ComPtr<CHostMessageList>::Attach(CHostMessageList::Create(messages));
    for (auto _ : state) {
        rig.synth->QueueShortMessages(1, list.Get());
        state.PauseTiming();
        rig.synth->FlushEvents();
        state.ResumeTiming();
    }
    state.counters["ns/event"] =
        benchmark::Counter(double(state.iterations()) * kEvents, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(QueueShortMessages)->Unit(benchmark::kMicrosecond);

void QueueEventList(benchmark::State& state)
{
    Rig rig;
    std::vector<SynthEvent> events;
    for (int i = 0; i < kEvents; ++i)
        events.push_back(hostevents::NoteEvent(i / 4, uint8_t(36 + i % 48), 100, i % 2 ? 0 : -1));
    ComPtr<CHostEventList> list = ComPtr<CHostEventList>::Attach(CHostEventList::Create(events));
    for (auto _ : state) {
        rig.synth->QueueEvents(0, 0, 1, list.Get());
        state.PauseTiming();
        rig.synth->FlushEvents();
        state.ResumeTiming();
    }
    state.counters["ns/event"] =
        benchmark::Counter(double(state.iterations()) * kEvents, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(QueueEventList)->Unit(benchmark::kMicrosecond);

// One minute of stream: 20 notes per second on random keys, each held for
// 100 to 600 ms, cut into 256-frame sub-blocks. state.range(0) timed notes
// sound from the start and stay in activeEvents throughout.
void SubBlocks(benchmark::State& state)
{
    constexpr LONG kBlock = 256;
    constexpr int kSeconds = 60;
    constexpr LONG kStreamSamples = 44100 * kSeconds;
    const int timed = int(state.range(0));

    std::mt19937 random(7);
    std::vector<SynthEvent> notes;
    for (int ms = 0; ms < kSeconds * 1000; ms += 50) {
        const uint8_t key = uint8_t(36 + random() % 48);
        notes.push_back(hostevents::NoteEvent(ms, key, 100, -1));
        notes.push_back(hostevents::NoteEvent(ms + 100 + LONG(random() % 500), key, 0, 0));
    }
    std::vector<SynthEvent> timedNotes;
    for (int i = 0; i < timed; ++i)
        timedNotes.push_back(hostevents::NoteEvent(0, uint8_t(i % 128), 100, kSeconds * 1000));
    ComPtr<CHostEventList> noteList = ComPtr<CHostEventList>::Attach(CHostEventList::Create(notes));
    ComPtr<CHostEventList> timedList = ComPtr<CHostEventList>::Attach(CHostEventList::Create(timedNotes));

    Rig rig;
    size_t blocks = 0;
    size_t activeSum = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rig.synth->SetStartTime(0);
        rig.synth->QueueEvents(0, 0, 1, timedList.Get());
        rig.synth->QueueEvents(0, 0, 1, noteList.Get());
        state.ResumeTiming();
        for (LONG done = 0; done < kStreamSamples; done += kBlock) {
            rig.synth->SubBlock(kBlock);
            activeSum += rig.synth->ActiveCount();
            ++blocks;
        }
    }
    state.counters["ns/sub-block"] =
        benchmark::Counter(double(blocks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["active"] = double(activeSum) / double(blocks ? blocks : 1);
}
BENCHMARK(SubBlocks)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
