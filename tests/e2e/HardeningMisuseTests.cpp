// A host that drives the filter wrongly: buffers on a pin that cannot take
// them, samples that lie about their size or come from nobody's allocator,
// MIDI after the host has disconnected, pins used after their filter is
// gone, references given back once too often and name-list positions made
// up. Each gets a clear answer; the address-sanitizer build is the judge
// that none of it reaches memory it must not.
#include "tests/e2e/GraphFixture.h"

#include "platform/softsynth/NameInterfaces.h"
#include "tests/support/MemorySample.h"

#include <climits>

using namespace e2e;

namespace {

// A media sample that forwards to a real one but may misstate its size,
// its data length or its data pointer.
class CLyingSample final : public IMediaSample {
public:
    explicit CLyingSample(LONG size) : real(CMemorySample::Create(size)) {}

    LONG size = 0;
    LONG length = 0;
    bool nullPointer = false;
    HRESULT pointerResult = S_OK;
    BYTE* Data() { return real->Data(); }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMediaSample) {
            *ppv = static_cast<IMediaSample*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++refs); }
    STDMETHODIMP_(ULONG) Release() override { return ULONG(--refs); } // lives on the test's stack
    STDMETHODIMP GetPointer(BYTE** ppBuffer) override
    {
        if (FAILED(pointerResult)) return pointerResult;
        if (nullPointer) {
            *ppBuffer = nullptr;
            return S_OK;
        }
        return real->GetPointer(ppBuffer);
    }
    STDMETHODIMP_(LONG) GetSize() override { return size; }
    STDMETHODIMP GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override { return real->GetTime(s, e); }
    STDMETHODIMP SetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override { return real->SetTime(s, e); }
    STDMETHODIMP IsSyncPoint() override { return real->IsSyncPoint(); }
    STDMETHODIMP SetSyncPoint(BOOL b) override { return real->SetSyncPoint(b); }
    STDMETHODIMP IsPreroll() override { return real->IsPreroll(); }
    STDMETHODIMP SetPreroll(BOOL b) override { return real->SetPreroll(b); }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return length; }
    STDMETHODIMP SetActualDataLength(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** type) override { return real->GetMediaType(type); }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* type) override { return real->SetMediaType(type); }
    STDMETHODIMP IsDiscontinuity() override { return real->IsDiscontinuity(); }
    STDMETHODIMP SetDiscontinuity(BOOL b) override { return real->SetDiscontinuity(b); }
    STDMETHODIMP GetMediaTime(LONGLONG* s, LONGLONG* e) override { return real->GetMediaTime(s, e); }
    STDMETHODIMP SetMediaTime(LONGLONG* s, LONGLONG* e) override { return real->SetMediaTime(s, e); }

    LONG refs = 1;

private:
    ComPtr<CMemorySample> real;
};

ComPtr<IMemInputPin> Transport(IPin* pin)
{
    ComPtr<IMemInputPin> transport;
    EXPECT_EQ(S_OK, pin->QueryInterface(IID_IMemInputPin, transport.PutVoid()));
    return transport;
}

} // namespace

