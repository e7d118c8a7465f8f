// The host's side of the property page for the editor tests: a filter
// stand-in over a real parameter store, an edit sink that records, a page
// site, and a frame that opens the page the way a property frame does.
#pragma once

#include "editor/GatePropPage.h"
#include "editor/PageResources.h"
#include "params/ParamStore.h"
#include "platform/com/ComPtr.h"
#include "platform/runtime/Window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

// Answers for the store's interfaces as the filter does. What it answers can
// be narrowed to model objects that lack an interface.
class FakeFilter final : public IUnknown {
public:
    enum class Answers { Everything, ParamsOnly, Nothing };

    explicit FakeFilter(Answers answers = Answers::Everything) : answers(answers)
    {
        EXPECT_EQ(CParamStore::Create(params.Put(), this), S_OK);
        store = CParamStore::FromInterface(params.Get());
    }
    ~FakeFilter() { store->ClearOwner(); }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        bool params = answers != Answers::Nothing, edits = answers == Answers::Everything;
        if (riid == IID_IUnknown) *ppv = static_cast<IUnknown*>(this);
        else if (params && riid == IID_IMediaParams) *ppv = static_cast<IMediaParams*>(store);
        else if (params && riid == IID_IMediaParamInfo) *ppv = static_cast<IMediaParamInfo*>(store);
        else if (edits && riid == IID_IParamEditHookup) *ppv = static_cast<IParamEditHookup*>(store);
        else if (edits && riid == IID_IParamEditNotify) *ppv = static_cast<IParamEditNotify*>(store);
        else return E_NOINTERFACE;
        static_cast<IUnknown*>(*ppv)->AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }

    float Get(DWORD index)
    {
        MP_DATA v = -100.0f;
        EXPECT_EQ(params->GetParam(index, &v), S_OK);
        return v;
    }
    void Set(DWORD index, float v) { EXPECT_EQ(params->SetParam(index, v), S_OK); }
    // References on the store besides the filter's own.
    ULONG StoreRefsHeldByOthers()
    {
        params->AddRef();
        return params->Release() - 1;
    }

    std::atomic<LONG> refs{1};
    ComPtr<IMediaParams> params;
    CParamStore* store = nullptr;

private:
    Answers answers;
};

// The host's own edit sink, registered with IParamEditHookup.
class RecordingSink final : public IParamEditNotify {
public:
    struct Edit {
        std::vector<DWORD> indices;
        std::vector<MP_DATA> values;
    };
    std::vector<Edit> edits;
    int begins = 0, ends = 0;
    std::atomic<LONG> refs{1};

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IParamEditNotify) return E_NOINTERFACE;
        *ppv = static_cast<IParamEditNotify*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
    STDMETHODIMP BeginEdit(DWORD*, DWORD) override
    {
        ++begins;
        return S_OK;
    }
    STDMETHODIMP EditValues(DWORD* indices, DWORD count, MP_DATA* values) override
    {
        edits.push_back({std::vector<DWORD>(indices, indices + count), std::vector<MP_DATA>(values, values + count)});
        return S_OK;
    }
    STDMETHODIMP EndEdit(DWORD*, DWORD) override
    {
        ++ends;
        return S_OK;
    }
};

class FakeSite final : public IPropertyPageSite {
public:
    std::atomic<LONG> refs{1};
    int statusChanges = 0;
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
    STDMETHODIMP OnStatusChange(DWORD) override
    {
        ++statusChanges;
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

// The module's resources, registered once with this program's module state
// as the module does at start-up.
inline void RegisterModuleResources()
{
    static const StringResource strings[] = {
        {1, "Nodrix DXi2"}, {2, "Nodrix DXi2"}, {3, "Settings"}, {4, "Nodrix.hlp"}};
    AfxGetStaticModuleState()->AddStrings(strings, 4);
    RegisterGatePageTemplate();
}

class PageFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterModuleResources();
        objectsBefore = CBaseObject::ObjectsActive();
        windowsBefore = NdxLiveWindowCount();
        frame = CreateWindowExA(0, WC_DIALOG, "Properties", WS_VISIBLE, 0, 0, 260, 280, nullptr, 0, nullptr, nullptr);
        NdxPumpTimers(100000); // nothing left over from an earlier test falls due here
    }
    void TearDown() override
    {
        Close();
        DestroyWindow(frame);
        EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore) << "the page is gone";
        EXPECT_EQ(NdxLiveWindowCount(), windowsBefore);
        EXPECT_EQ(site.refs.load(), 1);
    }

    // What the class factory does: add a reference, ask for the interface,
    // drop the reference again.
    static ComPtr<IPropertyPage> CreateThroughFactory(IUnknown* outer = nullptr)
    {
        HRESULT hr = S_OK;
        CUnknown* unk = CGatePropPage::CreateInstance(outer, &hr);
        EXPECT_NE(unk, nullptr);
        ComPtr<IPropertyPage> page;
        unk->NonDelegatingAddRef();
        EXPECT_EQ(unk->NonDelegatingQueryInterface(IID_IPropertyPage, page.PutVoid()), S_OK);
        unk->NonDelegatingRelease();
        return page;
    }

    void Open(IUnknown* object)
    {
        page = CreateThroughFactory();
        ASSERT_TRUE(page);
        ASSERT_EQ(page->SetPageSite(&site), S_OK);
        IUnknown* objects[] = {object};
        ASSERT_EQ(page->SetObjects(object ? 1 : 0, object ? objects : nullptr), S_OK);
        RECT r{10, 10, 228, 246};
        ASSERT_EQ(page->Activate(frame, &r, FALSE), S_OK);
        ASSERT_EQ(page->Show(SW_SHOW), S_OK);
        dialog = GetWindow(frame, GW_CHILD);
        ASSERT_NE(dialog, nullptr);
    }
    // As a frame closes: deactivate, drop objects and site, release.
    void Close()
    {
        if (!page) return;
        EXPECT_EQ(page->Deactivate(), S_OK);
        EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
        EXPECT_EQ(page->SetPageSite(nullptr), S_OK);
        EXPECT_EQ(page.Detach()->Release(), 0u);
        dialog = nullptr;
    }

    HWND Item(int id) const { return GetDlgItem(dialog, id); }
    std::string Text(int id) const
    {
        char buf[128];
        GetWindowTextA(Item(id), buf, sizeof buf);
        return buf;
    }
    LONG Pos(int id) const { return static_cast<LONG>(SendMessageA(Item(id), TBM_GETPOS, 0, 0)); }
    // A user drag as the page sees it: the thumb moves, then a notification.
    void Scroll(int id, LONG pos, WORD code = TB_THUMBTRACK)
    {
        SendMessageA(Item(id), TBM_SETPOS, TRUE, pos);
        SendMessageA(dialog, WM_HSCROLL, MAKEWPARAM(code, static_cast<WORD>(pos)), reinterpret_cast<LPARAM>(Item(id)));
    }

    // Declared first so that they outlive any page that still holds them.
    RecordingSink hostSink;
    FakeFilter filter;
    FakeFilter paramsOnly{FakeFilter::Answers::ParamsOnly};
    FakeFilter nothing{FakeFilter::Answers::Nothing};
    FakeSite site;
    HWND frame = nullptr;
    HWND dialog = nullptr;
    ComPtr<IPropertyPage> page;
    LONG objectsBefore = 0;
    int windowsBefore = 0;
};
