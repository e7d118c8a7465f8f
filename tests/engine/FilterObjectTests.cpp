// The composed filter object: its interface map, construction and
// teardown (also when an allocation fails), the pin index, the small
// interfaces it answers itself, and its state changes without a graph.
#include "tests/engine/FilterFixture.h"

#include <cstring>
#include <vector>

namespace {

// Exercises the complete filter object through its COM interfaces and a few direct calls, with no
// graph around it. The fixture tests start from a fresh filter held by one owning reference; the
// lifetime tests create their own instances, because they need control over references, the outer
// object or failing allocations. The counter here is shared by the two hook functions and read by
// the lock test, which installs the hooks and removes them at its end. Tests that inject
// allocation failures switch them off again before going on.
int appLocks = 0;
void CountLock()
{
    ++appLocks;
}
void CountUnlock()
{
    --appLocks;
}

} // namespace

TEST_F(FilterTest, InterfaceMapAnswersEveryIdentifierWithItsPart)
{
    struct Case {
        const char* name;
        IID iid;
        void* expected;
    };
    // The queried reference ends with this statement, so the raw pointer relies on the filter
    // keeping its store alive for the rest of the test.
    CParamStore* store = CParamStore::FromInterface(Query<IMediaParams>(IID_IMediaParams).Get());
    // Each cast selects the base subobject whose address the query must return. IPersist is
    // reachable through both IPersistStream and IBaseFilter, so the table also fixes which of the
    // two is answered.
    const Case cases[] = {
        {"IDispatch", IID_IDispatch, static_cast<IDispatch*>(filter)},
        {"ISpecifyPropertyPages", IID_ISpecifyPropertyPages, static_cast<ISpecifyPropertyPages*>(filter)},
        {"IPersistStream", IID_IPersistStream, static_cast<IPersistStream*>(filter)},
        {"ISoftSynth", IID_ISoftSynth, static_cast<ISoftSynth*>(filter)},
        {"ISoftSynth (second id)", IID_ISoftSynth2, static_cast<ISoftSynth*>(filter)},
        {"ISourceSettings", IID_ISourceSettings, static_cast<ISourceSettings*>(filter)},
        {"IHostCompanionSlot", IID_IHostCompanionSlot, static_cast<IHostCompanionSlot*>(filter)},
        {"IBaseFilter", IID_IBaseFilter, static_cast<IBaseFilter*>(filter)},
        {"IMediaFilter", IID_IMediaFilter, static_cast<IBaseFilter*>(filter)},
        {"IPersist", IID_IPersist, static_cast<IBaseFilter*>(filter)},
        {"IAMovieSetup", IID_IAMovieSetup, static_cast<IAMovieSetup*>(filter)},
        {"IUnknown", IID_IUnknown, filter->GetNonDelegatingUnknown()},
        {"IMediaParams", IID_IMediaParams, static_cast<IMediaParams*>(store)},
        {"IMediaParamInfo", IID_IMediaParamInfo, static_cast<IMediaParamInfo*>(store)},
        {"IParamEditHookup", IID_IParamEditHookup, static_cast<IParamEditHookup*>(store)},
        {"IParamEditNotify", IID_IParamEditNotify, static_cast<IParamEditNotify*>(store)},
    };
    const LONG filterRefs = FilterRefs();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Through the non-delegating IUnknown and through a delegating one alike.
        for (IUnknown* via : {unknown.Get(), static_cast<IUnknown*>(static_cast<IBaseFilter*>(filter))}) {
            void* p = nullptr;
            ASSERT_EQ(S_OK, via->QueryInterface(c.iid, &p));
            EXPECT_EQ(c.expected, p);
            // The cast from void* is valid because every COM interface begins with the IUnknown
            // methods. Releasing here balances the query, which the count comparison after the
            // loop depends on.
            static_cast<IUnknown*>(p)->Release();
        }
    }
    EXPECT_EQ(filterRefs, FilterRefs());

    // Starting from a non-null value makes the null check below prove that a failed query clears
    // its output.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, unknown->QueryInterface(IID_IPin, &p));
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(E_POINTER, unknown->QueryInterface(IID_IDispatch, nullptr));
}

