// COlePropertyPage through IPropertyPage: the framework reference count and
// interface map, page info, objects, activation and the module state.
#include "platform/framework/OlePropertyPage.h"

#include "platform/com/TaskMem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

// The tests use one small page: a 145 by 145 dialog-unit template with a single trackbar, which
// SetUp registers in the test module under id 77.
const DialogControl kControls[] = {
    {1000, TRACKBAR_CLASS, "", 10, 9, 125, 15, WS_VISIBLE | WS_TABSTOP, 0},
};
const DialogTemplate kTemplate = {
    WS_CHILD | WS_VISIBLE | DS_SETFONT, 0, 0, 0, 145, 145, "", "MS Sans Serif", 8, kControls, 1};

// A COM object that only counts references.
class CountedObject final : public IUnknown {
public:
    // Starts at one for the test's own hold, so a count of 2 means the page holds one reference.
    // Release only counts and never deletes, which lets the object live on the stack and be read
    // after the page has gone.
    std::atomic<LONG> refs{1};
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = riid == IID_IUnknown ? this : nullptr;
        if (!*ppv) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
};

class RecordingSite final : public IPropertyPageSite {
public:
    std::atomic<LONG> refs{1};
    // Gets one entry for each OnStatusChange call, so comparing the whole vector also proves that
    // no extra notification was sent.
    std::vector<DWORD> statusChanges;
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
    STDMETHODIMP OnStatusChange(DWORD flags) override
    {
        statusChanges.push_back(flags);
        return S_OK;
    }
    STDMETHODIMP GetLocaleID(LCID* id) override
    {
        if (id) *id = 0x409;
        return S_OK;
    }
    STDMETHODIMP GetPageContainer(IUnknown** unk) override
    {
        if (unk) *unk = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }
};

// Raised by the CTestPage constructor and lowered by its destructor, so a test can see that a page
// was destroyed without touching its freed memory.
int pagesAlive = 0;

class CTestPage : public COlePropertyPage {
public:
    // 77 and 1 must match the dialog and string ids that SetUp registers; GetPageInfo takes its
    // size and title from those resources.
    CTestPage() : COlePropertyPage(77, 1) { ++pagesAlive; }
    ~CTestPage() override { --pagesAlive; }
    std::vector<ULONG> objectCounts;
    std::vector<CModuleState*> statesSeen;
    // Records what is visible from inside the callback: the object count already in force and the
    // module state current at that moment. A refused SetObjects call must add no entry.
    void OnObjectsChanged() override
    {
        ULONG n = 0;
        GetObjectArray(&n);
        objectCounts.push_back(n);
        statesSeen.push_back(AfxGetModuleState());
    }
    // Raises the count from 1 to 2, so a test that calls this once has to end with two Release
    // calls; otherwise TearDown finds a page still alive.
    IPropertyPage* Page()
    {
        void* p = nullptr;
        EXPECT_EQ(InternalQueryInterface(&IID_IPropertyPage, &p), S_OK);
        return static_cast<IPropertyPage*>(p); // with a reference of its own beside the construction one
    }
};

class PropertyPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        module.AddString(1, "Caption \x80");
        module.AddDialog(77, &kTemplate);
        // The guard lasts until SetUp returns. The page is therefore constructed under this
        // module's state, while the test bodies run with none current, and later calls can reach
        // the module only if the page itself switches to it.
        AFX_MANAGE_STATE(&module);
        page = new CTestPage(); // one reference, from construction
        frame = CreateWindowExA(0, WC_DIALOG, "", WS_VISIBLE, 0, 0, 500, 500, nullptr, 0, nullptr, nullptr);
        // Taken after the frame exists and before any page window does, so a return to this number
        // means that the page's windows are gone and the frame remains.
        baselineWindows = NdxLiveWindowCount();
    }
    void TearDown() override
    {
        DestroyWindow(frame);
        EXPECT_EQ(pagesAlive, 0);
    }

    CModuleState module{"testmodule"};
    // Not deleted by the fixture: each test gives up the references itself, and the pointer
    // dangles after the last Release.
    CTestPage* page = nullptr;
    HWND frame = nullptr;
    int baselineWindows = 0;
};

