// Filter setup records and the filter mapper interfaces that registration
// hands them to. The mappers themselves are runtime classes.
#pragma once

#include "platform/dshow/Interfaces.h"

// Plain records describe a filter, its pins and their media types, and two COM interfaces accept
// those facts. The records nest by pointer: a filter record points to an array of pin records, and
// a pin record to an array of type pairs, each array with its count in a field beside it.
// IFilterMapper takes the facts piecemeal as separate arguments, while IFilterMapper2 takes them
// in one REGFILTER2. Field order and size are a binary contract, which the assertions check at
// compile time for several of the records.
struct IMoniker;
struct IEnumMoniker;
struct IEnumRegFilters;

constexpr CLSID CLSID_FilterMapper2 = MakeGuid("{CDA42200-BD88-11D0-BD4E-00A0C911CE86}");
constexpr CLSID CLSID_FilterMapper = MakeGuid("{E436EBB2-524F-11CE-9F53-0020AF0BA770}");
constexpr IID IID_IFilterMapper2 = MakeGuid("{B79BB0B0-33C1-11D1-ABE1-00A0C905F375}");
constexpr IID IID_IFilterMapper = MakeGuid("{56A868A3-0AD4-11CE-B03A-0020AF0BA770}");
// The category a filter lands in when IFilterMapper2::RegisterFilter names none.
constexpr CLSID CLSID_LegacyAmFilterCategory = MakeGuid("{083863F1-70DE-11D0-BD40-00A0C911CE86}");

// Higher merit is tried first when a graph is built. The named values lie 0x200000 apart, which
// leaves room for steps between them such as MERIT_NORMAL + 1.
constexpr DWORD MERIT_PREFERRED = 0x800000;
constexpr DWORD MERIT_NORMAL = 0x600000;
constexpr DWORD MERIT_UNLIKELY = 0x400000;
constexpr DWORD MERIT_DO_NOT_USE = 0x200000;

// Holds addresses of GUIDs, not the GUIDs, so the pointed-to values must stay alive as long as the
// record is in use.
struct REGPINTYPES {
    const CLSID* clsMajorType;
    const CLSID* clsMinorType;
};
static_assert(sizeof(REGPINTYPES) == ndx::layout::regpintypes::size);

struct REGFILTERPINS {
    const WCHAR* strName;
    BOOL bRendered;
    BOOL bOutput;
    BOOL bZero;
    BOOL bMany;
    const CLSID* clsConnectsToFilter;
    const WCHAR* strConnectsToPin;
    UINT nMediaTypes;
    const REGPINTYPES* lpMediaType;
};
static_assert(sizeof(REGFILTERPINS) == ndx::layout::regfilterpins::size);
// The size check alone would miss two swapped fields of equal size, such as the two pointers
// clsConnectsToFilter and strConnectsToPin; the offsets catch that.
static_assert(offsetof(REGFILTERPINS, clsConnectsToFilter) == ndx::layout::regfilterpins::clsConnectsToFilter);
static_assert(offsetof(REGFILTERPINS, strConnectsToPin) == ndx::layout::regfilterpins::strConnectsToPin);
static_assert(offsetof(REGFILTERPINS, nMediaTypes) == ndx::layout::regfilterpins::nMediaTypes);
static_assert(offsetof(REGFILTERPINS, lpMediaType) == ndx::layout::regfilterpins::lpMediaType);

// Unlike REGPINTYPES, this holds its GUID by value.
struct REGPINMEDIUM {
    CLSID clsMedium;
    DWORD dw1;
    DWORD dw2;
};

// Pin flags of the second-generation pin record.
constexpr DWORD REG_PINFLAG_B_ZERO = 0x1;
// Separate bits that take the place of the four BOOLs in REGFILTERPINS, so they combine with OR:
// an output pin with bMany set becomes 0x8 | 0x4 = 0xC.
constexpr DWORD REG_PINFLAG_B_RENDERER = 0x2;
constexpr DWORD REG_PINFLAG_B_MANY = 0x4;
constexpr DWORD REG_PINFLAG_B_OUTPUT = 0x8;

