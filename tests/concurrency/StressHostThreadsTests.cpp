// Four host threads, the streaming thread and the graph's thread all in one
// gate filter at once: MIDI intake, queue flushes, time base restarts and
// the host's services handed over again, parameters and envelopes, and the
// instrument's name lists and the filter's pins, against a
// stream of buffers and an output pin that comes and goes. Bounded in
// operations; a watchdog turns a deadlock into a failure instead of a hang,
// ThreadSanitizer turns a race into one, and the event tally shows that
// every event handed in was either rendered or flushed.
#include "tests/e2e/GraphFixture.h"

#include "platform/win32/MessagePresenter.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace e2e;

namespace {

constexpr LONG kFrames = 256;
constexpr int kRounds = 600;       // per host thread
constexpr int kPinRounds = 300;    // output pins added and removed
constexpr int kMaxBuffers = 20000; // the stream ends when the others are done, or here
constexpr auto kDeadline = std::chrono::seconds(240);

std::atomic<int> loopedBoxes{0};
int CountingPresenter(const char*, const char*, UINT)
{
    loopedBoxes.fetch_add(1);
    return IDOK;
}

// Fails the whole program when the work is not done by the deadline: a
// deadlocked thread can neither be joined nor reported from inside.
class CWatchdog {
public:
    explicit CWatchdog(const char* what)
        : thread([this, what] {
              std::unique_lock<std::mutex> hold(lock);
              if (!wake.wait_for(hold, kDeadline, [this] { return done; })) {
                  std::fprintf(stderr, "watchdog: %s did not finish within %lld s: deadlock?\n", what,
                               static_cast<long long>(kDeadline.count()));
                  std::abort();
              }
          })
    {}
    ~CWatchdog()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            done = true;
        }
        wake.notify_all();
        thread.join();
    }

private:
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
    std::thread thread;
};

} // namespace

