// COlePropertyPage: IPropertyPage over the framework's dialog.
#include "platform/framework/OlePropertyPage.h"

#include "platform/com/TaskMem.h"
#include "platform/win32/CodePage.h"

#include <new>
#include <string>

// Lets a property frame run a dialog as a COM property page. The frame's calls arrive at the
// nested XPropertyPage, which works on the enclosing page's window, site, objects and modified
// flag. Activate makes the window and Deactivate destroys it, while site, objects and flag outlast
// it, so SetObjects and GetPageInfo need no window. A derived page reports edits through
// SetModifiedFlag, which tells the site; Apply later reads the controls back and clears the flag.
COlePropertyPage::COlePropertyPage(UINT idTemplate, UINT idCaption) : CDialog(idTemplate), captionId(idCaption) {}

COlePropertyPage::~COlePropertyPage()
{
    // Destroyed while still active: take the window down while the members
    // its handlers use still exist.
    if (m_hWnd) DestroyWindow();
    ReleaseObjects();
    if (IPropertyPageSite* site = pageSite) {
        pageSite = nullptr;
        site->Release();
    }
}

// The result points into the page's own vector, so it goes stale at the next SetObjects.
IUnknown** COlePropertyPage::GetObjectArray(ULONG* count)
{
    if (count) *count = static_cast<ULONG>(objects.size());
    return objects.empty() ? nullptr : objects.data();
}

void COlePropertyPage::SetModifiedFlag(BOOL isModified)
{
    // Only the step from clean to modified reaches the site: the calls TRUE, TRUE, FALSE, TRUE
    // give two notifications. The flag is stored before the site is called, so a site that asks
    // IsPageDirty from inside OnStatusChange already gets S_OK.
    bool becameModified = isModified && !modified;
    modified = isModified ? TRUE : FALSE;
    if (becameModified && pageSite) pageSite->OnStatusChange(PROPPAGESTATUS_DIRTY | PROPPAGESTATUS_VALIDATE);
}

// SetObjects calls this once the new list is in place, possibly an empty one and possibly without
// a window, so an override must check m_hWnd before it touches controls.
void COlePropertyPage::OnObjectsChanged() {}

BOOL COlePropertyPage::OnInitDialog()
{
    return CDialog::OnInitDialog();
}

void COlePropertyPage::ReleaseObjects()
{
    std::vector<IUnknown*> old;
    // The list is emptied before the first Release, so code that calls back from inside a Release
    // finds no half-released objects.
    old.swap(objects);
    for (IUnknown* unk : old) unk->Release();
}

BEGIN_INTERFACE_MAP(COlePropertyPage, CDialog)
    INTERFACE_PART(COlePropertyPage, IID_IPropertyPage, PropertyPage)
END_INTERFACE_MAP()

// IPropertyPage ----------------------------------------------------------------

STDMETHODIMP COlePropertyPage::XPropertyPage::QueryInterface(REFIID riid, void** ppv)
{
    AFX_MANAGE_STATE(page.m_pModuleState);
    return page.ExternalQueryInterface(&riid, ppv);
}

STDMETHODIMP_(ULONG) COlePropertyPage::XPropertyPage::AddRef()
{
    AFX_MANAGE_STATE(page.m_pModuleState);
    return page.ExternalAddRef();
}

STDMETHODIMP_(ULONG) COlePropertyPage::XPropertyPage::Release()
{
    // The release may destroy the page. The guard keeps the previous state and not the page, so it
    // can still restore that state afterwards.
    AFX_MANAGE_STATE(page.m_pModuleState);
    return page.ExternalRelease();
}

STDMETHODIMP COlePropertyPage::XPropertyPage::SetPageSite(IPropertyPageSite* pPageSite)
{
    AFX_MANAGE_STATE(page.m_pModuleState);
    if (pPageSite && page.pageSite) return E_UNEXPECTED; // one site at a time; clear it first
    if (pPageSite) {
        pPageSite->AddRef();
        page.pageSite = pPageSite;
    } else if (IPropertyPageSite* old = page.pageSite) {
        page.pageSite = nullptr;
        old->Release();
    }
    return S_OK;
}

STDMETHODIMP COlePropertyPage::XPropertyPage::Activate(HWND hWndParent, LPCRECT pRect, BOOL /*bModal*/)
{
    AFX_MANAGE_STATE(page.m_pModuleState);
    if (!pRect) return E_POINTER;
    if (page.m_hWnd) return E_UNEXPECTED;
    if (!::IsWindow(hWndParent)) return E_INVALIDARG;
    if (!AfxGetModuleState()->FindDialog(page.m_nIDTemplate)) return E_FAIL;
    try {
        // A page always lives inside the frame's window.
        if (!page.CreateChild(page.m_nIDTemplate, hWndParent)) return E_FAIL;
    } catch (const std::bad_alloc&) {
        if (page.m_hWnd) page.DestroyWindow();
        return E_OUTOFMEMORY;
    }
    page.MoveWindow(pRect, TRUE);
    return S_OK;
}

