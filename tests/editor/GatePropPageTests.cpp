// The property page opened by a host frame over a real parameter store.
#include "tests/editor/PageFrame.h"

#include "platform/com/TaskMem.h"
#include "platform/runtime/WindowSvg.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

TEST_F(PageFrame, ANewFilterShowsItsDefaults)
{
    Open(&filter);
    // A slider's position is the number of the mode: 1 is Silence and 0 is Normal.
    EXPECT_EQ(Pos(IDC_PASSIVE_SLIDER), 1);
    EXPECT_EQ(Text(IDC_PASSIVE_LABEL), "Silence");
    EXPECT_EQ(Pos(IDC_ACTIVE_SLIDER), 0);
    EXPECT_EQ(Text(IDC_ACTIVE_LABEL), "Normal");
    EXPECT_EQ(Pos(IDC_UNUSED_SLIDER), 0);
    EXPECT_EQ(Text(IDC_UNUSED_LABEL), "0");
    for (int id : {IDC_PASSIVE_SLIDER, IDC_ACTIVE_SLIDER, IDC_UNUSED_SLIDER}) {
        EXPECT_EQ(SendMessageA(Item(id), TBM_GETRANGEMIN, 0, 0), 0);
        EXPECT_EQ(SendMessageA(Item(id), TBM_GETRANGEMAX, 0, 0), 7);
    }
    EXPECT_FALSE(IsWindowEnabled(Item(IDC_UNUSED_SLIDER)));
    EXPECT_TRUE(IsWindowEnabled(Item(IDC_ACTIVE_SLIDER)));
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    EXPECT_EQ(page->Apply(), S_OK);
}

TEST_F(PageFrame, MovingTheActiveSliderSetsTheParameterAndReachesTheHostSink)
{
    ComPtr<IParamEditHookup> hookup;
    ASSERT_EQ(filter.QueryInterface(IID_IParamEditHookup, hookup.PutVoid()), S_OK);
    // The sink is registered with the filter, not with the page. It hears of an edit because the
    // page sends its changes through the filter.
    ASSERT_EQ(hookup->SetEditNotify(&hostSink), S_OK);
    Open(&filter);

    Scroll(IDC_ACTIVE_SLIDER, 5);
    EXPECT_EQ(filter.Get(Active), 5.0f);
    EXPECT_EQ(Text(IDC_ACTIVE_LABEL), "Swap Channels");
    ASSERT_EQ(hostSink.edits.size(), 1u);
    EXPECT_EQ(hostSink.edits[0].indices, std::vector<DWORD>{Active});
    EXPECT_EQ(hostSink.edits[0].values, std::vector<MP_DATA>{5.0f});
    // Neither counter goes below zero, so a sum of 0 means that both are 0.
    EXPECT_EQ(hostSink.begins + hostSink.ends, 0) << "no BeginEdit or EndEdit around slider moves";

    // A whole drag: every notification is sent, the end one included.
    ASSERT_TRUE(NdxUserDragTrackbar(Item(IDC_PASSIVE_SLIDER), 2));
    EXPECT_EQ(filter.Get(Passive), 2.0f);
    EXPECT_EQ(Text(IDC_PASSIVE_LABEL), "Left Only");
    // One edit came from the single scroll above and three from the drag. They all carry the value
    // 2, because repeated values are passed on rather than filtered out.
    ASSERT_EQ(hostSink.edits.size(), 4u);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(hostSink.edits[i].indices, std::vector<DWORD>{Passive});
        EXPECT_EQ(hostSink.edits[i].values, std::vector<MP_DATA>{2.0f});
    }
    EXPECT_EQ(page->IsPageDirty(), S_FALSE) << "applied at once: never modified";

    // Scrolls from anything but the three sliders, or without a control, do nothing.
    SendMessageA(dialog, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 3), reinterpret_cast<LPARAM>(Item(IDC_ACTIVE_LABEL)));
    SendMessageA(dialog, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 3), 0);
    EXPECT_EQ(hostSink.edits.size(), 4u);
    hookup->SetEditNotify(nullptr);
}

