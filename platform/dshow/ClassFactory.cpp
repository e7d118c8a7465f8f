// Class factory, class object lookup and the unload rule.
#include "platform/dshow/ClassFactory.h"

namespace {
// Number of LockServer(TRUE) calls not yet undone; above 0 it makes DllCanUnloadNowFromCounts
// answer S_FALSE.
std::atomic<LONG> serverLocks{0};
// Kept through detach. AMovieDllRegisterServer2 falls back on it when its caller passes no module.
std::atomic<void*> moduleHandle{nullptr};
} // namespace

// The row is kept by pointer, so the template table must outlive the factory.
CClassFactory::CClassFactory(const CFactoryTemplate* row) : CUnknownImpl(0), CBaseObject(u"class factory"), row(row) {}

STDMETHODIMP CClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    // An aggregated object can only be handed out as its inner IUnknown.
    if (outer != nullptr && riid != IID_IUnknown) return E_NOINTERFACE;

    HRESULT hr = S_OK;
    // A null object with hr still S_OK, as from a row without a creation function, ends as
    // E_OUTOFMEMORY below.
    CUnknown* object = row != nullptr ? row->CreateInstance(outer, &hr) : nullptr;
    if (object == nullptr) {
        *ppv = nullptr;
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        *ppv = nullptr;
        // The factory has taken no reference yet, so the object is deleted directly and not
        // released.
        delete object;
        return hr;
    }
    // Hold the object across the query so that a failed query destroys it.
    object->NonDelegatingAddRef();
    // The non-delegating query asks the object itself; under aggregation the ordinary one would go
    // to the outer object.
    hr = object->NonDelegatingQueryInterface(riid, ppv);
    object->NonDelegatingRelease();
    return hr;
}

STDMETHODIMP CClassFactory::LockServer(BOOL lock)
{
    if (lock) {
        InterlockedIncrement(&serverLocks);
        return S_OK;
    }
    // An unlock without a lock is ignored, so that it cannot cancel a later lock.
    LONG count = serverLocks.load();
    // A failed exchange reloads count, so the test for 0 sees the fresh value: of two unlocks
    // racing on 1, one stores 0 and the other stops.
    while (count > 0 && !serverLocks.compare_exchange_weak(count, count - 1)) {}
    return S_OK;
}

LONG CClassFactory::ServerLocks()
{
    return serverLocks.load();
}

HRESULT DllGetClassObjectFromTable(const CFactoryTemplate* templates, int count, REFCLSID rclsid, REFIID riid,
                                   void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    for (int i = 0; i < count && templates != nullptr; ++i) {
        if (!templates[i].IsClassID(rclsid)) continue;
        CClassFactory* factory = NdxNew<CClassFactory>(&templates[i]);
        if (factory == nullptr) {
            *ppv = nullptr;
            return E_OUTOFMEMORY;
        }
        IClassFactory* handed = factory;
        // Takes the caller's reference; the factory was made with a count of 0.
        handed->AddRef();
        *ppv = handed;
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT DllCanUnloadNowFromCounts()
{
    // The factory is itself a CBaseObject, so a client holding one keeps the module loaded even
    // without a server lock.
    if (CClassFactory::ServerLocks() > 0 || CBaseObject::ObjectsActive() != 0) return S_FALSE;
    return S_OK;
}

BOOL DShowModuleEntry(void* module, DWORD reason, const CFactoryTemplate* templates, int count)
{
    if (reason != DLL_PROCESS_ATTACH && reason != DLL_PROCESS_DETACH) return TRUE;
    const BOOL loading = reason == DLL_PROCESS_ATTACH ? TRUE : FALSE;
    // Stored before the rows' routines run, so that they can already use DShowModuleHandle.
    if (loading) moduleHandle.store(module);
    for (int i = 0; i < count && templates != nullptr; ++i)
        if (templates[i].m_lpfnInit != nullptr) templates[i].m_lpfnInit(loading, templates[i].m_ClsID);
    return TRUE;
}

void* DShowModuleHandle()
{
    return moduleHandle.load();
}
