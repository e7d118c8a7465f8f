// How the loader reaches a module's entry function: with process attach when
// the module is loaded and with process detach when it is unloaded; thread
// notifications are turned off. A module names its entry (and what must run
// after the last detach step) once, in one of its source files:
//
//   NDX_DLL_ENTRY(DllEntryPoint, AfterDetach)
//
// Linux: the shared object's first constructor and last destructor call it,
// with the module's load address as its handle. Windows: the system calls
// DllMain under the loader lock, once the C runtime has started, with the
// DLL's own instance handle; whatever the entry answers, the load goes on
// (the module then tells a caller of its exports why it did not start).
#pragma once

#include "platform/win32/Module.h"

#if defined(_WIN32)

NDX_EXPORT BOOL NDX_WINAPI DisableThreadLibraryCalls(HMODULE module);

#define NDX_DLL_ENTRY(entry, afterDetach)                                                                              \
    extern "C" BOOL NDX_WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved)                                \
    {                                                                                                                  \
        if (reason == 1 /* process attach */) (void)DisableThreadLibraryCalls(module);                                 \
        (void)entry(module, reason, reserved);                                                                         \
        if (reason == 0 /* process detach */) afterDetach();                                                           \
        return TRUE;                                                                                                   \
    }

#else

// The loader runs a shared object's constructors in priority order, and
// every prioritised one before the plain C++ static initialisers;
// destructors go the other way round. Priority 101 is the first a program
// may use, so the attach runs before any other start-up code of the module
// and the detach after every other teardown.
#define NDX_DLL_ENTRY(entry, afterDetach)                                                                              \
    namespace {                                                                                                        \
    HINSTANCE ndxLoadedModule = nullptr;                                                                               \
    [[gnu::constructor(101)]] void NdxModuleLoaded()                                                                   \
    {                                                                                                                  \
        ndxLoadedModule = NdxThisModule();                                                                             \
        (void)entry(ndxLoadedModule, 1 /* process attach */, nullptr);                                                 \
    }                                                                                                                  \
    [[gnu::destructor(101)]] void NdxModuleUnloading()                                                                 \
    {                                                                                                                  \
        (void)entry(ndxLoadedModule, 0 /* process detach */, nullptr);                                                 \
        afterDetach();                                                                                                 \
    }                                                                                                                  \
    }

#endif