STDMETHODIMP COlePropertyPage::XPropertyPage::Deactivate()
{
    AFX_MANAGE_STATE(page.m_pModuleState);
    if (page.m_hWnd) page.DestroyWindow();
    return S_OK;
}

STDMETHODIMP COlePropertyPage::XPropertyPage::GetPageInfo(PROPPAGEINFO* pPageInfo)
{
    AFX_MANAGE_STATE(page.m_pModuleState);
    if (!pPageInfo) return E_POINTER;
    *pPageInfo = PROPPAGEINFO{};
    pPageInfo->cb = sizeof(PROPPAGEINFO);
    const DialogTemplate* dialog = AfxGetModuleState()->FindDialog(page.m_nIDTemplate);
    if (!dialog) return E_FAIL;
    std::string caption;
    AfxLoadString(page.captionId, caption); // a missing caption gives an empty title
    // A length of -1 makes the count include the terminator: "Font" gives 5 units and an empty
    // caption 1, so 0 can only mean failure.
    int units = MultiByteToWideChar(CP_ACP, 0, caption.c_str(), -1, nullptr, 0);
    if (units <= 0) return E_FAIL;
    auto* title = static_cast<WCHAR*>(CoTaskMemAlloc(static_cast<size_t>(units) * sizeof(WCHAR)));
    if (!title) return E_OUTOFMEMORY;
    MultiByteToWideChar(CP_ACP, 0, caption.c_str(), -1, title, units);
    pPageInfo->pszTitle = title;
    pPageInfo->size = AfxDialogSizeInPixels(*dialog);
    return S_OK;
}

STDMETHODIMP COlePropertyPage::XPropertyPage::SetObjects(ULONG cObjects, IUnknown** ppUnk)
{
    AFX_MANAGE_STATE(page.m_pModuleState);
    if (cObjects && !ppUnk) return E_POINTER;
    for (ULONG i = 0; i < cObjects; ++i)
        if (!ppUnk[i]) return E_POINTER;
    std::vector<IUnknown*> fresh;
    try {
        fresh.assign(ppUnk, ppUnk + cObjects);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY; // the page keeps its objects
    }
    // The new references are taken before the old ones are dropped. An object in both lists with a
    // count of 1 goes 1, 2, 1; in the other order it would reach 0 and be destroyed.
    for (IUnknown* unk : fresh) unk->AddRef();
    page.ReleaseObjects();
    page.objects.swap(fresh);
    page.OnObjectsChanged();
    return S_OK;
}

STDMETHODIMP COlePropertyPage::XPropertyPage::Show(UINT nCmdShow)
{
    AFX_MANAGE_STATE(page.m_pModuleState);
    if (!page.m_hWnd) return E_UNEXPECTED;
    page.ShowWindow(static_cast<int>(nCmdShow));
    return S_OK;
}

STDMETHODIMP COlePropertyPage::XPropertyPage::Move(LPCRECT pRect)
{
    AFX_MANAGE_STATE(page.m_pModuleState);
    if (!pRect) return E_POINTER;
    if (!page.m_hWnd) return E_UNEXPECTED;
    page.MoveWindow(pRect, TRUE);
    return S_OK;
}

STDMETHODIMP COlePropertyPage::XPropertyPage::IsPageDirty()
{
    AFX_MANAGE_STATE(page.m_pModuleState);
    // S_FALSE is a success code too, so a caller has to compare with S_OK; SUCCEEDED would take a
    // clean page for a dirty one.
    return page.modified ? S_OK : S_FALSE;
}

STDMETHODIMP COlePropertyPage::XPropertyPage::Apply()
{
    AFX_MANAGE_STATE(page.m_pModuleState);
    if (!page.modified) return S_OK;
    // Without a window there is nothing to read back and the flag is simply cleared. If the
    // exchange fails the page stays modified, so Apply can be tried again.
    if (page.m_hWnd && !page.UpdateData(TRUE)) return E_FAIL;
    page.modified = FALSE;
    return S_OK;
}

STDMETHODIMP COlePropertyPage::XPropertyPage::Help(LPCOLESTR)
{
    return E_NOTIMPL;
}

STDMETHODIMP COlePropertyPage::XPropertyPage::TranslateAccelerator(MSG* pMsg)
{
    AFX_MANAGE_STATE(page.m_pModuleState);
    if (!pMsg) return E_POINTER;
    // The frame offers each keystroke to the active page first: the page's
    // dialog keys (Tab between the sliders, the arrows on a slider) are its own.
    if (page.m_hWnd && ::IsDialogMessageA(page.m_hWnd, pMsg)) return S_OK;
    return S_FALSE;
}
