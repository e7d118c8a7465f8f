// COM activation: CoInitialize/CoUninitialize, CoCreateInstance (runtime
// classes first, then InprocServer32 modules loaded with dlopen) and
// CoFreeUnusedLibraries.
#pragma once

#include "platform/com/Unknown.h"

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

NDX_EXPORT HRESULT CoInitialize(void* reserved);
NDX_EXPORT void CoUninitialize(void);
NDX_EXPORT HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** ppv);
NDX_EXPORT HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID iid, void** ppv);
NDX_EXPORT void CoFreeUnusedLibraries(void);
