// Host threads driving the gate filter while the graph streams through it:
// MIDI intake, parameter changes and envelopes, flushes of the queues,
// saved-state round trips and output-pin changes, all at once. Bounded in
// iterations; run under ThreadSanitizer, so any unguarded access is a report.
#include "tests/e2e/GraphFixture.h"

#include <atomic>
#include <thread>

using namespace e2e;

namespace {

constexpr LONG kFrames = 256;
constexpr int kMinBuffers = 300;
constexpr int kMaxBuffers = 20000;
constexpr int kHostRounds = 1500;
constexpr int kHostThreads = 4;

} // namespace

TEST_F(GraphTest, HostThreadsAndStreamingShareTheFilter)
{
    CSinkFilter& sink = AddSink();
    ConnectAll();
    ConnectHost();
    ASSERT_EQ(S_OK, graph->Run());

    // Everyone starts together; the stream goes on until every host thread
    // has done its rounds (and at least kMinBuffers, at most kMaxBuffers).
    std::atomic<bool> go{false};
    std::atomic<int> hostsDone{0};
    std::atomic<int> pushed{0};
    std::atomic<int> failures{0};
    auto wait = [&] {
        while (!go.load()) std::this_thread::yield();
    };
    auto check = [&](HRESULT hr) {
        if (FAILED(hr)) failures.fetch_add(1);
    };

    std::thread stream([&] {
        wait();
        const std::vector<float> in = Ramp(kFrames);
        for (int i = 0; i < kMaxBuffers && (i < kMinBuffers || hostsDone.load() < kHostThreads); ++i) {
            PushOptions o;
            o.hasStart = true;
            o.start = REFERENCE_TIME(i) * kFrames * 10000000 / kRate;
            o.discontinuity = i % 50 == 0;
            check(source->Push(in.data(), kFrames, o));
            pushed.fetch_add(1);
        }
        check(source->EndOfStream());
    });

    std::thread midi([&] {
        wait();
        for (int i = 0; i < kHostRounds; ++i) {
            const LONG t = i * 3;
            check(QueueEvents({hostevents::NoteEvent(t, uint8_t(60 + i % 12), 100, -1),
                               hostevents::NoteEvent(t + 2, uint8_t(60 + i % 12), 0, 0),
                               hostevents::NoteEvent(t, 40, 90, 5), hostevents::ControllerEvent(t, 1, 64)}));
            check(QueueMessages({hostevents::Short(t, 0x90, 72, 80), hostevents::Short(t + 1, 0x80, 72, 0)}));
            if (i % 40 == 39) check(synth->FlushEvents(0));
        }
        hostsDone.fetch_add(1);
    });

    std::thread automation([&] {
        wait();
        for (int i = 0; i < kHostRounds; ++i) {
            check(params->SetParam(Passive, float(i % 8)));
            const REFERENCE_TIME at = REFERENCE_TIME(i) * 20000;
            MP_ENVELOPE_SEGMENT seg{at, at + 100000, 0.0f, 7.0f, MP_CURVE_LINEAR, MPF_ENVLP_STANDARD};
            check(params->AddEnvelope(i % 2 ? Active : kAllParams, 1, &seg));
            if (i % 25 == 24) check(params->FlushEnvelope(kAllParams, 0, at));
            MP_DATA v = 0;
            check(params->GetParam(Enabled, &v));
        }
        hostsDone.fetch_add(1);
    });

    std::thread persistence([&] {
        wait();
        ComPtr<IPersistStream> persist;
        check(filter->QueryInterface(IID_IPersistStream, persist.PutVoid()));
        for (int i = 0; i < kHostRounds / 4; ++i) {
            ComPtr<CMemoryStream> stream = CMemoryStream::Create();
            check(persist->Save(stream.Get(), TRUE));
            LARGE_INTEGER zero{};
            stream->Seek(zero, STREAM_SEEK_SET, nullptr);
            check(persist->Load(stream.Get()));
        }
        hostsDone.fetch_add(1);
    });

    std::thread pins([&] {
        wait();
        for (int i = 0; i < kHostRounds / 4; ++i) {
            LONG id = 0;
            check(gate->AddOutputPin(nullptr, &id));
            check(gate->GetPinCount() >= 2 ? S_OK : E_FAIL);
            check(gate->RemoveOutputPin(id));
        }
        hostsDone.fetch_add(1);
    });

    go.store(true);

    stream.join();
    midi.join();
    automation.join();
    persistence.join();
    pins.join();

    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(size_t(pushed.load()), sink.SampleCount());
    EXPECT_GE(pushed.load(), kMinBuffers);
    EXPECT_EQ(1, sink.CountOf(SinkEventKind::EndOfStream));
    EXPECT_EQ(S_OK, graph->Stop());
}

namespace {

// A host's edit sink that frees itself at its last Release, so a forwarded
// call made without its own reference would touch freed memory.
class CDyingSink final : public IParamEditNotify {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        *ppv = riid == IID_IUnknown || riid == IID_IParamEditNotify ? this : nullptr;
        if (*ppv == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(refs.fetch_add(1) + 1); }
    STDMETHODIMP_(ULONG) Release() override
    {
        const LONG left = refs.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return ULONG(left);
    }
    STDMETHODIMP BeginEdit(DWORD*, DWORD) override { return Touch(); }
    STDMETHODIMP EditValues(DWORD*, DWORD, MP_DATA*) override { return Touch(); }
    STDMETHODIMP EndEdit(DWORD*, DWORD) override { return Touch(); }

private:
    ~CDyingSink() = default;
    HRESULT Touch()
    {
        calls.fetch_add(1);
        return S_OK;
    }
    std::atomic<LONG> refs{1};
    std::atomic<LONG> calls{0};
};

} // namespace

// The host replaces and drops its edit sink while the editor's edits are
// being forwarded to it.
TEST_F(GraphTest, EditSinkReplacedWhileEditsAreForwarded)
{
    ComPtr<IParamEditHookup> hookup;
    ComPtr<IParamEditNotify> edit;
    ASSERT_EQ(S_OK, filter->QueryInterface(IID_IParamEditHookup, hookup.PutVoid()));
    ASSERT_EQ(S_OK, filter->QueryInterface(IID_IParamEditNotify, edit.PutVoid()));
    std::atomic<bool> go{false};
    std::thread host([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < 3000; ++i) {
            CDyingSink* sink = new CDyingSink;
            hookup->SetEditNotify(sink);
            sink->Release(); // the store's is now the only reference
            hookup->SetEditNotify(nullptr);
        }
    });
    std::thread editor([&] {
        while (!go.load()) std::this_thread::yield();
        DWORD index = Passive;
        for (int i = 0; i < 3000; ++i) {
            MP_DATA v = float(i % 8);
            edit->BeginEdit(&index, 1);
            edit->EditValues(&index, 1, &v);
            edit->EndEdit(&index, 1);
        }
    });
    go.store(true);
    host.join();
    editor.join();
}