TEST_F(GraphTest, ReceiveOnAPinThatCannotTakeBuffersIsRefused)
{
    CSinkFilter& sink = AddSink();
    ComPtr<CMemorySample> sample = CMemorySample::Create(64);
    ComPtr<IMemInputPin> transport = Transport(Input());

    EXPECT_EQ(VFW_E_NOT_CONNECTED, transport->Receive(sample.Get())) << "unconnected";
    ConnectAll();
    EXPECT_EQ(VFW_E_WRONG_STATE, transport->Receive(sample.Get())) << "stopped";
    ASSERT_EQ(S_OK, graph->Run());
    ASSERT_EQ(S_OK, Input()->BeginFlush());
    EXPECT_EQ(S_FALSE, transport->Receive(sample.Get())) << "flushing";
    ASSERT_EQ(S_OK, Input()->EndFlush());
    ASSERT_EQ(S_OK, graph->Stop());
    EXPECT_EQ(VFW_E_WRONG_STATE, transport->Receive(sample.Get())) << "stopped again";
    // ReceiveMultiple stops at the first refusal and says how far it got.
    IMediaSample* two[2] = {sample.Get(), sample.Get()};
    LONG done = -1;
    EXPECT_EQ(VFW_E_WRONG_STATE, transport->ReceiveMultiple(two, 2, &done));
    EXPECT_EQ(0, done);
    EXPECT_EQ(E_INVALIDARG, transport->ReceiveMultiple(two, -1, &done));
    EXPECT_EQ(E_POINTER, transport->ReceiveMultiple(nullptr, 1, &done));
    EXPECT_EQ(0u, sink.SampleCount());
    EXPECT_EQ(1, sample->RefCount()) << "a refused sample is not kept";
}