// A host sink that closes the page from inside the edit it is told about.
class ClosingSink final : public IParamEditNotify {
public:
    IPropertyPage* page = nullptr; // the last reference, handed over by the test
    int edits = 0;
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The sink lives on the test's stack and is not counted; the fixed results just keep callers
    // content.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP BeginEdit(DWORD*, DWORD) override { return S_OK; }
    STDMETHODIMP EndEdit(DWORD*, DWORD) override { return S_OK; }
    STDMETHODIMP EditValues(DWORD*, DWORD, MP_DATA*) override
    {
        ++edits;
        if (IPropertyPage* p = page) {
            // Cleared first, so that a further edit cannot close the page twice. The calls then
            // follow a host's own order: the window goes, then the objects, then the site, and
            // last the reference that keeps the page alive. All this happens while the page is
            // still inside its scroll handling, so after sending an edit the page must not rely on
            // its window or its members still being there.
            page = nullptr;
            p->Deactivate();
            p->SetObjects(0, nullptr);
            p->SetPageSite(nullptr);
            p->Release();
        }
        return S_OK;
    }
};

TEST_F(PageFrame, AHostThatClosesThePageFromItsSinkDuringADragIsSafe)
{
    ClosingSink closer;
    ComPtr<IParamEditHookup> hookup;
    ASSERT_EQ(filter.QueryInterface(IID_IParamEditHookup, hookup.PutVoid()), S_OK);
    hookup->SetEditNotify(&closer);
    Open(&filter);
    HWND slider = Item(IDC_ACTIVE_SLIDER);
    // Detach hands the reference over without releasing it, so the Release inside the sink is the
    // last one and destroys the page in the middle of the drag.
    closer.page = page.Detach();
    EXPECT_TRUE(NdxUserDragTrackbar(slider, 6));
    // A drag sends three edits when the page stays open, as the test above shows.
    EXPECT_EQ(closer.edits, 1) << "the page and its window went during the first notification";
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_EQ(filter.Get(Active), 6.0f);
    // The count of live objects is back where it was before the page was made, so the page was
    // freed and not just closed.
    EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore);
    // The filter outlives this local sink and has to forget it before the sink goes out of scope.
    hookup->SetEditNotify(nullptr);
}

TEST_F(PageFrame, UnusedSliderCannotBeDraggedButAReportedScrollStillSetsParameter2)
{
    Open(&filter);
    EXPECT_FALSE(NdxUserDragTrackbar(Item(IDC_UNUSED_SLIDER), 3));
    EXPECT_EQ(filter.Get(Unused), 0.0f);
    // Scroll reports the move to the page directly, so the disabled control does not stop it. The
    // page goes by which slider reports, not by whether it is enabled.
    Scroll(IDC_UNUSED_SLIDER, 4, TB_THUMBPOSITION);
    EXPECT_EQ(filter.Get(Unused), 4.0f);
    EXPECT_EQ(Text(IDC_UNUSED_LABEL), "4");
}

// One value and what the page shows for it. Position and label are worked out separately: the
// position is held within 0 to 7, the label is not, so 12 puts the slider at 7 but reads "12".
struct ShownValue {
    float value;
    LONG pos;
    const char* modeLabel;   // Passive / Active
    const char* numberLabel; // Unused
};

TEST_F(PageFrame, ValuesShowTruncatedWithinTheRangeAndOutOfRangeModesAsNumbers)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Fractions are cut off toward zero before a mode is looked up, so 7.999 is still mode 7. The
    // large values guard the number formatting: -2.5e9 is below the range of a 32-bit integer, and
    // 3.0e38 has 39 digits, too many for a 64-bit one. NaN has no place in the range and puts the
    // slider at 0.
    const ShownValue cases[] = {
        {6.7f, 6, "Amp Mod", "6"},
        {7.999f, 7, "Mono", "7"},
        {0.5f, 0, "Normal", "0"},
        {-0.9f, 0, "Normal", "0"}, // truncates to 0, not to "-0"
        {12.0f, 7, "12", "12"},
        {8.0f, 7, "8", "8"},
        {-1.0f, 0, "-1", "-1"},
        {-2.5e9f, 0, "-2500000000", "-2500000000"},
        {3.0e38f, 7, "300000000549775575777803994281145270272", "300000000549775575777803994281145270272"},
        {std::nanf(""), 0, "NaN", "NaN"},
        {inf, 7, "Inf", "Inf"},
        {-inf, 0, "-Inf", "-Inf"},
    };
    // The page is opened once, before the loop, so each row has to reach it through the refresh
    // timer.
    Open(&filter);
    for (const ShownValue& c : cases) {
        SCOPED_TRACE(c.value);
        filter.Set(Passive, c.value);
        filter.Set(Active, c.value);
        filter.Set(Unused, c.value);
        // Setting a value on the store does not tell the page; one full interval must pass, and it
        // must bring exactly one tick.
        EXPECT_EQ(NdxPumpTimers(CGatePropPage::kRefreshIntervalMs), 1) << "the page refreshes every 200 ms";
        EXPECT_EQ(Pos(IDC_PASSIVE_SLIDER), c.pos);
        EXPECT_EQ(Pos(IDC_ACTIVE_SLIDER), c.pos);
        EXPECT_EQ(Pos(IDC_UNUSED_SLIDER), c.pos);
        EXPECT_EQ(Text(IDC_PASSIVE_LABEL), c.modeLabel);
        EXPECT_EQ(Text(IDC_ACTIVE_LABEL), c.modeLabel);
        EXPECT_EQ(Text(IDC_UNUSED_LABEL), c.numberLabel);
    }
}