TEST_F(GraphTest, FourHostThreadsStreamingAndPinChangesLoseNoEvent)
{
    const NdxMessagePresenter previous = NdxSetMessagePresenter(CountingPresenter);
    CSinkFilter& sink = AddSink();
    ConnectAll();
    ConnectHost();
    ASSERT_EQ(S_OK, graph->Run());

    std::atomic<bool> go{false};
    std::atomic<int> hostsDone{0};
    std::atomic<int> failures{0};
    std::atomic<uint64_t> handedIn{0}; // events the host's lists carried into successful calls
    std::atomic<int> pushed{0};
    auto wait = [&] {
        while (!go.load()) std::this_thread::yield();
    };
    auto check = [&](HRESULT hr) {
        if (FAILED(hr)) failures.fetch_add(1);
    };
    // While the host is briefly disconnected, intake is refused (E_UNEXPECTED).
    auto queueEvents = [&](const std::vector<SynthEvent>& events) {
        const HRESULT hr = QueueEvents(events);
        if (hr != E_UNEXPECTED) check(hr);
        if (hr == S_OK) handedIn.fetch_add(events.size());
    };
    auto queueMessages = [&](const std::vector<ShortMessage>& messages, uint64_t channelMessages) {
        const HRESULT hr = QueueMessages(messages);
        if (hr != E_UNEXPECTED) check(hr);
        if (hr == S_OK) handedIn.fetch_add(channelMessages);
    };

    {
        CWatchdog watchdog("the stress test");
        std::thread stream([&] {
            wait();
            const std::vector<float> in = Ramp(kFrames);
            for (int i = 0; i < kMaxBuffers && hostsDone.load() < 5; ++i) {
                PushOptions o;
                o.hasStart = true;
                o.start = REFERENCE_TIME(i) * kFrames * 10000000 / kRate;
                o.discontinuity = i % 64 == 0;
                check(source->Push(in.data(), kFrames, o));
                pushed.fetch_add(1);
            }
            // However the threads were scheduled, the stream renders at least
            // one event: on a loaded machine the hosts may all finish, the
            // last of them emptying the queues, before the stream got far.
            check(synth->SetStartTime(0));
            queueEvents({hostevents::NoteEvent(1, 64, 100, -1)});
            for (int i = 0; i < 2; ++i) {
                PushOptions o;
                o.hasStart = true;
                o.start = REFERENCE_TIME(kMaxBuffers + i) * kFrames * 10000000 / kRate;
                check(source->Push(in.data(), kFrames, o));
                pushed.fetch_add(1);
            }
            check(source->EndOfStream());
        });

        // Host thread 1: MIDI from event lists and short messages.
        std::thread midi([&] {
            wait();
            for (int i = 0; i < kRounds; ++i) {
                const LONG t = i * 2;
                queueEvents({hostevents::NoteEvent(t, uint8_t(60 + i % 12), 100, -1),
                             hostevents::NoteEvent(t + 3, uint8_t(60 + i % 12), 0, 0),
                             hostevents::NoteEvent(t, 30, 90, 4), hostevents::ControllerEvent(t, 1, 64),
                             hostevents::ControllerEvent(t + 1, 123, 0)});
                // The timing clock byte is skipped and queues nothing.
                queueMessages({hostevents::Short(t, 0x90, 72, 80), hostevents::Short(t, 0xF8),
                               hostevents::Short(t + 1, 0x80, 72, 0), hostevents::Short(t + 1, 0xE0, 0, 64)},
                              3);
            }
            hostsDone.fetch_add(1);
        });

        // Host thread 2: parameters and envelopes.
        std::thread automation([&] {
            wait();
            for (int i = 0; i < kRounds; ++i) {
                check(params->SetParam(DWORD(i % 5), float(i % 8)));
                const REFERENCE_TIME at = REFERENCE_TIME(i) * 50000;
                MP_ENVELOPE_SEGMENT segs[2] = {
                    {at, at + 200000, 0.0f, 7.0f, MP_CURVE_LINEAR, MPF_ENVLP_STANDARD},
                    {at + 200000, at + 400000, 7.0f, 1.0f, MP_CURVE_SINE, MPF_ENVLP_STANDARD}};
                check(params->AddEnvelope(i % 3 ? DWORD(i % 4) : kAllParams, 2, segs));
                if (i % 16 == 15) check(params->FlushEnvelope(kAllParams, 0, at));
                MP_DATA v = 0;
                check(params->GetParam(DWORD(i % 5), &v));
            }
            hostsDone.fetch_add(1);
        });

        // Host thread 3: the time base and the queues, with some MIDI of its
        // own, and now and then the host's services dropped and handed over
        // afresh while the stream converts times through them.
        std::thread timeline([&] {
            wait();
            for (int i = 0; i < kRounds; ++i) {
                queueEvents({hostevents::NoteEvent(i, 48, 70, -1), hostevents::NoteEvent(i + 5, 48, 0, 0)});
                switch (i % 8) {
                case 3: check(synth->FlushEvents(0)); break;
                case 5: check(synth->AddLoopSpan(0, 10)); break;
                case 7: check(synth->SetStartTime(i)); break;
                default: break;
                }
                if (i % 50 == 49) {
                    check(synth->Disconnect());
                    CHost* fresh = nullptr;
                    check(CHost::Create(CTempoMap::Milliseconds(), kRate, OfferAll, &fresh));
                    if (fresh) check(synth->Connect(fresh)); // takes the creator's reference
                }
            }
            hostsDone.fetch_add(1);
        });

        // Host thread 4: the instrument's names and their lists.
        std::thread names([&] {
            wait();
            char text[64];
            for (int i = 0; i < kRounds; ++i) {
                ComPtr<INameList> list;
                check(synth->GetPatchNames(i % 4 - 1, list.Put()));
                if (list) {
                    INT size = 0;
                    check(list->GetSize(&size));
                    check(list->GetListName(text, sizeof text));
                    check(list->GetNameOfIndex(i % 128, text, sizeof text));
                    NAMELISTPOS pos = nullptr;
                    check(list->GetFirstPosition(&pos));
                    INT index = 0;
                    if (list->GetNextName(&pos, &index, text, sizeof text) != S_FALSE) failures.fetch_add(1);
                }
                ComPtr<INameList> notes;
                check(synth->GetNoteNames(0, i % 130, notes.Put()));
                ComPtr<INameList> controllers;
                check(synth->GetControllerNames(controllers.Put()));
                INT* banks = nullptr;
                INT count = 0;
                check(synth->GetBanks(&banks, &count));
                CoTaskMemFree(banks);
                // The host's view of the pins while the graph's thread changes them.
                ComPtr<IEnumPins> pinList;
                check(filter->EnumPins(pinList.Put()));
                for (ComPtr<IPin> pin; pinList && pinList->Next(1, pin.Put(), nullptr) == S_OK;) {
                    PIN_INFO info{};
                    check(pin->QueryPinInfo(&info));
                    if (info.pFilter) info.pFilter->Release();
                }
            }
            hostsDone.fetch_add(1);
        });

        // The graph's thread: an unconnected output pin comes and goes.
        std::thread pins([&] {
            wait();
            for (int i = 0; i < kPinRounds; ++i) {
                LONG id = 0;
                check(gate->AddOutputPin(nullptr, &id));
                if (gate->GetPinCount() < 3) failures.fetch_add(1);
                check(gate->RemoveOutputPin(id));
            }
            hostsDone.fetch_add(1);
        });

        go.store(true);
        midi.join();
        automation.join();
        timeline.join();
        names.join();
        pins.join();
        stream.join();
    }
    NdxSetMessagePresenter(previous);

    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(size_t(pushed.load()), sink.SampleCount());
    EXPECT_EQ(1, sink.CountOf(SinkEventKind::EndOfStream));
    EXPECT_EQ(2, gate->GetPinCount()) << "every added pin was removed again";

    // Every event handed in was queued, and every queued one either reached
    // the processor or was emptied out by a flush or a restart.
    ASSERT_EQ(S_OK, synth->FlushEvents(0));
    const CSynthBase::EventTally t = gate->Tally();
    EXPECT_EQ(handedIn.load(), t.queued);
    EXPECT_EQ(0u, t.discarded) << "no source was muted";
    EXPECT_EQ(0u, t.pending);
    EXPECT_EQ(0u, t.active);
    EXPECT_EQ(t.queued, t.dispatched + t.flushed);
    EXPECT_GT(t.dispatched, 0u) << "the stream rendered none of the events";
    EXPECT_EQ(S_OK, graph->Stop());
}