TEST_F(PropertyPageTest, ReferenceCountStartsAtOneAndTheLastReleaseDestroys)
{
    EXPECT_EQ(page->m_dwRef.load(), 1);
    void* pp = nullptr;
    ASSERT_EQ(page->InternalQueryInterface(&IID_IPropertyPage, &pp), S_OK);
    auto* ipp = static_cast<IPropertyPage*>(pp);
    EXPECT_EQ(page->m_dwRef.load(), 2);
    void* unk = nullptr;
    ASSERT_EQ(ipp->QueryInterface(IID_IUnknown, &unk), S_OK);
    EXPECT_EQ(unk, pp) << "IUnknown is the first entry of the map";
    // Drops the reference taken by the IUnknown query, bringing the count from 3 back to 2.
    static_cast<IUnknown*>(unk)->Release();
    // Starts non-null so that the null check below proves the failed query cleared it.
    void* none = &none;
    EXPECT_EQ(ipp->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(ipp->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // The two failed queries took no reference, so 2 becomes 3 here.
    EXPECT_EQ(ipp->AddRef(), 3u);
    EXPECT_EQ(ipp->Release(), 2u);
    EXPECT_EQ(ipp->Release(), 1u);
    EXPECT_EQ(pagesAlive, 1);
    EXPECT_EQ(ipp->Release(), 0u);
    EXPECT_EQ(pagesAlive, 0);
}

TEST_F(PropertyPageTest, PageInfoHasTheCaptionAndTheTemplateSizeInPixels)
{
    IPropertyPage* ipp = page->Page();
    PROPPAGEINFO info;
    ASSERT_EQ(ipp->GetPageInfo(&info), S_OK) << "the page's module state is made current for the call";
    EXPECT_EQ(info.cb, sizeof(PROPPAGEINFO));
    // The caption's byte 0x80 has to come out as the euro sign, so the ANSI string is converted
    // through a code page and not merely widened.
    EXPECT_EQ(std::u16string(info.pszTitle), u"Caption \u20AC");
    // With dialog base units of 6 by 13 pixels, 145 * 6 / 4 = 217.5 rounds to 218, and 145 * 13 /
    // 8 = 235.6 rounds to 236.
    EXPECT_EQ(info.size.cx, 218);
    EXPECT_EQ(info.size.cy, 236);
    EXPECT_EQ(info.pszDocString, nullptr);
    EXPECT_EQ(info.pszHelpFile, nullptr);
    // The title is allocated for the caller, who must free it with the COM task allocator.
    CoTaskMemFree(info.pszTitle);

    // Makes the next allocation fail; the -1 below turns this off again, before later calls need
    // memory.
    NdxFailAllocationAfter(0);
    EXPECT_EQ(ipp->GetPageInfo(&info), E_OUTOFMEMORY);
    NdxFailAllocationAfter(-1);
    // The structure still held the title pointer freed above, so null here shows that the failing
    // call overwrote it and a caller cannot free it twice.
    EXPECT_EQ(info.pszTitle, nullptr);
    EXPECT_EQ(ipp->GetPageInfo(nullptr), E_POINTER);
    // Drops the caption as well as the template. Only the template is put back below, which leaves
    // the title without its string.
    module.ClearResources();
    EXPECT_EQ(ipp->GetPageInfo(&info), E_FAIL) << "no template registered";
    module.AddDialog(77, &kTemplate);
    ASSERT_EQ(ipp->GetPageInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.pszTitle), u"") << "no caption string: empty title";
    CoTaskMemFree(info.pszTitle);
    ipp->Release();
    ipp->Release();
}

TEST_F(PropertyPageTest, ObjectsAreCountedReplacedAndCheckedBeforeAnythingChanges)
{
    IPropertyPage* ipp = page->Page();
    // These live on the stack, so the page must let go of them before the test returns.
    CountedObject a, b;
    IUnknown* two[] = {&a, &b};
    ASSERT_EQ(ipp->SetObjects(2, two), S_OK);
    EXPECT_EQ(a.refs.load(), 2);
    ULONG n = 0;
    IUnknown** array = page->GetObjectArray(&n);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(array[1], &b);
    EXPECT_EQ(page->statesSeen.back(), &module) << "OnObjectsChanged runs in the page's module state";
    EXPECT_FALSE(AfxHasCurrentModuleState());

    // The valid entry comes first: a page that replaced its objects while still checking would
    // already have lost the old set when it reached the null.
    IUnknown* withNull[] = {&a, nullptr};
    EXPECT_EQ(ipp->SetObjects(2, withNull), E_POINTER);
    EXPECT_EQ(ipp->SetObjects(1, nullptr), E_POINTER);
    page->GetObjectArray(&n);
    EXPECT_EQ(n, 2u) << "a refused call keeps the objects";

    IUnknown* one[] = {&b};
    ASSERT_EQ(ipp->SetObjects(1, one), S_OK);
    EXPECT_EQ(a.refs.load(), 1);
    // Still 2: the reference from the first set was given up and one for the new set was taken.
    EXPECT_EQ(b.refs.load(), 2);
    // A null array is accepted when the count is zero, and this is how the objects are cleared.
    ASSERT_EQ(ipp->SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(b.refs.load(), 1);
    EXPECT_EQ(page->GetObjectArray(&n), nullptr);
    // One entry per accepted call; the two refused ones left none.
    EXPECT_EQ(page->objectCounts, (std::vector<ULONG>{2, 1, 0}));

    // Gives the page an object again, so that its destruction has something to release.
    ipp->SetObjects(1, one);
    ipp->Release();
    ipp->Release(); // the construction reference: the page goes and lets go of its object
    EXPECT_EQ(b.refs.load(), 1);
}

TEST_F(PropertyPageTest, ActivateShowMoveDeactivate)
{
    IPropertyPage* ipp = page->Page();
    RECT r{5, 6, 105, 206};
    EXPECT_EQ(ipp->Activate(frame, nullptr, FALSE), E_POINTER);
    EXPECT_EQ(ipp->Activate(nullptr, &r, FALSE), E_INVALIDARG);
    // Show and Move need the window that Activate creates, so before it they are refused.
    EXPECT_EQ(ipp->Show(SW_SHOW), E_UNEXPECTED);
    EXPECT_EQ(ipp->Move(&r), E_UNEXPECTED);

    ASSERT_EQ(ipp->Activate(frame, &r, FALSE), S_OK);
    ASSERT_NE(page->m_hWnd, nullptr);
    EXPECT_EQ(GetParent(page->m_hWnd), frame);
    EXPECT_TRUE(GetWindowLongPtrA(page->m_hWnd, GWL_STYLE) & WS_CHILD);
    RECT got;
    GetWindowRect(page->m_hWnd, &got);
    // The frame was created at 0,0, so the position given relative to it is expected unchanged in
    // screen coordinates.
    EXPECT_EQ((std::vector<LONG>{got.left, got.top, got.right, got.bottom}), (std::vector<LONG>{5, 6, 105, 206}));
    // A second Activate without a Deactivate between is refused, so the existing window is not
    // replaced.
    EXPECT_EQ(ipp->Activate(frame, &r, FALSE), E_UNEXPECTED);

    EXPECT_EQ(ipp->Show(SW_HIDE), S_OK);
    EXPECT_FALSE(IsWindowVisible(page->m_hWnd));
    EXPECT_EQ(ipp->Show(SW_SHOW), S_OK);
    EXPECT_TRUE(IsWindowVisible(page->m_hWnd));
    RECT moved{0, 0, 50, 60};
    EXPECT_EQ(ipp->Move(nullptr), E_POINTER);
    EXPECT_EQ(ipp->Move(&moved), S_OK);
    GetClientRect(page->m_hWnd, &got);
    EXPECT_EQ(got.right, 50);

    EXPECT_EQ(ipp->Deactivate(), S_OK);
    EXPECT_EQ(page->m_hWnd, nullptr);
    EXPECT_EQ(NdxLiveWindowCount(), baselineWindows);
    // Deactivating a page that has no window succeeds and does nothing more.
    EXPECT_EQ(ipp->Deactivate(), S_OK);
    ASSERT_EQ(ipp->Activate(frame, &r, FALSE), S_OK) << "a page can be activated again";
    ipp->Release();
    ipp->Release(); // destroyed while active: its window goes with it
    EXPECT_EQ(NdxLiveWindowCount(), baselineWindows);
}

TEST_F(PropertyPageTest, DirtyStateSiteAndUnimplementedCalls)
{
    IPropertyPage* ipp = page->Page();
    RecordingSite site, other;
    ASSERT_EQ(ipp->SetPageSite(&site), S_OK);
    EXPECT_EQ(site.refs.load(), 2);
    // A site has to be detached with null before another is accepted; the refused one gains no
    // reference.
    EXPECT_EQ(ipp->SetPageSite(&other), E_UNEXPECTED);
    EXPECT_EQ(other.refs.load(), 1);

    EXPECT_EQ(ipp->IsPageDirty(), S_FALSE);
    // Apply succeeds on a page with no changes too.
    EXPECT_EQ(ipp->Apply(), S_OK);
    page->SetModifiedFlag();
    EXPECT_EQ(ipp->IsPageDirty(), S_OK);
    EXPECT_EQ(site.statusChanges, (std::vector<DWORD>{PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_VALIDATE}));
    // Applying clears the dirty flag, which the next query confirms.
    EXPECT_EQ(ipp->Apply(), S_OK);
    EXPECT_EQ(ipp->IsPageDirty(), S_FALSE);

    EXPECT_EQ(ipp->Help(u"dir"), E_NOTIMPL);
    // A keystroke the page's dialog does not take is the frame's to handle.
    MSG msg{};
    EXPECT_EQ(ipp->TranslateAccelerator(&msg), S_FALSE);
    EXPECT_EQ(ipp->TranslateAccelerator(nullptr), E_POINTER);

    ASSERT_EQ(ipp->SetPageSite(nullptr), S_OK);
    EXPECT_EQ(site.refs.load(), 1);
    // Accepted now because the null above detached the first site. The page is then released with
    // this site still set, to exercise the destructor.
    ipp->SetPageSite(&other);
    ipp->Release();
    ipp->Release();
    EXPECT_EQ(other.refs.load(), 1) << "destruction releases the site";
}

} // namespace