// Carries two independent arrays; nMediaTypes must match lpMediaType, and nMediums must match
// lpMedium.
struct REGFILTERPINS2 {
    DWORD dwFlags;
    UINT cInstances;
    UINT nMediaTypes;
    const REGPINTYPES* lpMediaType;
    UINT nMediums;
    const REGPINMEDIUM* lpMedium;
    const CLSID* clsPinCategory;
};

// dwVersion 1 uses cPins/rgPins, version 2 cPins2/rgPins2.
struct REGFILTER2 {
    DWORD dwVersion;
    DWORD dwMerit;
    // Both arms share the same bytes, a count and then a pointer. A wrong dwVersion would make a
    // reader step through one pin record type as the other, and their sizes differ.
    union {
        struct {
            ULONG cPins;
            const REGFILTERPINS* rgPins;
        };
        struct {
            ULONG cPins2;
            const REGFILTERPINS2* rgPins2;
        };
    };
};
static_assert(sizeof(REGFILTER2) == ndx::layout::regfilter2::size);
// Checking the first arm covers the second too, since its members have the same kinds and order.
static_assert(offsetof(REGFILTER2, cPins) == ndx::layout::regfilter2::cPins);
static_assert(offsetof(REGFILTER2, rgPins) == ndx::layout::regfilter2::rgPins);

// Plain aliases, so an AMOVIESETUP_PIN array can be assigned to REGFILTER2::rgPins without
// conversion.
typedef REGPINTYPES AMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN;

// The merit, pin count and pin array correspond to a version 1 REGFILTER2; clsID and strName
// correspond to separate arguments of RegisterFilter.
struct AMOVIESETUP_FILTER {
    const CLSID* clsID;
    const WCHAR* strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
};

// Method order fixes the vtable slots, so methods must not be reordered or inserted. A pin is
// identified by its filter's CLSID together with its name.
struct IFilterMapper : IUnknown {
    STDMETHOD(RegisterFilter)(CLSID clsid, LPCWSTR Name, DWORD dwMerit) = 0;
    STDMETHOD(RegisterFilterInstance)(CLSID clsid, LPCWSTR Name, CLSID* MRId) = 0;
    STDMETHOD(RegisterPin)
    (CLSID Filter, LPCWSTR Name, BOOL bRendered, BOOL bOutput, BOOL bZero, BOOL bMany, CLSID ConnectsToFilter,
     LPCWSTR ConnectsToPin) = 0;
    STDMETHOD(RegisterPinType)(CLSID clsFilter, LPCWSTR strName, CLSID clsMajorType, CLSID clsSubType) = 0;
    STDMETHOD(UnregisterFilter)(CLSID Filter) = 0;
    STDMETHOD(UnregisterFilterInstance)(CLSID MRId) = 0;
    STDMETHOD(UnregisterPin)(CLSID Filter, LPCWSTR Name) = 0;
    STDMETHOD(EnumMatchingFilters)
    (IEnumRegFilters** ppEnum, DWORD dwMerit, BOOL bInputNeeded, CLSID clsInMaj, CLSID clsInSub, BOOL bRender,
     BOOL bOutputNeeded, CLSID clsOutMaj, CLSID clsOutSub) = 0;
};

struct IFilterMapper2 : IUnknown {
    STDMETHOD(CreateCategory)(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) = 0;
    STDMETHOD(UnregisterFilter)(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) = 0;
    STDMETHOD(RegisterFilter)
    (REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker, const CLSID* pclsidCategory, LPCOLESTR szInstance,
     const REGFILTER2* prf2) = 0;
    // The type arrays hold major and subtype pairs, so cInputTypes 2 means four GUIDs at
    // pInputTypes.
    STDMETHOD(EnumMatchingFilters)
    (IEnumMoniker** ppEnum, DWORD dwFlags, BOOL bExactMatch, DWORD dwMerit, BOOL bInputNeeded, DWORD cInputTypes,
     const GUID* pInputTypes, const REGPINMEDIUM* pMedIn, const CLSID* pPinCategoryIn, BOOL bRender, BOOL bOutputNeeded,
     DWORD cOutputTypes, const GUID* pOutputTypes, const REGPINMEDIUM* pMedOut, const CLSID* pPinCategoryOut) = 0;
};