TEST_F(PageFrame, AValueSetBeforeOpeningShowsAtOnce)
{
    filter.Set(Passive, 6.7f);
    // No timer is pumped in this test, so the page has to read the values while it opens.
    Open(&filter);
    EXPECT_EQ(Pos(IDC_PASSIVE_SLIDER), 6);
    EXPECT_EQ(Text(IDC_PASSIVE_LABEL), "Amp Mod");
}

TEST_F(PageFrame, TheRefreshFollowsChangesMadeElsewhereUntilThePageCloses)
{
    Open(&filter);
    filter.Set(Active, 3.0f);
    // One millisecond short of the interval nothing may happen yet. The pumped time adds up, so
    // the single millisecond below completes the 200.
    EXPECT_EQ(NdxPumpTimers(CGatePropPage::kRefreshIntervalMs - 1), 0);
    EXPECT_EQ(Text(IDC_ACTIVE_LABEL), "Normal");
    EXPECT_EQ(NdxPumpTimers(1), 1);
    EXPECT_EQ(Pos(IDC_ACTIVE_SLIDER), 3);
    EXPECT_EQ(Text(IDC_ACTIVE_LABEL), "Right Only");
    ASSERT_EQ(page->Deactivate(), S_OK);
    EXPECT_EQ(NdxPumpTimers(1000), 0) << "the timer was killed with the window";
    RECT r{0, 0, 218, 236};
    // The objects are not set again: deactivating closes the window but keeps the filter, and the
    // new window shows its value at once.
    ASSERT_EQ(page->Activate(frame, &r, FALSE), S_OK) << "and a new activation starts it again";
    // The first window is gone, so the fixture's handle has to be fetched anew before any control
    // is read.
    dialog = GetWindow(frame, GW_CHILD);
    EXPECT_EQ(Text(IDC_ACTIVE_LABEL), "Right Only");
    EXPECT_EQ(NdxPumpTimers(CGatePropPage::kRefreshIntervalMs), 1);
}

TEST_F(PageFrame, ObjectsWithoutMediaParamsLeaveThePageInert)
{
    Open(&nothing);
    for (int id : {IDC_PASSIVE_SLIDER, IDC_ACTIVE_SLIDER, IDC_UNUSED_SLIDER}) {
        EXPECT_EQ(Pos(id), 0);
        EXPECT_EQ(SendMessageA(Item(id), TBM_GETRANGEMAX, 0, 0), 7);
    }
    // The labels keep this text until the page has a value to write, and without parameters it has
    // none.
    for (int id : {IDC_PASSIVE_LABEL, IDC_ACTIVE_LABEL, IDC_UNUSED_LABEL}) EXPECT_EQ(Text(id), "Percent");
    Scroll(IDC_ACTIVE_SLIDER, 5);
    EXPECT_EQ(Text(IDC_ACTIVE_LABEL), "Percent") << "nothing is sent, nothing is relabelled";
    EXPECT_EQ(nothing.Get(Active), 0.0f);
    NdxPumpTimers(CGatePropPage::kRefreshIntervalMs);
    // With no parameters to read, the refresh leaves the slider where it was dragged. In the next
    // test, where values can be read, it goes back.
    EXPECT_EQ(Pos(IDC_ACTIVE_SLIDER), 5);
}

