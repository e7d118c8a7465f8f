// CBaseFilter: its interfaces, pins by index and by name, graph membership,
// state changes over its pins; the host graph's filter list; the seeking
// pass-through an output pin aggregates.
#include "tests/dshow/GraphTestSupport.h"

#include "platform/dshow/RuntimeObjects.h"

#include <vector>

namespace {

constexpr CLSID kProbe = MakeGuid("{7A3E5D10-2F4B-4C6D-8E9F-1A2B3C4D5E6F}");

// A pin whose state hooks are recorded and may fail.
class CProbePin final : public CBaseOutputPin {
public:
    // The log is borrowed from the filter that owns the pin, so it has to exist before the pin is
    // built and outlast it.
    CProbePin(CBaseFilter* filter, CCritSec* lock, const WCHAR* name, std::vector<std::u16string>* log)
        : CBaseOutputPin(u"probe pin", filter, lock, nullptr, name),
          log(log)
    {}
    // Accepts whatever is offered. The probe's pins get their peer from FakeConnection, so the
    // tests here negotiate no type and no buffers on them.
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return S_OK; }
    // Logs first and returns activeResult afterwards, so a pin set to fail still leaves its line
    // in the log. The base version is not called, as a faked connection has negotiated no
    // allocator that could be committed.
    HRESULT Active() override
    {
        log->push_back(std::u16string(Name()) + u".Active");
        return activeResult;
    }
    // Like Active, this replaces the base version instead of extending it: there is no allocator
    // to decommit.
    HRESULT Inactive() override
    {
        log->push_back(std::u16string(Name()) + u".Inactive");
        return S_OK;
    }
    HRESULT Run(REFERENCE_TIME) override
    {
        log->push_back(std::u16string(Name()) + u".Run");
        return S_OK;
    }
    // Pretends to be connected so that the filter tells it about state changes.
    void FakeConnection(IPin* peer)
    {
        // Stores the peer and counts it by hand because no connection handshake runs. The peer is
        // not told, so two pins can name the same input pin, as MakeProbe does. Each call takes
        // one reference, which Disconnect in ~CProbeFilter gives back.
        connected = peer;
        connected->AddRef();
    }

    // Set by a test to make this one pin refuse to become active; S_OK lets the filter's Pause
    // succeed.
    HRESULT activeResult = S_OK;
    std::vector<std::u16string>* log;
};

// A filter with two pins that write into one shared log. Because the filter's own Pause logs there
// too, a single compare of the vector checks both which hooks ran and their order across filter
// and pins.
class CProbeFilter final : public CBaseFilter {
public:
    CProbeFilter()
        : CBaseFilter(u"probe", nullptr, &filterLock, kProbe),
          first(this, &filterLock, u"First", &log),
          second(this, &filterLock, u"Second", &log)
    {}
    // The destructor body runs before the member pins and the base class are destroyed, so both
    // pins are still whole when they give up their peers. Without this the sink would keep two
    // references and the leak check in TearDown would fail.
    ~CProbeFilter() override
    {
        // The fake connections hold the peer; let it go.
        first.Disconnect();
        second.Disconnect();
    }
    int GetPinCount() override { return 2; }
    // The pins are members of the filter, so this hands out plain pointers without a reference.
    // Index 0 is First and 1 is Second, which fixes the order seen in the logs; any other index
    // gives null.
    CBasePin* GetPin(int n) override { return n == 0 ? &first : n == 1 ? &second : nullptr; }
    STDMETHODIMP Pause() override
    {
        // Logged before the base class does its work, so "Pause" stands ahead of the pins' Active
        // lines. It also shows up when Run pauses the filter, which proves that Run calls the
        // virtual method.
        log.push_back(u"Pause");
        return CBaseFilter::Pause();
    }

    CCritSec filterLock;
    // Declared ahead of the pins on purpose: members are built in declaration order and destroyed
    // in reverse, so the log is there for as long as the pins that point to it.
    std::vector<std::u16string> log;
    CProbePin first;
    CProbePin second;
};

