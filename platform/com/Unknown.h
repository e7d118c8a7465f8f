// IUnknown, the root of every interface. Interfaces are abstract structs with
// their methods in published order, pure virtual, with no virtual destructor.
#pragma once

#include "platform/com/Guid.h"

constexpr IID IID_IUnknown = MakeGuid("{00000000-0000-0000-C000-000000000046}");
constexpr IID IID_IClassFactory = MakeGuid("{00000001-0000-0000-C000-000000000046}");

struct IUnknown {
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) = 0;
    STDMETHOD_(ULONG, AddRef)() = 0;
    STDMETHOD_(ULONG, Release)() = 0;
};

// Hands out an interface pointer with a new reference (taken through the
// interface itself, so it counts wherever that interface counts). Pass the
// pointer as the exact interface being answered (static_cast<IThing*>(this)).
inline HRESULT GetInterface(IUnknown* unk, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = unk;
    unk->AddRef();
    return S_OK;
}

struct IClassFactory : IUnknown {
    STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) = 0;
    STDMETHOD(LockServer)(BOOL lock) = 0;
};

// The plain IDispatch slots; the system only answers E_NOTIMPL through them,
// so the argument types that it never looks at are opaque pointers.
constexpr IID IID_IDispatch = MakeGuid("{00020400-0000-0000-C000-000000000046}");
struct IDispatch : IUnknown {
    STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) = 0;
    STDMETHOD(GetTypeInfo)(UINT iTInfo, DWORD lcid, void** ppTInfo) = 0;
    STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* names, UINT cNames, DWORD lcid, LONG* dispIds) = 0;
    STDMETHOD(Invoke)
    (LONG dispId, REFIID riid, DWORD lcid, WORD flags, void* params, void* result, void* excepInfo, UINT* argErr) = 0;
};