TEST_F(PageFrame, ObjectsWithoutEditNotifyShowValuesButSendNothing)
{
    paramsOnly.Set(Active, 4.0f);
    Open(&paramsOnly);
    EXPECT_EQ(Text(IDC_ACTIVE_LABEL), "Center Cancel");
    Scroll(IDC_ACTIVE_SLIDER, 6);
    // The page does not fall back on setting the parameter itself: without the edit interface the
    // move is dropped and the value stays at 4.
    EXPECT_EQ(paramsOnly.Get(Active), 4.0f);
    NdxPumpTimers(CGatePropPage::kRefreshIntervalMs);
    EXPECT_EQ(Pos(IDC_ACTIVE_SLIDER), 4) << "the refresh puts the slider back to the value";
}

TEST_F(PageFrame, TheFirstObjectWithMediaParamsIsEditedAndNewObjectsShowAtOnce)
{
    filter.Set(Passive, 3.0f);
    page = CreateThroughFactory();
    // The order matters: the first object offers no parameters and is skipped, the second is
    // taken, and the third is left alone although it would do.
    IUnknown* objects[] = {&nothing, &filter, &paramsOnly};
    ASSERT_EQ(page->SetObjects(3, objects), S_OK);
    RECT r{0, 0, 218, 236};
    ASSERT_EQ(page->Activate(frame, &r, FALSE), S_OK);
    dialog = GetWindow(frame, GW_CHILD);
    EXPECT_EQ(Text(IDC_PASSIVE_LABEL), "Right Only");
    Scroll(IDC_PASSIVE_SLIDER, 7);
    EXPECT_EQ(filter.Get(Passive), 7.0f);
    // 1 is the default, Silence: the scroll to 7 reached the filter alone.
    EXPECT_EQ(paramsOnly.Get(Passive), 1.0f);

    IUnknown* other[] = {&paramsOnly};
    ASSERT_EQ(page->SetObjects(1, other), S_OK);
    // The text changes without a timer tick, so SetObjects itself must update the open window.
    EXPECT_EQ(Text(IDC_PASSIVE_LABEL), "Silence") << "new objects while open are shown right away";
    EXPECT_EQ(filter.refs.load(), 1) << "the old object was let go";
    EXPECT_EQ(filter.StoreRefsHeldByOthers(), 0u);
}

TEST_F(PageFrame, PageInfoAndIdentity)
{
    page = CreateThroughFactory();
    PROPPAGEINFO info;
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.pszTitle), u"Nodrix DXi2");
    EXPECT_EQ(info.size.cx, 218);
    EXPECT_EQ(info.size.cy, 236);
    CoTaskMemFree(info.pszTitle);

    ComPtr<IUnknown> a, b;
    ASSERT_EQ(page->QueryInterface(IID_IUnknown, a.PutVoid()), S_OK);
    ComPtr<IPropertyPage> again;
    ASSERT_EQ(a->QueryInterface(IID_IPropertyPage, again.PutVoid()), S_OK);
    ASSERT_EQ(again->QueryInterface(IID_IUnknown, b.PutVoid()), S_OK);
    EXPECT_EQ(a.Get(), b.Get()) << "one identity whichever way it is asked";
    EXPECT_EQ(again.Get(), page.Get());
    EXPECT_EQ(page->Help(nullptr), E_NOTIMPL);
    EXPECT_EQ(page->TranslateAccelerator(nullptr), E_POINTER);
}

TEST_F(PageFrame, PageStartsWithTheCallersReferenceOnlyAndLetsGoOfEverything)
{
    Open(&filter);
    page->AddRef();
    // Release returns the count that is left, so an AddRef and Release pair reads the count
    // without changing it.
    EXPECT_EQ(page->Release(), 1u) << "the factory's sequence leaves exactly the caller's reference";
    // The open page holds references on the filter and on its parameter store, and the two are
    // counted separately. Both counts must fall back once the page is gone.
    EXPECT_GT(filter.refs.load(), 1);
    EXPECT_GT(filter.StoreRefsHeldByOthers(), 0u);
    // Released while still active and holding its objects: everything goes.
    EXPECT_EQ(page.Detach()->Release(), 0u);
    EXPECT_EQ(filter.refs.load(), 1);
    EXPECT_EQ(filter.StoreRefsHeldByOthers(), 0u);
    // Five intervals pass without a tick, so destroying the page also ended its timer.
    EXPECT_EQ(NdxPumpTimers(1000), 0);
}

