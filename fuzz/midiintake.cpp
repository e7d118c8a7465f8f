// Fuzz target for the MIDI intake and the streaming that follows it. The
// input is a script of host calls on a gate filter in a running graph:
// event lists with any records at any host times (lists that lie about
// their count or fail an item), short-message lists with any bytes, time
// base restarts and loop spans, per-source settings, flushes, parameter
// values, state changes and buffers of audio of up to a few thousand frames.
//
// What must hold: every intake call answers as the connection allows
// (E_UNEXPECTED while no host is connected); every event queued is
// accounted for as dispatched, discarded by its source's mute, flushed or
// still pending, and FlushEvents leaves both queues empty; finite audio
// (magnitudes up to 1e15) with finite parameter values comes out finite;
// running out of memory in any intake or dispatch loses no event from the
// tally; and nothing outlives the graph.
#include "fuzz/GateHarness.h"
#include "host/services/HostLists.h"

#include <cstring>

namespace {

constexpr const char* kTarget = "fuzz_midiintake";
constexpr int kMaxOps = 64;
constexpr int kMaxItems = 64;
constexpr LONG kMaxFrames = 4096;
constexpr int kMaxBuffers = 8;

using fuzzgate::Fail;

LONG PickHostTime(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: return in.ConsumeIntegral<LONG>();
    case 1: return in.ConsumeBool() ? 0x7FFFFFFF : LONG(0x80000000u);
    default: return in.ConsumeIntegralInRange<LONG>(-1000, 5000);
    }
}

// Makes the list report a count other than its own, or fail one item.
template <class List>
void Mislead(FuzzedDataProvider& in, List* list, int items)
{
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0: list->ReportCount(in.ConsumeIntegralInRange<LONG>(-2, items + 4)); break;
    case 1: list->FailAt(in.ConsumeIntegralInRange<LONG>(0, items), E_FAIL); break;
    case 2: list->FailCount(E_OUTOFMEMORY); break;
    default: break;
    }
}

struct Session {
    fuzzgate::CGateGraph g{kTarget};
    bool connected = false;

    void QueueEvents(FuzzedDataProvider& in)
    {
        const int items = in.ConsumeIntegralInRange(0, kMaxItems);
        std::vector<SynthEvent> events(static_cast<size_t>(items));
        for (SynthEvent& e : events) {
            e = SynthEvent{};
            // The host writes the first 20 bytes: any bytes at all, with the
            // time and kind steered towards what matters often enough.
            std::vector<uint8_t> raw = in.ConsumeBytes<uint8_t>(20);
            if (!raw.empty()) std::memcpy(&e, raw.data(), raw.size());
            if (in.ConsumeBool()) {
                e.hostTime = PickHostTime(in);
                e.kind = in.ConsumeIntegralInRange<int32_t>(0, 12);
                if (e.kind == Note) {
                    static constexpr int32_t kDurations[] = {-1, 0, 1, 10, 1000, -2, 0x7FFFFFFF, INT32_MIN};
                    e.duration = kDurations[in.ConsumeIntegralInRange<size_t>(0, std::size(kDurations) - 1)];
                }
            }
        }
        CHostEventList* made = CHostEventList::Create(events);
        if (made == nullptr) Fail(kTarget, "no event list");
        ComPtr<CHostEventList> list = ComPtr<CHostEventList>::Attach(made);
        Mislead(in, list.Get(), items);
        const LONG sourceId = in.ConsumeIntegral<LONG>();
        fuzzgate::CFailureWindow shortage(in);
        const HRESULT hr = g.synth->QueueEvents(0, 0, sourceId, list.Get());
        if (!connected && hr != E_UNEXPECTED) Fail(kTarget, "event intake without a host", hr);
        if (list->RefCount() != 1) Fail(kTarget, "the event list's references did not come back");
    }

    void QueueMessages(FuzzedDataProvider& in)
    {
        const int items = in.ConsumeIntegralInRange(0, kMaxItems);
        std::vector<ShortMessage> messages(static_cast<size_t>(items));
        for (ShortMessage& m : messages) {
            m.time = in.ConsumeBool() ? PickHostTime(in) : in.ConsumeIntegralInRange<LONG>(0, 100);
            m.message = in.ConsumeIntegral<uint32_t>();
        }
        CHostMessageList* made = CHostMessageList::Create(messages);
        if (made == nullptr) Fail(kTarget, "no message list");
        ComPtr<CHostMessageList> list = ComPtr<CHostMessageList>::Attach(made);
        Mislead(in, list.Get(), items);
        const LONG sourceId = in.ConsumeIntegral<LONG>();
        fuzzgate::CFailureWindow shortage(in);
        const HRESULT hr = g.synth->QueueShortMessages(sourceId, list.Get());
        if (!connected && hr != E_UNEXPECTED) Fail(kTarget, "message intake without a host", hr);
        if (list->RefCount() != 1) Fail(kTarget, "the message list's references did not come back");
    }