// A sample of nobody's allocator is read through its own interface only;
// one that misstates its length or its data is refused or rendered as far
// as its buffer really goes, never beyond.
TEST_F(GraphTest, ForeignAndLyingSamplesNeverReachPastTheirBuffer)
{
    CSinkFilter& sink = AddSink();
    ConnectAll();
    ASSERT_EQ(S_OK, params->SetParam(Passive, 0.0f)); // Normal: the input passes unchanged
    ASSERT_EQ(S_OK, graph->Run());
    ComPtr<IMemInputPin> transport = Transport(Input());

    const std::vector<float> in = Ramp(32);
    ComPtr<CMemorySample> foreign = CMemorySample::Create(LONG(in.size() * 4));
    std::memcpy(foreign->Data(), in.data(), in.size() * 4);
    EXPECT_EQ(S_OK, transport->Receive(foreign.Get()));
    ASSERT_EQ(1u, sink.SampleCount());
    EXPECT_EQ(in, Floats(sink.Samples()[0]));
    EXPECT_EQ(1, foreign->RefCount());

    struct Case {
        const char* what;
        LONG size;
        LONG length;
        bool nullPointer;
        HRESULT pointerResult;
        HRESULT expected;
    };
    const Case cases[] = {
        {"length beyond the size", 64, 65, false, S_OK, E_INVALIDARG},
        {"length far beyond the size", 64, INT_MAX, false, S_OK, E_INVALIDARG},
        {"negative length", 64, -8, false, S_OK, E_INVALIDARG},
        {"negative size", -64, 8, false, S_OK, E_INVALIDARG},
        {"partial frame", 64, 63, false, S_OK, S_OK},
        {"no data pointer", 64, 64, true, S_OK, S_OK},
        {"failing data pointer", 64, 64, false, E_FAIL, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sink.ClearRecords();
        CLyingSample lying(64);
        lying.size = c.size;
        lying.length = c.length;
        lying.nullPointer = c.nullPointer;
        lying.pointerResult = c.pointerResult;
        std::memcpy(lying.Data(), in.data(), 64);
        EXPECT_EQ(c.expected, transport->Receive(&lying));
        EXPECT_EQ(1, lying.refs) << "references taken on the sample came back";
        if (c.expected != S_OK) {
            EXPECT_EQ(0u, sink.SampleCount()) << "nothing is delivered for a refused sample";
            continue;
        }
        // Whole frames only, and nothing made up for data that cannot be read.
        ASSERT_EQ(1u, sink.SampleCount());
        const std::vector<float> out = Floats(sink.Samples()[0]);
        const size_t frames = size_t(c.length) / 8;
        ASSERT_EQ(frames * 2, out.size());
        const bool readable = !c.nullPointer && SUCCEEDED(c.pointerResult);
        for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(readable ? in[i] : 0.0f, out[i]) << i;
    }
    EXPECT_EQ(S_OK, graph->Stop());
}

// Once the host has disconnected, MIDI is refused and conversions answer 0;
// a later connection works again.
TEST_F(GraphTest, CallsAfterDisconnectAreRefusedCleanly)
{
    ConnectHost();
    ASSERT_EQ(S_OK, QueueEvents({hostevents::NoteEvent(0, 60, 100, -1)}));
    EXPECT_EQ(441, gate->HostTimeToSamples(10));
    ASSERT_EQ(S_OK, synth->Disconnect());
    EXPECT_EQ(S_OK, synth->Disconnect()) << "a second disconnect changes nothing";

    EXPECT_EQ(E_UNEXPECTED, QueueEvents({hostevents::NoteEvent(0, 61, 100, -1)}));
    EXPECT_EQ(E_UNEXPECTED, QueueMessages({hostevents::Short(0, 0x90, 62, 100)}));
    EXPECT_EQ(E_POINTER, synth->QueueEvents(0, 0, 0, nullptr));
    EXPECT_EQ(0, gate->HostTimeToSamples(1000));
    EXPECT_EQ(0, gate->SamplesToHostTime(44100));
    EXPECT_EQ(S_OK, synth->SetStartTime(100));
    EXPECT_EQ(S_OK, synth->AddLoopSpan(0, 100));
    ComPtr<IHostCompanionSlot> slot;
    ASSERT_EQ(S_OK, filter->QueryInterface(IID_IHostCompanionSlot, slot.PutVoid()));
    ComPtr<IUnknown> companion;
    EXPECT_EQ(S_FALSE, slot->GetHostCompanion(companion.Put()));
    // Pin changes no longer need the host's consent.
    LONG id = 0;
    EXPECT_EQ(S_OK, gate->AddOutputPin(nullptr, &id));
    EXPECT_EQ(S_OK, gate->RemoveOutputPin(id));
    const CSynthBase::EventTally t = gate->Tally();
    EXPECT_EQ(1u, t.queued) << "only the event queued while connected";
    EXPECT_EQ(1u, t.flushed) << "SetStartTime emptied it";

    host.Reset();
    ConnectHost();
    EXPECT_EQ(S_OK, QueueEvents({hostevents::NoteEvent(0, 60, 100, -1)}));
}

// The filter's own references on its output pins are not the host's to
// give back: a Release too many on a pin the filter still holds is refused
// instead of freeing the pin under the filter.
TEST_F(GraphTest, ReleaseTooManyOnAPinTheFilterHoldsIsRefused)
{
    const LONG underflows = CBaseObject::ReleaseUnderflows();
    IPin* pin = Output(); // no reference: the filter's own
    EXPECT_EQ(1u, pin->Release()) << "the filter's reference remains";
    EXPECT_EQ(underflows + 1, CBaseObject::ReleaseUnderflows());
    // The pin is still the filter's, whole and usable.
    ASSERT_EQ(pin, Output());
    PIN_INFO info{};
    ASSERT_EQ(S_OK, pin->QueryPinInfo(&info));
    EXPECT_EQ(u"Output 1", std::u16string(info.achName));
    if (info.pFilter) info.pFilter->Release();
    CSinkFilter& sink = AddSink();
    ConnectAll();
    ASSERT_EQ(S_OK, graph->Run());
    const std::vector<float> in = Ramp(16);
    EXPECT_EQ(S_OK, source->Push(in.data(), 16));
    EXPECT_EQ(1u, sink.SampleCount());
    EXPECT_EQ(S_OK, graph->Stop());
}

// A filter the factory has just made holds no reference yet: a Release
// then is one too many, refused without destroying anything.
TEST_F(GraphTest, ReleaseTooManyOnANewFilterIsRefused)
{
    const LONG underflows = CBaseObject::ReleaseUnderflows();
    const LONG objects = CBaseObject::ObjectsActive();
    HRESULT hr = S_OK;
    CUnknown* made = CGateFilter::CreateInstance(nullptr, &hr);
    ASSERT_EQ(S_OK, hr);
    IUnknown* inner = made->GetNonDelegatingUnknown();
    EXPECT_EQ(0u, inner->Release());
    EXPECT_EQ(underflows + 1, CBaseObject::ReleaseUnderflows());
    // Still whole: it answers, and its first real reference frees it.
    ComPtr<IBaseFilter> again;
    ASSERT_EQ(S_OK, inner->QueryInterface(IID_IBaseFilter, again.PutVoid()));
    EXPECT_EQ(2, static_cast<CGateFilter*>(made)->GetPinCount());
    again.Reset();
    EXPECT_EQ(objects, CBaseObject::ObjectsActive());
}

// A host that keeps a removed pin and the filter's last reference goes:
// the pin answers as one that belongs to nothing, also when asked to
// connect, and its own last Release frees it.
TEST_F(GraphTest, RemovedPinOutlivesItsFilterAndRefusesToConnect)
{
    CSinkFilter& sink = AddSink();
    LONG id = 0;
    ASSERT_EQ(S_OK, gate->AddOutputPin(nullptr, &id));
    ComPtr<IPin> kept(static_cast<IPin*>(gate->FindOutputPin(id)));
    ASSERT_TRUE(kept);
    ASSERT_EQ(S_OK, gate->RemoveOutputPin(id));
    graph->Clear();
    synth.Reset();
    params.Reset();
    filter.Reset();
    gate = nullptr;

    EXPECT_NE(S_OK, kept->Connect(sink.Input(), nullptr));
    ComPtr<IPin> peer;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, kept->ConnectedTo(peer.Put()));
    EXPECT_EQ(S_FALSE, kept->Disconnect());
    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(S_OK, kept->QueryInterface(IID_IMediaSeeking, seeking.PutVoid()));
    LONGLONG duration = 0;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, seeking->GetDuration(&duration));
    seeking.Reset();
    kept.Reset(); // the last reference: freed here, which ASan watches
}