TEST_F(PageFrame, AFailedFirstQueryLeavesNoPageBehind)
{
    HRESULT hr = S_OK;
    CUnknown* unk = CGatePropPage::CreateInstance(nullptr, &hr);
    ASSERT_NE(unk, nullptr);
    EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore + 1);
    // A class factory works in these steps: take a reference, query, release. If the query fails,
    // that release is the last and destroys the object.
    unk->NonDelegatingAddRef();
    // Starting from a pointer that is not null shows that the failed query really cleared it.
    void* p = &p;
    EXPECT_EQ(unk->NonDelegatingQueryInterface(IID_IClassFactory, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(unk->NonDelegatingRelease(), 0u);
    EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore);

    // The very next allocation fails; -1 switches this off again right after the call.
    NdxFailAllocationAfter(0);
    EXPECT_EQ(CGatePropPage::CreateInstance(nullptr, &hr), nullptr);
    NdxFailAllocationAfter(-1);
    // hr still holds the S_OK it had before, so a caller has to test the returned pointer, not the
    // result.
    EXPECT_EQ(hr, S_OK) << "the result is not written";
}

// An outer object that aggregates the page.
class Outer final : public IUnknown {
public:
    std::atomic<LONG> refs{1};
    // Not counted here; the test's own ComPtr holds the reference.
    IUnknown* inner = nullptr;
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        // The outer object answers for IUnknown itself. Passing that request on would return the
        // inner object's pointer and give the pair two identities.
        if (riid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        return inner->QueryInterface(riid, ppv);
    }
    // The object lives on the stack, so the count is kept for checking and reaching 0 deletes
    // nothing.
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
};

TEST_F(PageFrame, AnAggregatedPageAnswersForItsOuterObject)
{
    Outer outer;
    HRESULT hr = S_OK;
    CUnknown* unk = CGatePropPage::CreateInstance(&outer, &hr);
    ASSERT_NE(unk, nullptr);
    // The temporary reference keeps the page alive during the query; once it is released, the one
    // held by inner is all that remains.
    unk->NonDelegatingAddRef();
    ComPtr<IUnknown> inner;
    ASSERT_EQ(unk->NonDelegatingQueryInterface(IID_IUnknown, inner.PutVoid()), S_OK);
    unk->NonDelegatingRelease();
    // The non-delegating query returns the page's own IUnknown, not the outer object's. It is the
    // handle by which the outer object controls the page's lifetime.
    EXPECT_EQ(inner.Get(), unk->GetNonDelegatingUnknown());
    outer.inner = inner.Get();

    IPropertyPage* pp = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&pp)), S_OK);
    // The outer holds the reference for the interface it handed out.
    LONG outerRefs = outer.refs.load();
    pp->AddRef();
    // An AddRef on the page's interface is counted by the outer object, since the page passes it
    // on.
    EXPECT_EQ(outer.refs.load(), outerRefs + 1);
    void* self = nullptr;
    ASSERT_EQ(pp->QueryInterface(IID_IUnknown, &self), S_OK);
    EXPECT_EQ(self, &outer);
    // Balances the query just above. The two releases that follow give back the explicit AddRef
    // and the reference that came with the interface.
    static_cast<IUnknown*>(self)->Release();
    pp->Release();
    pp->Release();
    EXPECT_EQ(outer.refs.load(), 1);
    inner.Reset(); // the outer's reference on the inner object was the page's last
    EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore);
}

TEST_F(PageFrame, DefaultPageRendersToSvg)
{
    Open(&filter);
    std::string svg = NdxWindowSvg(dialog);
    for (const char* text : {"Pelloquin Nodrix DXi2  v1.0", "Passive:", "Active:", "Unused:", "Silence", "Normal",
                             "class=\"trackbar disabled\" data-ctrl-id=\"1002\"",
                             "data-ctrl-id=\"1000\" data-min=\"0\" data-max=\"7\" data-pos=\"1\""})
        EXPECT_NE(svg.find(text), std::string::npos) << text;
    // The drawing goes to the folder named by this variable, or to the current directory when it
    // is not set, and stays there after the test.
    const char* dir = std::getenv("NDX_SVG_DIR");
    std::string path = std::string(dir ? dir : ".") + "/gate_page.svg";
    EXPECT_TRUE(NdxWriteWindowSvg(dialog, path.c_str())) << path;
}

} // namespace
