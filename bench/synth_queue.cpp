// Cost of the soft-synth base's event path: queueing 10,000 short messages
// and 10,000 event-list events (ns per event), and BeginSubBlock/EndSubBlock
// over a stream of 256-frame sub-blocks at 44100 Hz with 20 notes per second
// (ns per sub-block), with an empty active list and with 1,000 timed notes
// sounding in it; and what a 1024-frame buffer costs at the start and at the
// end of a ten-minute song of 1,000 to 16,000 notes, held or timed. Run on a
// release build.
#include "engine/ProcessorLink.h"
#include "host/services/Host.h"
#include "host/services/HostEvents.h"
#include "host/services/HostLists.h"
#include "synth/SynthBase.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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
    // The same with Process walking the active events in between; the
    // record has no sample, so the fade moves and nothing is written (the
    // audio costs the same in every buffer: bench_process).
    void ProcessedSubBlock(LONG n)
    {
        BeginSubBlock(n);
        BufferRecord input{DWORD(n), 0, 0, nullptr, FALSE};
        Process(0, &input, nullptr, 0, position, &activeEvents);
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
    state.counters["ns/event"] = benchmark::Counter(double(state.iterations()) * kEvents,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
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
    state.counters["ns/event"] = benchmark::Counter(double(state.iterations()) * kEvents,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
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

// Ten minutes of song in 1024-frame buffers: state.range(0) notes spread
// evenly, each 150 ms long, as note ons and offs or (state.range(1)) as
// timed notes. What a buffer costs (dispatch, Process, pruning) must not
// grow along the song: the counters give the mean over the first and over
// the last minute, and their ratio.
void SongBuffers(benchmark::State& state)
{
    constexpr LONG kBuffer = 1024;
    constexpr int kSeconds = 600;
    constexpr LONGLONG kStreamSamples = 44100LL * kSeconds;
    constexpr LONGLONG kMinute = 44100LL * 60;
    const int count = int(state.range(0));
    const bool timed = state.range(1) != 0;

    std::vector<SynthEvent> notes;
    for (int i = 0; i < count; ++i) {
        const LONG ms = LONG(LONGLONG(kSeconds) * 1000 * i / count);
        const uint8_t key = uint8_t(48 + i % 36);
        if (timed) {
            notes.push_back(hostevents::NoteEvent(ms, key, 100, 150));
        } else {
            notes.push_back(hostevents::NoteEvent(ms, key, 100, -1));
            notes.push_back(hostevents::NoteEvent(ms + 150, key, 0, 0));
        }
    }
    std::stable_sort(notes.begin(), notes.end(),
                     [](const SynthEvent& a, const SynthEvent& b) { return a.hostTime < b.hostTime; });
    ComPtr<CHostEventList> list = ComPtr<CHostEventList>::Attach(CHostEventList::Create(notes));

    Rig rig;
    double first = 0, last = 0;
    size_t firstCount = 0, lastCount = 0, mostActive = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rig.synth->SetStartTime(0);
        rig.synth->OnStreamStart(); // a new stream, not a loop
        rig.synth->QueueEvents(0, 0, 1, list.Get());
        state.ResumeTiming();
        for (LONGLONG done = 0; done < kStreamSamples; done += kBuffer) {
            const auto start = std::chrono::steady_clock::now();
            rig.synth->ProcessedSubBlock(kBuffer);
            const double ns =
                std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
            if (done < kMinute) {
                first += ns;
                ++firstCount;
            } else if (done >= kStreamSamples - kMinute) {
                last += ns;
                ++lastCount;
            }
            mostActive = std::max(mostActive, rig.synth->ActiveCount());
        }
    }
    const double firstMean = firstCount ? first / double(firstCount) : 0;
    const double lastMean = lastCount ? last / double(lastCount) : 0;
    state.counters["ns/buffer_first_min"] = firstMean;
    state.counters["ns/buffer_last_min"] = lastMean;
    state.counters["last/first"] = firstMean > 0 ? lastMean / firstMean : 0;
    state.counters["most_active"] = double(mostActive);
}
BENCHMARK(SongBuffers)
    ->ArgsProduct({{1000, 4000, 16000}, {0, 1}})
    ->ArgNames({"notes", "timed"})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