    void SourceSetting(FuzzedDataProvider& in)
    {
        ComPtr<ISourceSettings> settings;
        if (FAILED(g.filter->QueryInterface(IID_ISourceSettings, settings.PutVoid())))
            Fail(kTarget, "no ISourceSettings");
        SourceSettingChange change{};
        change.setting = in.ConsumeIntegralInRange<int32_t>(-1, 6);
        change.sourceId = in.ConsumeIntegralInRange<int32_t>(-2, 2);
        change.value = in.ConsumeIntegral<uint8_t>();
        change.mask = in.ConsumeIntegral<uint8_t>();
        fuzzgate::CFailureWindow shortage(in);
        const HRESULT hr = settings->SetSourceSetting(&change);
        if (hr != S_OK && !(shortage.armed && hr == E_OUTOFMEMORY)) Fail(kTarget, "SetSourceSetting refused", hr);
    }

    void PushBuffers(FuzzedDataProvider& in)
    {
        const int buffers = in.ConsumeIntegralInRange(1, kMaxBuffers);
        for (int b = 0; b < buffers; ++b) {
            const LONG frames = in.ConsumeBool() ? in.ConsumeIntegralInRange<LONG>(0, kMaxFrames)
                                                 : in.ConsumeIntegralInRange<LONG>(0, 64);
            // A few distinct values spread over the buffer keep the input short.
            const float a = fuzzgate::PickSample(in);
            const float c = fuzzgate::PickSample(in);
            const std::vector<float> data = fuzzgate::Pattern(size_t(frames) * g.channels, a, c);
            PushOptions o;
            o.discontinuity = in.ConsumeBool();
            o.hasStart = in.ConsumeBool();
            o.start = in.ConsumeIntegral<REFERENCE_TIME>();
            o.silent = in.ConsumeIntegralInRange<LONG>(-1, 1);
            // A shortage while the events of the buffer are dispatched.
            fuzzgate::CFailureWindow shortage(in);
            const HRESULT hr = g.Push(data, frames, o);
            // Refusals are fine (a stopped graph, a flush); a crash is not.
            (void)hr;
        }
    }

    void Run(FuzzedDataProvider& in)
    {
        g.Build(in.ConsumeBool() ? 2 : 1, fuzzgate::PickRate(in), in.ConsumeIntegralInRange(0, 7) != 0);
        DWORD offer = in.ConsumeIntegralInRange<DWORD>(0, OfferAll);
        if (in.ConsumeIntegralInRange(0, 3) != 0) offer |= OfferTimeConverter;
        const HRESULT hr = g.ConnectHost(offer, fuzzgate::PickRate(in));
        connected = (offer & OfferTimeConverter) != 0;
        if (connected != (hr == S_OK)) Fail(kTarget, "Connect answered against the offer", hr);
        if (g.graph->Run() != S_OK) Fail(kTarget, "the graph did not run");

        for (int op = 0; op < kMaxOps && in.remaining_bytes() > 0; ++op) {
            switch (in.ConsumeIntegralInRange(0, 12)) {
            case 0:
            case 1: QueueEvents(in); break;
            case 2:
            case 3: QueueMessages(in); break;
            case 4:
            case 5: PushBuffers(in); break;
            case 6: g.synth->SetStartTime(PickHostTime(in)); break;
            case 7: g.synth->AddLoopSpan(PickHostTime(in), PickHostTime(in)); break;
            case 8: g.synth->FlushEvents(0); break;
            case 9: SourceSetting(in); break;
            case 10: {
                const DWORD index = in.ConsumeIntegralInRange<DWORD>(0, 4);
                const float v = in.ConsumeFloatingPointInRange<float>(-20.0f, 20.0f);
                if (g.params->SetParam(index, v) != S_OK) Fail(kTarget, "SetParam refused a slot");
                break;
            }
            case 11:
                switch (in.ConsumeIntegralInRange(0, 3)) {
                case 0: g.graph->Stop(); break;
                case 1: g.graph->Pause(); break;
                default: g.graph->Run(); break;
                }
                break;
            case 12:
                g.synth->Disconnect();
                connected = false;
                if (in.ConsumeBool()) connected = g.ConnectHost(OfferAll, fuzzgate::PickRate(in)) == S_OK;
                break;
            }
        }

        // Nothing is lost and nothing counted twice, and a flush leaves no event behind.
        CSynthBase::EventTally t = g.gate->Tally();
        if (t.queued != t.dispatched + t.discarded + t.flushed + t.pending)
            Fail(kTarget, "the event tally does not add up");
        if (g.synth->FlushEvents(0) != S_OK) Fail(kTarget, "FlushEvents failed");
        t = g.gate->Tally();
        if (t.pending != 0 || t.active != 0) Fail(kTarget, "FlushEvents left events queued");
        if (t.queued != t.dispatched + t.discarded + t.flushed) Fail(kTarget, "events went missing in the flush");
        g.CheckOutputFinite();
        g.TearDown();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    Session session;
    session.Run(in);
    return 0;
}