// A store interface obtained through the filter adds to the store's own count, so a host that
// holds only such pointers does not keep the filter alive.
TEST_F(FilterTest, StoreInterfacesCountOnTheStoreNotTheFilter)
{
    const LONG filterRefs = FilterRefs();
    ComPtr<IMediaParamInfo> info = Query<IMediaParamInfo>(IID_IMediaParamInfo);
    EXPECT_EQ(filterRefs, FilterRefs());
    // The store forwards what it does not answer itself back to the filter.
    ComPtr<IParamEditNotify> edit;
    EXPECT_EQ(S_OK, info->QueryInterface(IID_IParamEditNotify, edit.PutVoid()));
    ComPtr<IBaseFilter> back;
    EXPECT_EQ(S_OK, info->QueryInterface(IID_IBaseFilter, back.PutVoid()));
    EXPECT_EQ(static_cast<IBaseFilter*>(filter), back.Get());
}

TEST_F(FilterTest, StoreThatOutlivesItsFilterAnswersNoInterface)
{
    ComPtr<IMediaParams> params = Query<IMediaParams>(IID_IMediaParams);
    // The raw pointer owns nothing and would dangle after the reset. The store's last reference is
    // the local one, which goes at the end of the body, before TearDown compares the counts.
    filter = nullptr;
    unknown.Reset(); // the filter is gone; the store is not
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, params->QueryInterface(IID_IBaseFilter, &p));
    EXPECT_EQ(nullptr, p);
    MP_DATA v = 0;
    EXPECT_EQ(S_OK, params->GetParam(Enabled, &v));
    EXPECT_EQ(1.0f, v);
}

TEST_F(FilterTest, ClassIdThroughEveryPersistInterface)
{
    CLSID id{};
    ASSERT_EQ(S_OK, Query<IPersist>(IID_IPersist)->GetClassID(&id));
    EXPECT_EQ(CLSID_GateFilter, id);
    // Cleared so that the second comparison cannot pass on the answer left by the first.
    id = GUID_NULL;
    ASSERT_EQ(S_OK, Query<IPersistStream>(IID_IPersistStream)->GetClassID(&id));
    EXPECT_EQ(CLSID_GateFilter, id);
    EXPECT_EQ(E_POINTER, Query<IBaseFilter>(IID_IBaseFilter)->GetClassID(nullptr));
}

TEST_F(FilterTest, PagesDispatchAndVendorInfo)
{
    ComPtr<ISpecifyPropertyPages> pages = Query<ISpecifyPropertyPages>(IID_ISpecifyPropertyPages);
    CAUUID list{};
    ASSERT_EQ(S_OK, pages->GetPages(&list));
    ASSERT_EQ(1u, list.cElems);
    EXPECT_EQ(CLSID_GatePropPage, list.pElems[0]);
    // The page array comes from the task allocator and belongs to the caller.
    CoTaskMemFree(list.pElems);
    EXPECT_EQ(E_POINTER, pages->GetPages(nullptr));
    // Zero lets no allocation through, so the page array itself cannot be made. The list still
    // holds a count of 1 from the successful call, and the later check for 0 shows that the
    // failing call resets it.
    NdxFailAllocationAfter(0);
    EXPECT_EQ(E_OUTOFMEMORY, pages->GetPages(&list));
    NdxFailAllocationAfter(-1);
    EXPECT_EQ(0u, list.cElems);

    ComPtr<IDispatch> dispatch = Query<IDispatch>(IID_IDispatch);
    // An arbitrary non-zero value, to show that the unimplemented call leaves its output
    // untouched.
    UINT count = 7;
    EXPECT_EQ(E_NOTIMPL, dispatch->GetTypeInfoCount(&count));
    EXPECT_EQ(7u, count);
    EXPECT_EQ(E_NOTIMPL, dispatch->GetTypeInfo(0, 0, nullptr));
    EXPECT_EQ(E_NOTIMPL, dispatch->GetIDsOfNames(IID_IUnknown, nullptr, 0, 0, nullptr));
    EXPECT_EQ(E_NOTIMPL, dispatch->Invoke(0, IID_IUnknown, 0, 0, nullptr, nullptr, nullptr, nullptr));

    LPWSTR vendor = nullptr;
    EXPECT_EQ(E_NOTIMPL, Query<IBaseFilter>(IID_IBaseFilter)->QueryVendorInfo(&vendor));
}

