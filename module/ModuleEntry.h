// The module's entry function and what the exports need to know about the
// start: whether every step of it succeeded, and the count of live
// instrument-name objects, which keep the module loaded like any other
// object of it.
#pragma once

#include "platform/win32/Module.h"

// Called with process attach when the module is loaded and with process
// detach when it is unloaded (the platform's loader hook, DllEntry.h);
// thread notifications never come. Attach runs the framework's
// raw entry, the C-runtime step (resources, the application object, the
// module's hooks), the framework's DLL entry (InitInstance) and the
// DirectShow entry, in that order; detach runs them backwards. When an
// attach step fails, the steps already done are undone backwards, FALSE is
// returned and the module stays not started.
BOOL DllEntryPoint(HINSTANCE module, DWORD reason, LPVOID reserved);

// S_OK once the module has started; else why it did not (E_OUTOFMEMORY when
// memory ran out, E_FAIL when InitInstance refused), or E_UNEXPECTED before
// the entry ran at all.
HRESULT ModuleStartResult();

// Instrument-name providers and name lists alive in this module.
LONG LiveNameObjects();
