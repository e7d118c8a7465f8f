// The module-wide live object count and the shared IUnknown logic.
#include "platform/dshow/BaseObject.h"

namespace {
// Internal linkage and hidden symbols keep these per module: a plug-in and the
// host that loads it each count their own objects.
std::atomic<LONG> objectsActive{0};
std::atomic<LONG> releaseUnderflows{0};
} // namespace

CBaseObject::CBaseObject(const WCHAR* name) : name(name)
{
    InterlockedIncrement(&objectsActive);
}

CBaseObject::~CBaseObject()
{
    InterlockedDecrement(&objectsActive);
}

LONG CBaseObject::ObjectsActive()
{
    return objectsActive.load();
}

LONG CBaseObject::ReleaseUnderflows()
{
    return releaseUnderflows.load();
}

void CBaseObject::ReportReleaseUnderflow()
{
    InterlockedIncrement(&releaseUnderflows);
}

CUnknown::CUnknown(const WCHAR* name, IUnknown* outer) : CBaseObject(name), owner(outer != nullptr ? outer : &inner) {}

CUnknown::CUnknown(const WCHAR* name, IUnknown* outer, HRESULT*) : CUnknown(name, outer) {}

CUnknown::~CUnknown() = default;

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown) return GetInterface(&inner, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef()
{
    return static_cast<ULONG>(refCount.Increment());
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease()
{
    LONG left = 0;
    if (!refCount.Decrement(left)) {
        ReportReleaseUnderflow();
        return 0;
    }
    if (left > 0) return static_cast<ULONG>(left);
    // A destructor that queries itself and releases again must not delete twice.
    refCount.Set(1);
    delete this;
    return 0;
}
