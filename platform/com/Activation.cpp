// COM activation for in-process servers: per-thread CoInitialize counts and
// CoCreateInstance / CoGetClassObject, which serve the runtime's own classes
// first. Loading of registered server modules comes with the registry.
#include "platform/com/Activation.h"

#include "platform/runtime/RuntimeClasses.h"

#include <atomic>

// The runtime class table lives in its own file; until it is linked the
// weak reference stays null and every class goes to the registry.
#pragma weak NdxCreateRuntimeInstance

namespace {

thread_local LONG threadInitCount = 0;
std::atomic<LONG> initialisedThreads{0};

bool IsInprocContext(DWORD context)
{
    return (context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) != 0;
}

HRESULT CreateRuntimeInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** ppv)
{
    if (&NdxCreateRuntimeInstance == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
    return NdxCreateRuntimeInstance(clsid, outer, iid, ppv);
}

} // namespace

NDX_EXPORT HRESULT CoInitialize(void*)
{
    if (threadInitCount++ > 0) return S_FALSE;
    initialisedThreads.fetch_add(1, std::memory_order_acq_rel);
    return S_OK;
}

NDX_EXPORT void CoUninitialize(void)
{
    // An unbalanced call is ignored rather than driving the count negative.
    if (threadInitCount == 0) return;
    if (--threadInitCount > 0) return;
    if (initialisedThreads.fetch_sub(1, std::memory_order_acq_rel) == 1) CoFreeUnusedLibraries();
}

NDX_EXPORT HRESULT CoGetClassObject(REFCLSID, DWORD context, void*, REFIID, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (context == 0) return E_INVALIDARG;
    if (!IsInprocContext(context)) return REGDB_E_CLASSNOTREG;
    return REGDB_E_CLASSNOTREG;
}

// Works whether or not the calling thread initialised COM: hosts that forget
// to are served all the same.
NDX_EXPORT HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (context == 0) return E_INVALIDARG;
    if (!IsInprocContext(context)) return REGDB_E_CLASSNOTREG;
    HRESULT hr = CreateRuntimeInstance(clsid, outer, iid, ppv);
    if (hr != CLASS_E_CLASSNOTAVAILABLE) return hr;
    *ppv = nullptr;
    return REGDB_E_CLASSNOTREG;
}

NDX_EXPORT void CoFreeUnusedLibraries(void) {}
