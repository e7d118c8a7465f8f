// The framework's module state: which module the code on this thread is
// working for. It holds the module's application object, its resources (the
// string table and the dialog templates the module registers) and the lock
// count of AfxOleLockApp. Every entry point reached from outside the
// framework's message routing makes its module's state current for the
// duration of the call with AFX_MANAGE_STATE.
#pragma once

#include "platform/win32/Types.h"

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

class CWinApp;
struct DialogTemplate;

struct StringResource {
    UINT id;
    const char* text;
};

class CModuleState {
public:
    CModuleState() = default;
    explicit CModuleState(const char* moduleName);
    CModuleState(const CModuleState&) = delete;
    CModuleState& operator=(const CModuleState&) = delete;

    // The application object registered by CWinApp's constructor, or null.
    CWinApp* App() const;
    void SetApp(CWinApp* app);

    // Resources. Strings are copied; a dialog template is kept by pointer and
    // must outlive its registration (templates are constant data). A second
    // registration of an id replaces the first. FALSE when memory is short
    // (nothing changes then).
    BOOL AddString(UINT id, const char* text);
    BOOL AddStrings(const StringResource* table, size_t count);
    BOOL AddDialog(UINT id, const DialogTemplate* dialog);
    void ClearResources();
    // FALSE when the id is not in the string table (out is left alone).
    BOOL FindString(UINT id, std::string& out) const;
    const DialogTemplate* FindDialog(UINT id) const;

    // The module's file name without directory and extension; the title of
    // an application without a name of its own.
    void SetModuleName(const char* name);
    std::string ModuleName() const;

    // AfxOleLockApp / AfxOleUnlockApp. Unlocking at 0 is refused and the
    // count stays 0. Both return the new count.
    LONG LockApp();
    LONG UnlockApp();
    LONG LockCount() const { return lockCount.load(); }

private:
    mutable std::mutex lock;
    CWinApp* app = nullptr;
    std::map<UINT, std::string> strings;
    std::map<UINT, const DialogTemplate*> dialogs;
    std::string moduleName;
    std::atomic<LONG> lockCount{0};
};
typedef CModuleState AFX_MODULE_STATE;

// The state made current on this thread, or, when none is, the framework's
// default state (no application, no resources). Code that forgot to make its
// module's state current therefore finds none of the module's resources.
CModuleState* AfxGetModuleState();
// This module's own state: one per program or shared object the framework is
// linked into. It lives as long as the process.
CModuleState* AfxGetStaticModuleState();
// Frees this module's own state and the default state, and makes none
// current on this thread. Only for the last step of a shared module's
// unload, when none of the module's code runs any more; a later call of
// AfxGetStaticModuleState makes a fresh, empty state.
void AfxFreeModuleStates();
// Makes state current on this thread (null: none) and returns what was
// current before (null: none).
CModuleState* AfxSetModuleState(CModuleState* state);
// TRUE when a state has been made current on this thread.
BOOL AfxHasCurrentModuleState();

// Makes a state current for a scope and restores the previous one on every
// way out. A null state leaves the current one in place.
class CModuleStateGuard {
public:
    explicit CModuleStateGuard(CModuleState* state);
    ~CModuleStateGuard();
    CModuleStateGuard(const CModuleStateGuard&) = delete;
    CModuleStateGuard& operator=(const CModuleStateGuard&) = delete;

private:
    CModuleState* previous;
    bool changed;
};

#define AFX_MANAGE_STATE(state) CModuleStateGuard afxModuleStateGuard_(state)

// String-table lookup in the current module state. The std::string form
// answers FALSE for a missing id. The buffer form copies at most size - 1
// characters, always terminates, and returns the number copied (0 for a
// missing id or no buffer).
BOOL AfxLoadString(UINT id, std::string& out);
int AfxLoadString(UINT id, char* buffer, UINT size);