TEST_F(FilterTest, NewFilterHasTheInputAndOneOutputPin)
{
    EXPECT_EQ(2, filter->GetPinCount());
    ASSERT_NE(nullptr, filter->GetPin(0));
    ASSERT_NE(nullptr, filter->GetPin(1));
    EXPECT_EQ(nullptr, filter->GetPin(2));
    EXPECT_EQ(nullptr, filter->GetPin(-1));
    EXPECT_EQ(u"Input", PinName(filter->GetPin(0)));
    EXPECT_EQ(u"Output 1", PinName(filter->GetPin(1)));
    PIN_DIRECTION dir{};
    filter->GetPin(1)->QueryDirection(&dir);
    EXPECT_EQ(PINDIR_OUTPUT, dir);

    // Through the host's own walk of the pins.
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(S_OK, Query<IBaseFilter>(IID_IBaseFilter)->EnumPins(pins.Put()));
    IPin* got[3] = {};
    ULONG fetched = 0;
    // Three are requested but two exist, so the enumerator delivers both and reports the shortfall
    // with S_FALSE, which is still a success code.
    EXPECT_EQ(S_FALSE, pins->Next(3, got, &fetched));
    ASSERT_EQ(2u, fetched);
    EXPECT_EQ(static_cast<IPin*>(filter->GetPin(0)), got[0]);
    EXPECT_EQ(static_cast<IPin*>(filter->GetPin(1)), got[1]);
    // Next adds a reference to each pin it delivers, and a raw array does not release them by
    // itself.
    got[0]->Release();
    got[1]->Release();

    ComPtr<IPin> found;
    ASSERT_EQ(S_OK, Query<IBaseFilter>(IID_IBaseFilter)->FindPin(u"Output 1", found.Put()));
    EXPECT_EQ(static_cast<IPin*>(filter->GetPin(1)), found.Get());
}

TEST_F(FilterTest, StateChangesWithoutConnections)
{
    ComPtr<IBaseFilter> base = Query<IBaseFilter>(IID_IBaseFilter);
    FILTER_STATE s{};
    EXPECT_EQ(S_OK, base->Stop()); // already stopped
    ASSERT_EQ(S_OK, base->Pause());
    base->GetState(0, &s);
    EXPECT_EQ(State_Paused, s);
    ASSERT_EQ(S_OK, base->Run(0));
    base->GetState(0, &s);
    EXPECT_EQ(State_Running, s);
    ASSERT_EQ(S_OK, base->Pause());
    EXPECT_EQ(0, filter->StreamPosition());
    EXPECT_EQ(S_OK, base->Pause()); // paused already: nothing happens
    ASSERT_EQ(S_OK, base->Stop());
    base->GetState(0, &s);
    EXPECT_EQ(State_Stopped, s);
}

TEST(FilterLifetimeTest, AppLockHeldForTheFilterLifetime)
{
    SetGateFilterAppLock(&CountLock, &CountUnlock);
    // The counter outlives a single test run, so it starts from zero here, before the first
    // instance takes its lock.
    appLocks = 0;
    HRESULT hr = S_OK;
    CUnknown* a = CGateFilter::CreateInstance(nullptr, &hr);
    CUnknown* b = CGateFilter::CreateInstance(nullptr, &hr);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(2, appLocks);
    {
        ComPtr<IUnknown> onlyReference(a->GetNonDelegatingUnknown());
    } // its release destroys the filter
    EXPECT_EQ(1, appLocks);
    {
        ComPtr<IUnknown> onlyReference(b->GetNonDelegatingUnknown());
    }
    EXPECT_EQ(0, appLocks);
    SetGateFilterAppLock(nullptr, nullptr);
}