// A clock that tells no time: the filter only holds on to it.
class CIdleClock final : public CUnknown, public IReferenceClock {
public:
    CIdleClock() : CUnknown(u"idle clock", nullptr) {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        // Only the clock interface is added here; the rest, IUnknown included, is left to
        // CUnknown. GetInterface also takes the reference that the caller has to release.
        if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    // All clock methods refuse, so a test passes only if holding the clock involves no call that
    // needs a real time.
    STDMETHODIMP GetTime(REFERENCE_TIME*) override { return E_NOTIMPL; }
    STDMETHODIMP AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override { return E_NOTIMPL; }
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override { return E_NOTIMPL; }
    STDMETHODIMP Unadvise(DWORD_PTR) override { return E_NOTIMPL; }
};

class FilterTest : public GraphTest {
protected:
    void ReleaseAll() override
    {
        // The probe goes first because its pins hold references to the sink's input pin. All of it
        // must be gone before LeakCheckedTest compares its counts.
        probe.Reset();
        GraphTest::ReleaseAll();
    }
    void MakeProbe()
    {
        // The ComPtr takes the first reference to the new object. Both pins then get the sink's
        // input as peer, which a real connection would not allow, but which is enough for the
        // filter to treat them as connected.
        probe = ComPtr<CProbeFilter>(new CProbeFilter);
        probe->first.FakeConnection(sink->Input());
        probe->second.FakeConnection(sink->Input());
    }
    ComPtr<CProbeFilter> probe;
};

// Asks one filter for its other interfaces and compares the raw addresses. IBaseFilter derives
// from IMediaFilter, which derives from IPersist, so all three must share one pointer;
// IAMovieSetup stands outside that chain and is only checked to be reachable.
TEST_F(FilterTest, FilterInterfacesShareOneIdentity)
{
    ComPtr<IBaseFilter> base(source.Get());
    ComPtr<IMediaFilter> media;
    ComPtr<IPersist> persist;
    ComPtr<IAMovieSetup> setup;
    ASSERT_EQ(base.As(IID_IMediaFilter, media), S_OK);
    ASSERT_EQ(base.As(IID_IPersist, persist), S_OK);
    EXPECT_EQ(static_cast<void*>(media.Get()), static_cast<void*>(base.Get()));
    EXPECT_EQ(static_cast<void*>(persist.Get()), static_cast<void*>(base.Get()));
    ASSERT_EQ(base.As(IID_IAMovieSetup, setup), S_OK);
    // S_FALSE is a success code, so the exact compare is needed to tell it from S_OK.
    EXPECT_EQ(setup->Register(), S_FALSE);
    EXPECT_EQ(setup->Unregister(), S_FALSE);
    CLSID clsid{};
    EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_NdxHostSource);
    LPWSTR vendor = nullptr;
    EXPECT_EQ(base->QueryVendorInfo(&vendor), E_NOTIMPL);
    ComPtr<IPin> notAPin;
    EXPECT_EQ(base.As(IID_IPin, notAPin), E_NOINTERFACE);
    // A pin counts on its filter.
    const ULONG before = CountOf(base.Get());
    ComPtr<IPin> pin(source->Output());
    // The pin reference raises the filter's own count from before to before + 1. Holding just a
    // pin therefore keeps its filter alive.
    EXPECT_EQ(CountOf(base.Get()), before + 1);
}

