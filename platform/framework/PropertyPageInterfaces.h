// IPropertyPage and IPropertyPageSite as published, with PROPPAGEINFO.
// A property frame (the host) drives a page through IPropertyPage and offers
// itself to the page through IPropertyPageSite.
#pragma once

#include "platform/com/Unknown.h"
#include "platform/runtime/WindowTypes.h"
#include "platform/win32/RecordLayout.h"

#include <cstddef>

typedef DWORD LCID;

struct PROPPAGEINFO {
    ULONG cb;              // sizeof(PROPPAGEINFO)
    LPOLESTR pszTitle;     // task memory, freed by the caller
    SIZE size;             // pixels
    LPOLESTR pszDocString; // task memory or null
    LPOLESTR pszHelpFile;  // task memory or null
    DWORD dwHelpContext;
};
static_assert(sizeof(PROPPAGEINFO) == ndx::layout::proppageinfo::size);
static_assert(offsetof(PROPPAGEINFO, pszTitle) == ndx::layout::proppageinfo::pszTitle);
static_assert(offsetof(PROPPAGEINFO, size) == ndx::layout::proppageinfo::sizeField);
static_assert(offsetof(PROPPAGEINFO, pszDocString) == ndx::layout::proppageinfo::pszDocString);
static_assert(offsetof(PROPPAGEINFO, dwHelpContext) == ndx::layout::proppageinfo::dwHelpContext);

// IPropertyPageSite::OnStatusChange flags.
constexpr DWORD PROPPAGESTATUS_DIRTY = 0x01;
constexpr DWORD PROPPAGESTATUS_VALIDATE = 0x02;
constexpr DWORD PROPPAGESTATUS_CLEAN = 0x04;

constexpr IID IID_IPropertyPage = MakeGuid("{B196B28D-BAB4-101A-B69C-00AA00341D07}");
constexpr IID IID_IPropertyPageSite = MakeGuid("{B196B28C-BAB4-101A-B69C-00AA00341D07}");

struct IPropertyPageSite : IUnknown {
    STDMETHOD(OnStatusChange)(DWORD dwFlags) = 0;
    STDMETHOD(GetLocaleID)(LCID* pLocaleID) = 0;
    STDMETHOD(GetPageContainer)(IUnknown** ppUnk) = 0;
    STDMETHOD(TranslateAccelerator)(MSG* pMsg) = 0;
};

struct IPropertyPage : IUnknown {
    STDMETHOD(SetPageSite)(IPropertyPageSite* pPageSite) = 0;
    STDMETHOD(Activate)(HWND hWndParent, LPCRECT pRect, BOOL bModal) = 0;
    STDMETHOD(Deactivate)() = 0;
    STDMETHOD(GetPageInfo)(PROPPAGEINFO* pPageInfo) = 0;
    STDMETHOD(SetObjects)(ULONG cObjects, IUnknown** ppUnk) = 0;
    STDMETHOD(Show)(UINT nCmdShow) = 0;
    STDMETHOD(Move)(LPCRECT pRect) = 0;
    STDMETHOD(IsPageDirty)() = 0;
    STDMETHOD(Apply)() = 0;
    STDMETHOD(Help)(LPCOLESTR pszHelpDir) = 0;
    STDMETHOD(TranslateAccelerator)(MSG* pMsg) = 0;
};
