// COlePropertyPage: a dialog that is also a COM property page. It implements
// IPropertyPage through a nested object in its interface map and keeps the
// framework's reference count: construction gives the object one reference,
// and the release that brings the count to 0 destroys it. Every
// IPropertyPage call makes the page's module state current.
#pragma once

#include "platform/framework/Dialog.h"
#include "platform/framework/PropertyPageInterfaces.h"

#include <vector>

class COlePropertyPage : public CDialog {
public:
    // idTemplate: the dialog template in the module's resources; idCaption:
    // the string-table entry that GetPageInfo hands out as the title.
    COlePropertyPage(UINT idTemplate, UINT idCaption);
    ~COlePropertyPage() override;

    // The objects of the last SetObjects, in order (not counted for the
    // caller); null and *count 0 when there are none.
    IUnknown** GetObjectArray(ULONG* count);
    IPropertyPageSite* GetPageSite() const { return pageSite; }
    // Marks the page modified (the frame then enables Apply) or clean.
    void SetModifiedFlag(BOOL modified = TRUE);
    BOOL IsModified() const { return modified; }

    // The frame has given the page new objects.
    virtual void OnObjectsChanged();

    BOOL OnInitDialog() override;

protected:
    class XPropertyPage final : public IPropertyPage {
    public:
        explicit XPropertyPage(COlePropertyPage& page) : page(page) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;
        STDMETHODIMP SetPageSite(IPropertyPageSite* pPageSite) override;
        STDMETHODIMP Activate(HWND hWndParent, LPCRECT pRect, BOOL bModal) override;
        STDMETHODIMP Deactivate() override;
        STDMETHODIMP GetPageInfo(PROPPAGEINFO* pPageInfo) override;
        STDMETHODIMP SetObjects(ULONG cObjects, IUnknown** ppUnk) override;
        STDMETHODIMP Show(UINT nCmdShow) override;
        STDMETHODIMP Move(LPCRECT pRect) override;
        STDMETHODIMP IsPageDirty() override;
        STDMETHODIMP Apply() override;
        STDMETHODIMP Help(LPCOLESTR pszHelpDir) override;
        STDMETHODIMP TranslateAccelerator(MSG* pMsg) override;

    private:
        COlePropertyPage& page;
    } m_xPropertyPage{*this};

    DECLARE_INTERFACE_MAP()

private:
    void ReleaseObjects();

    UINT captionId;
    IPropertyPageSite* pageSite = nullptr; // counted
    std::vector<IUnknown*> objects;        // each counted
    BOOL modified = FALSE;
};