TEST_F(FilterTest, PinsAreFoundByIndexNameAndEnumerator)
{
    AddTransform();
    ComPtr<IPin> found;
    ASSERT_EQ(transform->FindPin(u"Out", found.Put()), S_OK);
    EXPECT_EQ(found.Get(), transform->Output());
    // found still holds the Out pin from the lookup above. A failed lookup has to leave it empty,
    // so that a caller cannot go on with the earlier result.
    EXPECT_EQ(transform->FindPin(u"Nope", found.Put()), VFW_E_NOT_FOUND);
    EXPECT_FALSE(found);
    EXPECT_EQ(transform->FindPin(nullptr, found.Put()), E_POINTER);

    ComPtr<IEnumPins> pins;
    ASSERT_EQ(transform->EnumPins(pins.Put()), S_OK);
    IPin* got[3] = {};
    ULONG fetched = 0;
    // Three pins are asked for and two exist: S_FALSE reports the shortfall, and fetched says how
    // many slots of the array are filled.
    EXPECT_EQ(pins->Next(3, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(got[0], transform->Input());
    EXPECT_EQ(got[1], transform->Output());
    // Next hands out each pin with a reference of its own, held here in plain pointers, so the
    // test must release them by hand.
    got[0]->Release();
    got[1]->Release();
    // Without a place for the count a caller could not learn how many pins came back, so leaving
    // it out is allowed only when asking for one, as the clone does below.
    EXPECT_EQ(pins->Next(2, got, nullptr), E_INVALIDARG);
    ASSERT_EQ(pins->Reset(), S_OK);
    EXPECT_EQ(pins->Skip(1), S_OK);
    ComPtr<IEnumPins> copy;
    // The clone copies the position too. After Reset and Skip(1) both stand at index 1, so the
    // clone's first pin is the output. That was the last one, which is why Skip(5) then returns
    // S_FALSE.
    ASSERT_EQ(pins->Clone(copy.Put()), S_OK);
    IPin* one = nullptr;
    ASSERT_EQ(copy->Next(1, &one, nullptr), S_OK);
    EXPECT_EQ(one, transform->Output());
    one->Release();
    EXPECT_EQ(copy->Skip(5), S_FALSE);

    PIN_INFO info{};
    ASSERT_EQ(transform->Input()->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(transform.Get()));
    EXPECT_EQ(info.dir, PINDIR_INPUT);
    EXPECT_EQ(Text(info.achName), u"In");
    // QueryPinInfo returned the filter with a reference that now belongs to the caller.
    info.pFilter->Release();
    LPWSTR id = nullptr;
    ASSERT_EQ(transform->Output()->QueryId(&id), S_OK);
    EXPECT_EQ(Text(id), u"Out");
    // The id string is task memory handed to the caller, who frees it.
    CoTaskMemFree(id);
    PIN_DIRECTION dir;
    ASSERT_EQ(transform->Output()->QueryDirection(&dir), S_OK);
    EXPECT_EQ(dir, PINDIR_OUTPUT);
    // For this method E_NOTIMPL is an answer rather than an error: by DirectShow's convention it
    // means that all input pins connect to all output pins.
    EXPECT_EQ(transform->Output()->QueryInternalConnections(nullptr, nullptr), E_NOTIMPL);
}

TEST_F(FilterTest, MediaTypeEnumeratorListsWhatThePinOffers)
{
    CMediaType offered[3];
    ASSERT_EQ(MakeFloatAudioType(1, 8000, &offered[0]), S_OK);
    ASSERT_EQ(MakeFloatAudioType(2, 16000, &offered[1]), S_OK);
    ASSERT_EQ(MakeFloatAudioType(2, 32000, &offered[2]), S_OK);
    ASSERT_EQ(source->SetOfferedTypes(offered, 3), S_OK);
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(source->Output()->EnumMediaTypes(types.Put()), S_OK);
    AM_MEDIA_TYPE* got[4] = {};
    ULONG fetched = 0;
    // Asks for four types where three are offered, so the call ends with S_FALSE and a count of 3,
    // in the order in which they were set.
    EXPECT_EQ(types->Next(4, got, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 3u);
    for (ULONG i = 0; i < fetched; ++i) {
        EXPECT_TRUE(offered[i].Equals(*got[i]));
        // Each entry is a separate allocation owned by the caller; DeleteMediaType frees the
        // format block as well as the structure.
        DeleteMediaType(got[i]);
    }
    ASSERT_EQ(types->Reset(), S_OK);
    EXPECT_EQ(types->Skip(2), S_OK);
    ComPtr<IEnumMediaTypes> copy;
    // Cloned after Skip(2), so the copy's first type is offered[2], the 32000 one. With that
    // taken, one more Skip runs past the end.
    ASSERT_EQ(types->Clone(copy.Put()), S_OK);
    ASSERT_EQ(copy->Next(1, got, nullptr), S_OK);
    EXPECT_TRUE(offered[2].Equals(*got[0]));
    DeleteMediaType(got[0]);
    EXPECT_EQ(copy->Skip(1), S_FALSE);
    // Running out of memory part-way hands out nothing.
    ASSERT_EQ(types->Reset(), S_OK);
    // Arms the allocator to fail while the three types are being copied. It is switched off with
    // -1 straight after the call, so that later allocations work as usual.
    NdxFailAllocationAfter(2);
    EXPECT_EQ(types->Next(3, got, &fetched), E_OUTOFMEMORY);
    NdxFailAllocationAfter(-1);
    EXPECT_EQ(fetched, 0u);
    // The failed call must not have moved the position: the next type is still offered[0].
    ASSERT_EQ(types->Next(1, got, nullptr), S_OK);
    EXPECT_TRUE(offered[0].Equals(*got[0]));
    DeleteMediaType(got[0]);
}

TEST_F(FilterTest, GraphMembershipIsVisibleToTheFilter)
{
    FILTER_INFO info{};
    ASSERT_EQ(sink->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(Text(info.achName), u"sink");
    EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(graph.Get()));
    // The graph pointer in FILTER_INFO carries a reference. If it were kept, the graph would
    // outlive the fixture and fail the leak check.
    info.pGraph->Release();
    // GetFilterGraph, unlike QueryFilterInfo, returns a borrowed pointer, so nothing is released
    // here.
    EXPECT_EQ(sink->GetFilterGraph(), static_cast<IFilterGraph*>(graph.Get()));
    EXPECT_EQ(sink->NotifyEvent(EC_GRAPH_CHANGED, 0, 0), S_OK);
    // Exactly one event: the sink's own notification arrived, and adding the two filters in SetUp
    // posted none with this code.
    ASSERT_EQ(graph->EventsWithCode(EC_GRAPH_CHANGED).size(), 1u);

    ComPtr<IBaseFilter> byName;
    ASSERT_EQ(graph->FindFilterByName(u"source", byName.Put()), S_OK);
    EXPECT_EQ(byName.Get(), static_cast<IBaseFilter*>(source.Get()));
    EXPECT_EQ(graph->FindFilterByName(u"missing", byName.Put()), VFW_E_NOT_FOUND);
    auto another = CSinkFilter::Create();
    // The name is taken by the fixture's sink. The next line offers a new name for a filter that
    // is already in the graph, which is refused with a different code.
    EXPECT_EQ(graph->AddFilter(another.Get(), u"sink"), VFW_E_DUPLICATE_NAME);
    EXPECT_EQ(graph->AddFilter(sink.Get(), u"again"), E_INVALIDARG);
    // The refused filter may be added after all. With no name given, the graph has to find one,
    // and the check below only asks that it is not empty.
    ASSERT_EQ(graph->AddFilter(another.Get(), nullptr), S_OK);
    ASSERT_EQ(another->QueryFilterInfo(&info), S_OK);
    EXPECT_FALSE(Text(info.achName).empty());
    info.pGraph->Release();

    // Removing a connected filter breaks its connections first.
    ASSERT_EQ(ConnectDirect(), S_OK);
    ASSERT_EQ(graph->RemoveFilter(sink.Get()), S_OK);
    EXPECT_FALSE(source->OutputPin()->IsConnected());
    EXPECT_EQ(sink->GetFilterGraph(), nullptr);
    // Outside a graph the filter has no one to pass the event to, and the call says so instead of
    // reporting success.
    EXPECT_EQ(sink->NotifyEvent(EC_COMPLETE, 0, 0), E_NOTIMPL);
    EXPECT_EQ(graph->RemoveFilter(sink.Get()), VFW_E_NOT_FOUND);
    // Three filters were in the graph, and with the sink removed the source and the unnamed one
    // are left.
    EXPECT_EQ(graph->FilterCount(), 2);
    EXPECT_EQ(graph->EnumFilters(nullptr), E_NOTIMPL);
}

TEST_F(FilterTest, RunFromStoppedPausesFirstThroughTheOverride)
{
    MakeProbe();
    // Starts with a value other than the expected one, so a GetState that wrote nothing would be
    // noticed.
    FILTER_STATE state = State_Running;
    ASSERT_EQ(probe->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    ASSERT_EQ(probe->Run(1234), S_OK);
    // Run on a stopped filter first pauses it, which activates both pins, and only then runs them.
    // The start time 1234 given to Run is what StreamStartTime returns.
    EXPECT_EQ(probe->log,
              (std::vector<std::u16string>{u"Pause", u"First.Active", u"Second.Active", u"First.Run", u"Second.Run"}));
    EXPECT_EQ(probe->StreamStartTime(), 1234);
    ASSERT_EQ(probe->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    probe->log.clear();
    ASSERT_EQ(probe->Pause(), S_OK); // from Running: the pins stay active
    ASSERT_EQ(probe->Stop(), S_OK);
    // The log was cleared, so this shows only the way down. Pausing from Running adds no Active or
    // Inactive line; Stop then makes each pin inactive once.
    EXPECT_EQ(probe->log, (std::vector<std::u16string>{u"Pause", u"First.Inactive", u"Second.Inactive"}));
    EXPECT_EQ(probe->GetState(0, nullptr), E_POINTER);
}

// Lets the second pin refuse. First is already active by then and is taken back with Inactive;
// Second, which failed, gets no such call. The filter stays stopped and returns the pin's own
// error.
TEST_F(FilterTest, FailedPauseLeavesEveryPinAsItWas)
{
    MakeProbe();
    probe->second.activeResult = VFW_E_NO_ALLOCATOR;
    EXPECT_EQ(probe->Pause(), VFW_E_NO_ALLOCATOR);
    EXPECT_TRUE(probe->IsStopped());
    EXPECT_EQ(probe->log,
              (std::vector<std::u16string>{u"Pause", u"First.Active", u"Second.Active", u"First.Inactive"}));
    // Run goes through the same Pause, so it fails with the same code and the filter does not
    // start.
    EXPECT_EQ(probe->Run(0), VFW_E_NO_ALLOCATOR);
    EXPECT_TRUE(probe->IsStopped());
}

TEST_F(FilterTest, SyncSourceIsHeldUntilReplaced)
{
    ComPtr<IReferenceClock> clock(new CIdleClock);
    ASSERT_EQ(sink->SetSyncSource(clock.Get()), S_OK);
    // One reference is the test's own ComPtr, the other is the sink's.
    EXPECT_EQ(CountOf(clock.Get()), 2u);
    ComPtr<IReferenceClock> got;
    ASSERT_EQ(sink->GetSyncSource(got.Put()), S_OK);
    EXPECT_EQ(got.Get(), clock.Get());
    // Drops the reference from GetSyncSource, so that the final count of 1 shows whether the sink
    // really let go of the clock.
    got.Reset();
    ASSERT_EQ(sink->SetSyncSource(nullptr), S_OK);
    EXPECT_EQ(CountOf(clock.Get()), 1u);
}

// Drives the whole chain through the graph alone and reads the state back from the filters, so a
// filter the graph skipped would show up.
TEST_F(FilterTest, GraphStateChangesReachEveryFilterDownstreamFirst)
{
    AddTransform();
    ASSERT_EQ(ConnectThroughTransform(), S_OK);
    ASSERT_EQ(graph->Run(), S_OK);
    EXPECT_EQ(graph->State(), State_Running);
    // A braced list needs one element type, hence the casts of three different filter types to
    // their common base.
    for (CBaseFilter* f : {static_cast<CBaseFilter*>(source.Get()), static_cast<CBaseFilter*>(transform.Get()),
                           static_cast<CBaseFilter*>(sink.Get())})
        EXPECT_EQ(f->CurrentState(), State_Running);
    ASSERT_EQ(graph->Pause(), S_OK);
    EXPECT_EQ(transform->CurrentState(), State_Paused);
    ASSERT_EQ(graph->Stop(), S_OK);
    EXPECT_TRUE(source->IsStopped() && transform->IsStopped() && sink->IsStopped());
    // Stopped: the allocators are decommitted, so no buffer can be had.
    ComPtr<IMediaSample> sample;
    EXPECT_EQ(source->OutputPin()->GetDeliveryBuffer(sample.Put(), nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
}

// The transform's output pin answers seeking calls by passing them to whatever is connected to the
// transform's input, so the values seen here are those set on the source.
TEST_F(FilterTest, SeekingGoesUpstreamThroughTheAggregatedPassThrough)
{
    AddTransform();
    source->SetSeekingState(5000000, 1000, 4000000);
    ComPtr<IPin> output(transform->Output());
    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(output.As(IID_IMediaSeeking, seeking), S_OK);
    LONGLONG value = 0;
    // With the input unconnected there is no upstream pin to ask. Connecting just the source to
    // the transform is enough to make the same call work; the output side plays no part.
    EXPECT_EQ(seeking->GetDuration(&value), VFW_E_NOT_CONNECTED);
    ASSERT_EQ(graph->ConnectDirect(source->Output(), transform->Input(), nullptr), S_OK);
    ASSERT_EQ(seeking->GetDuration(&value), S_OK);
    EXPECT_EQ(value, 5000000);
    LONGLONG current = 250, stop = 0;
    // Passes a new current position and a null stop. The source's stop therefore remains 4000000
    // while the current position becomes 250, as the next call reads back.
    ASSERT_EQ(seeking->SetPositions(&current, 1, nullptr, 0), S_OK);
    ASSERT_EQ(seeking->GetPositions(&current, &stop), S_OK);
    EXPECT_EQ(current, 250);
    EXPECT_EQ(stop, 4000000);
    ASSERT_EQ(seeking->SetRate(2.0), S_OK);
    double rate = 0;
    ASSERT_EQ(seeking->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 2.0);

    // The source has no IMediaPosition: the pass-through has nothing to ask.
    ComPtr<IMediaPosition> position;
    ASSERT_EQ(output.As(IID_IMediaPosition, position), S_OK);
    REFTIME duration = 0;
    EXPECT_EQ(position->get_Duration(&duration), E_NOTIMPL);
    UINT typeInfo = 0;
    EXPECT_EQ(position->GetTypeInfoCount(&typeInfo), E_NOTIMPL);

    // The pass-through's interfaces belong to the pin: same identity, same count.
    ComPtr<IPin> back;
    ASSERT_EQ(seeking.As(IID_IPin, back), S_OK);
    EXPECT_EQ(back.Get(), output.Get());
    const ULONG before = CountOf(static_cast<IBaseFilter*>(transform.Get()));
    seeking->AddRef();
    // AddRef on the seeking interface goes to the pin and from there to the filter, so the
    // filter's count rises by one and falls again with the Release.
    EXPECT_EQ(CountOf(static_cast<IBaseFilter*>(transform.Get())), before + 1);
    seeking->Release();
    ComPtr<ISeekingPassThru> init;
    // The query is answered by the pin, which does not show the pass-through's set-up interface.
    // Only the inner object's own IUnknown gives access to it.
    EXPECT_EQ(seeking.As(IID_ISeekingPassThru, init), E_NOINTERFACE);
}

// Created without an outer object, so its set-up interface can be queried. Creation has already
// bound it to the sink's pin, which makes a second Init E_UNEXPECTED. A null pin is checked before
// that, so it gives E_POINTER even on a bound object.
TEST_F(FilterTest, PassThruIsBoundOnce)
{
    ComPtr<IUnknown> passThru;
    ASSERT_EQ(CreatePosPassThru(nullptr, FALSE, sink->Input(), passThru.Put()), S_OK);
    ComPtr<ISeekingPassThru> init;
    ASSERT_EQ(passThru.As(IID_ISeekingPassThru, init), S_OK);
    EXPECT_EQ(init->Init(FALSE, sink->Input()), E_UNEXPECTED);
    EXPECT_EQ(init->Init(FALSE, nullptr), E_POINTER);
    EXPECT_EQ(CreatePosPassThru(nullptr, FALSE, nullptr, passThru.Put()), E_POINTER);
}

} // namespace