// A host thread keeps asking a pin about itself while the graph's thread
// removes the pin from its filter: the pin changes its filter and its lock
// under the question, and must answer either as the filter's pin or as a
// pin of nobody, never with a torn read.
TEST_F(GraphTest, PinAnswersWhileTheGraphRemovesIt)
{
    constexpr int kPins = 200;
    std::atomic<int> failures{0};
    CMediaType type;
    ASSERT_EQ(S_OK, MakeFloatAudioType(2, kRate, &type));
    CWatchdog watchdog("the pin removal test");
    for (int round = 0; round < kPins; ++round) {
        LONG id = 0;
        ASSERT_EQ(S_OK, gate->AddOutputPin(nullptr, &id));
        ComPtr<IPin> pin(static_cast<IPin*>(gate->FindOutputPin(id)));
        ASSERT_TRUE(pin);
        std::atomic<bool> removed{false};
        std::thread host([&] {
            for (int i = 0; i < 50 || !removed.load(); ++i) {
                PIN_INFO info{};
                if (pin->QueryPinInfo(&info) != S_OK) failures.fetch_add(1);
                if (info.pFilter) {
                    if (info.pFilter != filter.Get()) failures.fetch_add(1);
                    info.pFilter->Release();
                }
                ComPtr<IPin> peer;
                if (pin->ConnectedTo(peer.Put()) != VFW_E_NOT_CONNECTED) failures.fetch_add(1);
                ComPtr<IMediaSeeking> seeking;
                if (pin->QueryInterface(IID_IMediaSeeking, seeking.PutVoid()) != S_OK) failures.fetch_add(1);
                // The input is not connected: no types, nothing acceptable.
                ComPtr<IEnumMediaTypes> types;
                if (pin->EnumMediaTypes(types.Put()) != VFW_E_NOT_CONNECTED) failures.fetch_add(1);
                if (pin->QueryAccept(&type) != S_FALSE) failures.fetch_add(1);
            }
        });
        std::this_thread::yield();
        ASSERT_EQ(S_OK, gate->RemoveOutputPin(id));
        removed.store(true);
        host.join();
    }
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(2, gate->GetPinCount());
}
