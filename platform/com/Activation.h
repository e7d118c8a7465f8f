// COM activation: CoInitialize/CoUninitialize, CoCreateInstance (runtime
// classes first, then InprocServer32 modules loaded with dlopen) and
// CoFreeUnusedLibraries.
#pragma once

#include "platform/com/Unknown.h"

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_ALL = 0x17;

// Activation failures besides REGDB_E_CLASSNOTREG (Types.h).
constexpr HRESULT REGDB_E_INVALIDVALUE = NDX_HR(0x80040153u); // InprocServer32 is not a string
constexpr HRESULT CO_E_DLLNOTFOUND = NDX_HR(0x800401F8u);     // the server file does not exist
constexpr HRESULT CO_E_ERRORINDLL = NDX_HR(0x800401F9u);      // it cannot be loaded or exports no DllGetClassObject
constexpr HRESULT CO_E_BAD_PATH = NDX_HR(0x80080004u);        // the registered path is not absolute
// CoInitialize on a thread that is already in the multithreaded apartment
// (the system's COM answers so; COM is usable there all the same).
constexpr HRESULT RPC_E_CHANGED_MODE = NDX_HR(0x80010106u);

// The creator of the runtime's own classes (memory allocator, seeking
// pass-through, filter mappers), which CoCreateInstance and CoGetClassObject
// ask before the registry. The runtime installs its class table when it is
// loaded; until one is installed every class goes to the registry. It answers
// CLASS_E_CLASSNOTAVAILABLE for a class that is not its own.
typedef HRESULT (*NdxRuntimeClassCreator)(REFCLSID clsid, IUnknown* outer, REFIID iid, void** ppv);
NDX_EXPORT void NdxSetRuntimeClassCreator(NdxRuntimeClassCreator creator);

NDX_EXPORT HRESULT NDX_WINAPI CoInitialize(void* reserved);
NDX_EXPORT void NDX_WINAPI CoUninitialize(void);
NDX_EXPORT HRESULT NDX_WINAPI CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** ppv);
NDX_EXPORT HRESULT NDX_WINAPI CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID iid, void** ppv);
NDX_EXPORT void NDX_WINAPI CoFreeUnusedLibraries(void);