// Positions a host makes up, or keeps from another list, are refused
// without being followed.
TEST_F(GraphTest, ForgedNameListPositionsAreRefused)
{
    ComPtr<INameList> patches;
    ComPtr<INameList> notes;
    ASSERT_EQ(S_OK, synth->GetPatchNames(0, patches.Put()));
    ASSERT_EQ(S_FALSE, synth->GetNoteNames(0, 0, notes.Put()));
    NAMELISTPOS own = nullptr;
    NAMELISTPOS other = nullptr;
    ASSERT_EQ(S_OK, patches->GetFirstPosition(&own));
    ASSERT_EQ(S_OK, notes->GetFirstPosition(&other));

    char name[32] = "untouched";
    INT index = -7;
    // This list's own end: nothing more.
    NAMELISTPOS pos = own;
    EXPECT_EQ(S_FALSE, patches->GetNextName(&pos, &index, name, sizeof name));
    for (NAMELISTPOS forged :
         {other, reinterpret_cast<NAMELISTPOS>(uintptr_t(0x10)), reinterpret_cast<NAMELISTPOS>(uintptr_t(0xDEADBEEF)),
          reinterpret_cast<NAMELISTPOS>(&name)}) {
        if (forged == own) continue; // equal by chance: not forged
        pos = forged;
        const HRESULT hr = patches->GetNextName(&pos, &index, name, sizeof name);
        EXPECT_TRUE(hr == E_INVALIDARG || hr == S_FALSE) << std::hex << hr;
        EXPECT_EQ(forged, pos) << "a refused position is left as it was";
        EXPECT_EQ(-7, index);
        EXPECT_STREQ("untouched", name);
    }
    pos = nullptr;
    EXPECT_EQ(S_FALSE, patches->GetNextName(&pos, &index, name, sizeof name));
    EXPECT_EQ(E_POINTER, patches->GetNextName(nullptr, &index, name, sizeof name));
    EXPECT_EQ(E_POINTER, patches->GetNextName(&pos, &index, name, -1));
}
