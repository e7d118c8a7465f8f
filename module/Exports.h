// The four functions the module exports, with C linkage and under these
// names: everything a host needs to create the module's classes, to know
// when it may unload it, and to register or unregister it.
#pragma once

#include "platform/com/Unknown.h"

// riid IUnknown or IClassFactory only (else E_NOINTERFACE, *ppv untouched);
// a class not in the table gives CLASS_E_CLASSNOTAVAILABLE (*ppv untouched);
// a factory that cannot be made E_OUTOFMEMORY with *ppv null. A module that
// did not start answers why (E_OUTOFMEMORY when memory ran out at load)
// with *ppv null.
NDX_EXPORT HRESULT NDX_WINAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
// S_FALSE while a server lock is held or any object of the module lives
// (factories, filters, pins, pages, instrument names), else S_OK.
NDX_EXPORT HRESULT NDX_WINAPI DllCanUnloadNow(void);
// The COM server keys of both classes, the filter's mapper entry and its
// soft-synth key MfxSoftSynths\{clsid}, all below HKEY_CLASSES_ROOT.
NDX_EXPORT HRESULT NDX_WINAPI DllRegisterServer(void);
// Removes the same; S_OK on a registry that never had them.
NDX_EXPORT HRESULT NDX_WINAPI DllUnregisterServer(void);

// The same, as a host finds them with dlsym (GetProcAddress on Windows).
typedef HRESULT(NDX_WINAPI* LPFNDllGetClassObject)(REFCLSID, REFIID, void**);
typedef HRESULT(NDX_WINAPI* LPFNDllCanUnloadNow)();
typedef HRESULT(NDX_WINAPI* LPFNDllRegisterServer)();
typedef HRESULT(NDX_WINAPI* LPFNDllUnregisterServer)();