// Every allocation of the construction failing in turn: the filter reports
// the failure (or is not made at all), and deleting it, as the factory does,
// leaves nothing behind.
TEST(FilterLifetimeTest, EveryAllocationFailureOfConstructionIsReportedAndCleanedUp)
{
    const LONG objects = CBaseObject::ObjectsActive();
    // A trial construction and teardown measures how many allocations can be made to fail. The
    // temporary pointer destroys the filter at the end of its own statement.
    const LONG first = NdxAllocationCount();
    {
        HRESULT hr = S_OK;
        ComPtr<IUnknown>(CGateFilter::CreateInstance(nullptr, &hr)->GetNonDelegatingUnknown());
    }
    const LONG steps = NdxAllocationCount() - first;
    ASSERT_GT(steps, 0);
    int failures = 0;
    // The value k is the number of allocations let through before one fails. If the trial counted
    // 12, k runs from 0 to 13: 0 fails the first allocation, 11 the twelfth, and the last two
    // rounds reach past the counted ones, covering the successful path as well.
    for (LONG k = 0; k < steps + 2; ++k) {
        SCOPED_TRACE(k);
        HRESULT hr = S_OK;
        NdxFailAllocationAfter(k);
        CUnknown* made = CGateFilter::CreateInstance(nullptr, &hr);
        // Switched off before the checks and the clean-up, so that the injected failure can strike
        // only during construction.
        NdxFailAllocationAfter(-1);
        if (made == nullptr || FAILED(hr)) {
            ++failures;
            if (made != nullptr) {
                EXPECT_EQ(E_OUTOFMEMORY, hr);
                // No reference has been taken on the new object yet, so it is deleted directly
                // instead of through Release.
                delete made;
            }
        } else {
            ComPtr<IUnknown>(made->GetNonDelegatingUnknown());
        }
        // Compared in every round, so that an object left behind is reported with the k that
        // caused it.
        EXPECT_EQ(objects, CBaseObject::ObjectsActive());
    }
    // Guards against the loop passing without a single failure having reached the construction.
    EXPECT_GT(failures, 0);
}

TEST(FilterLifetimeTest, AggregatedFilterDelegatesToTheOuterObject)
{
    // Lives on the stack and never deletes itself; its count starts at 1 and only records what the
    // filter adds and releases.
    struct Outer final : IUnknown {
        STDMETHODIMP QueryInterface(REFIID, void** ppv) override
        {
            ++queries;
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++refs); }
        STDMETHODIMP_(ULONG) Release() override { return ULONG(--refs); }
        int refs = 1;
        int queries = 0;
    } outer;
    HRESULT hr = S_OK;
    CUnknown* made = CGateFilter::CreateInstance(&outer, &hr);
    ASSERT_EQ(S_OK, hr);
    IUnknown* inner = made->GetNonDelegatingUnknown();
    // The non-delegating IUnknown keeps the filter's own lifetime, apart from the outer object's
    // count. This reference is released by hand at the end, after the interface pointer is gone.
    inner->AddRef();
    ComPtr<ISoftSynth> synth;
    ASSERT_EQ(S_OK, inner->QueryInterface(IID_ISoftSynth, synth.PutVoid()));
    EXPECT_EQ(2, outer.refs); // the interface's reference went to the outer object
    void* p = nullptr;
    // The filter does implement IBaseFilter, but a query on an aggregated interface must go to the
    // outer object, which refuses it. Its query counter moving from 0 to 1 shows who was asked.
    synth->QueryInterface(IID_IBaseFilter, &p);
    EXPECT_EQ(1, outer.queries);
    synth.Reset();
    EXPECT_EQ(1, outer.refs);
    inner->Release();
}

TEST_F(FilterTest, EditsThroughTheFilterKeepTheParameterChecks)
{
    ComPtr<IParamEditNotify> edit = Query<IParamEditNotify>(IID_IParamEditNotify);
    ComPtr<IMediaParams> params = Query<IMediaParams>(IID_IMediaParams);
    // Index 1 is Passive and 7 lies past the table. EditValues stores 4.0 at index 1 and then
    // stops at 7, so the error does not undo the value already written, as the read at the end
    // confirms.
    DWORD indices[] = {1, 7};
    MP_DATA values[] = {4.0f, 2.0f};
    // Indices past the table are skipped by begin and end...
    EXPECT_EQ(S_OK, edit->BeginEdit(indices, 2));
    // ...and refused by the values, after the ones before them took effect.
    EXPECT_EQ(E_INVALIDARG, edit->EditValues(indices, 2, values));
    EXPECT_EQ(S_OK, edit->EndEdit(indices, 2));
    MP_DATA v = 0;
    ASSERT_EQ(S_OK, params->GetParam(Passive, &v));
    EXPECT_EQ(4.0f, v);
}
