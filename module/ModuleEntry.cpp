// The module entry and the loader's hook that calls it (platform/win32/DllEntry.h).
//
// None of the module's own state depends on static initialisation, so the
// entry may run before it (Linux) or after it (Windows): the application
// object is made explicitly in the C-runtime step and destroyed there, and
// everything else the entry touches is constant data, atomics, or the
// framework's states made on first use. Nothing here creates a thread or
// waits for one, as nothing may under the Windows loader lock.
#include "module/ModuleEntry.h"

#include "engine/GateFilter.h"
#include "module/ClassTable.h"
#include "module/GateApp.h"
#include "module/ModuleResources.h"
#include "names/LiveObjectHooks.h"
#include "platform/com/TaskMem.h"
#include "platform/dshow/ClassFactory.h"
#include "platform/framework/WinApp.h"
#include "platform/win32/DllEntry.h"

#include <atomic>
#include <new>

namespace {

std::atomic<LONG> liveNameObjects{0};
std::atomic<HRESULT> startResult{E_UNEXPECTED};
// Which attach steps have run, so that detach undoes exactly those.
int stepsDone = 0;

CGateApp* theApp = nullptr;

void NameObjectCreated()
{
    liveNameObjects.fetch_add(1, std::memory_order_relaxed);
}
void NameObjectDestroyed()
{
    liveNameObjects.fetch_sub(1, std::memory_order_relaxed);
}

// The application lock each filter holds while it lives, always on this
// module's state whichever thread creates or destroys the filter.
void LockModuleApp()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    AfxOleLockApp();
}

void UnlockModuleApp()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    AfxOleUnlockApp();
}

// Each step answers S_OK or why it failed; none lets an exception out, as
// none may leave a shared object's constructor.
HRESULT FrameworkRawEntry(HINSTANCE, DWORD reason, LPVOID)
{
    try {
        return AfxRawDllEntry(reason) ? S_OK : E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// What a C runtime's start-up does for the module: its resources become
// known, the application object is made, and the objects of the other
// libraries are told how to reach the module. At detach, the reverse.
HRESULT CRuntimeEntry(HINSTANCE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        try {
            CModuleState* state = AfxGetStaticModuleState();
            if (!RegisterModuleResources(state)) return E_OUTOFMEMORY;
            theApp = NdxNew<CGateApp>();
            if (theApp == nullptr) {
                UnregisterModuleResources(state);
                return E_OUTOFMEMORY;
            }
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        NamesLiveObjectHooks::onCreate.store(&NameObjectCreated);
        NamesLiveObjectHooks::onDestroy.store(&NameObjectDestroyed);
        SetGateFilterAppLock(&LockModuleApp, &UnlockModuleApp);
        return S_OK;
    }
    if (reason == DLL_PROCESS_DETACH) {
        SetGateFilterAppLock(nullptr, nullptr);
        NamesLiveObjectHooks::onCreate.store(nullptr);
        NamesLiveObjectHooks::onDestroy.store(nullptr);
        {
            AFX_MANAGE_STATE(AfxGetStaticModuleState());
            delete theApp;
            theApp = nullptr;
            UnregisterModuleResources(AfxGetStaticModuleState());
        }
    }
    return S_OK;
}

HRESULT FrameworkDllEntry(HINSTANCE, DWORD reason, LPVOID)
{
    try {
        return AfxDllEntry(reason) ? S_OK : E_FAIL;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT DirectShowEntry(HINSTANCE module, DWORD reason, LPVOID)
{
    return DShowModuleEntry(module, reason, g_Templates, g_cTemplates) ? S_OK : E_FAIL;
}

typedef HRESULT (*EntryStep)(HINSTANCE, DWORD, LPVOID);
constexpr EntryStep kSteps[] = {&FrameworkRawEntry, &CRuntimeEntry, &FrameworkDllEntry, &DirectShowEntry};
constexpr int kStepCount = sizeof kSteps / sizeof kSteps[0];

void DetachSteps(HINSTANCE module, DWORD reason, LPVOID reserved, int done)
{
    for (int i = done - 1; i >= 0; --i) (void)kSteps[i](module, reason, reserved);
}

} // namespace

BOOL DllEntryPoint(HINSTANCE module, DWORD reason, LPVOID reserved)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH: {
        if (stepsDone != 0) return TRUE;
        for (int i = 0; i < kStepCount; ++i) {
            const HRESULT hr = kSteps[i](module, reason, reserved);
            if (FAILED(hr)) {
                // A half-started module is worse than none: undo what ran.
                DetachSteps(module, DLL_PROCESS_DETACH, reserved, i);
                startResult.store(hr);
                return FALSE;
            }
        }
        stepsDone = kStepCount;
        startResult.store(S_OK);
        return TRUE;
    }
    case DLL_PROCESS_DETACH:
        startResult.store(E_UNEXPECTED);
        DetachSteps(module, reason, reserved, stepsDone);
        stepsDone = 0;
        return TRUE;
    case DLL_THREAD_ATTACH:
        for (EntryStep step : kSteps) (void)step(module, reason, reserved);
        return TRUE;
    case DLL_THREAD_DETACH: DetachSteps(module, reason, reserved, kStepCount); return TRUE;
    default: return TRUE;
    }
}

HRESULT ModuleStartResult()
{
    return startResult.load();
}

LONG LiveNameObjects()
{
    return liveNameObjects.load(std::memory_order_relaxed);
}

namespace {
// Nothing of the module runs after the detach: the framework's states go with it.
void AfterDetach()
{
    AfxFreeModuleStates();
}
} // namespace

NDX_DLL_ENTRY(DllEntryPoint, AfterDetach)
