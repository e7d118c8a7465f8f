// Module states, the thread's current state and string-table lookup.
#include "platform/framework/ModuleState.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {
// Keeps a per-thread pointer to the module state that code is working for, and implements the
// resources, name and lock count a state holds. Lookups start at AfxGetModuleState, which falls
// back to a default state made on first use. AfxSetModuleState and CModuleStateGuard move only the
// thread's pointer and take no ownership. A state's mutex guards its data, except for the lock
// count, which is atomic.
thread_local CModuleState* currentState = nullptr;

// Both made on first use and never destroyed by static teardown: objects
// with static storage (the application object among them) may still reach
// them while the program exits. A shared module that is unloaded frees them
// itself as its very last step (AfxFreeModuleStates), or every load and
// unload would leave them behind.
std::atomic<CModuleState*> defaultState{nullptr};
std::atomic<CModuleState*> staticState{nullptr};

// Works without a lock: two threads may both build a state, but the exchange publishes only one,
// and the loser deletes its own.
CModuleState* LazyState(std::atomic<CModuleState*>& slot)
{
    CModuleState* state = slot.load(std::memory_order_acquire);
    if (state) return state;
    CModuleState* fresh = new CModuleState();
    // On failure the exchange writes the winner's pointer into state, which the final return hands
    // out.
    if (slot.compare_exchange_strong(state, fresh, std::memory_order_acq_rel)) return fresh;
    delete fresh; // another thread made it first
    return state;
}

CModuleState* DefaultState()
{
    return LazyState(defaultState);
}
} // namespace

CModuleState::CModuleState(const char* name)
{
    SetModuleName(name);
}

CWinApp* CModuleState::App() const
{
    std::lock_guard<std::mutex> guard(lock);
    return app;
}

void CModuleState::SetApp(CWinApp* a)
{
    std::lock_guard<std::mutex> guard(lock);
    app = a;
}

BOOL CModuleState::AddString(UINT id, const char* text)
{
    try {
        // Copied before the lock is taken, so a failed copy leaves the table untouched and the
        // lock is held only for the insert.
        std::string copy = text ? text : "";
        std::lock_guard<std::mutex> guard(lock);
        strings[id] = std::move(copy);
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
    return TRUE;
}

// Merges into a copy and swaps it in at the end, so running out of memory halfway leaves the old
// table whole. When the table repeats an id, the last entry wins.
BOOL CModuleState::AddStrings(const StringResource* table, size_t count)
{
    if (!table && count) return FALSE;
    try {
        std::map<UINT, std::string> merged;
        {
            std::lock_guard<std::mutex> guard(lock);
            merged = strings;
        }
        for (size_t i = 0; i < count; ++i) merged[table[i].id] = table[i].text ? table[i].text : "";
        std::lock_guard<std::mutex> guard(lock);
        strings.swap(merged);
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
    return TRUE;
}

BOOL CModuleState::AddDialog(UINT id, const DialogTemplate* dialog)
{
    if (!dialog) return FALSE;
    try {
        std::lock_guard<std::mutex> guard(lock);
        dialogs[id] = dialog;
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
    return TRUE;
}

// Drops only the registrations. The templates themselves are not freed, and the application, name
// and lock count stay.
void CModuleState::ClearResources()
{
    std::lock_guard<std::mutex> guard(lock);
    strings.clear();
    dialogs.clear();
}

BOOL CModuleState::FindString(UINT id, std::string& out) const
{
    std::lock_guard<std::mutex> guard(lock);
    auto it = strings.find(id);
    if (it == strings.end()) return FALSE;
    // Copied while the lock is held, so the caller's text does not depend on later changes to the
    // table. The copy can throw bad_alloc.
    out = it->second;
    return TRUE;
}

const DialogTemplate* CModuleState::FindDialog(UINT id) const
{
    std::lock_guard<std::mutex> guard(lock);
    auto it = dialogs.find(id);
    return it == dialogs.end() ? nullptr : it->second;
}

void CModuleState::SetModuleName(const char* name)
{
    std::lock_guard<std::mutex> guard(lock);
    moduleName = name ? name : "";
}

std::string CModuleState::ModuleName() const
{
    std::lock_guard<std::mutex> guard(lock);
    return moduleName;
}

LONG CModuleState::LockApp()
{
    return lockCount.fetch_add(1) + 1;
}

LONG CModuleState::UnlockApp()
{
    LONG c = lockCount.load();
    // A failed exchange reloads c. If two threads unlock at count 1, one makes it 0 and the other
    // then sees 0, leaves the loop and returns 0, so the count cannot go negative.
    while (c > 0)
        if (lockCount.compare_exchange_weak(c, c - 1)) return c - 1;
    return 0;
}

CModuleState* AfxGetModuleState()
{
    return currentState ? currentState : DefaultState();
}

CModuleState* AfxGetStaticModuleState()
{
    return LazyState(staticState);
}

void AfxFreeModuleStates()
{
    // The slot is emptied before the state is deleted. Only the calling thread's current pointer
    // is cleared below.
    delete staticState.exchange(nullptr, std::memory_order_acq_rel);
    delete defaultState.exchange(nullptr, std::memory_order_acq_rel);
    currentState = nullptr;
}

CModuleState* AfxSetModuleState(CModuleState* state)
{
    CModuleState* previous = currentState;
    currentState = state;
    return previous;
}

BOOL AfxHasCurrentModuleState()
{
    return currentState ? TRUE : FALSE;
}

// A null state leaves changed false, so the destructor does not touch the thread's pointer either.
// Nested guards must end in reverse order, as scopes do.
CModuleStateGuard::CModuleStateGuard(CModuleState* state) : previous(currentState), changed(state != nullptr)
{
    if (changed) currentState = state;
}

CModuleStateGuard::~CModuleStateGuard()
{
    if (changed) currentState = previous;
}

BOOL AfxLoadString(UINT id, std::string& out)
{
    try {
        return AfxGetModuleState()->FindString(id, out);
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
}

int AfxLoadString(UINT id, char* buffer, UINT size)
{
    if (!buffer || size == 0) return 0;
    // Terminated up front, so a missing id leaves an empty string in the buffer.
    buffer[0] = '\0';
    std::string text;
    if (!AfxLoadString(id, text)) return 0;
    // One place is kept for the terminator: size 4 and the text "Volume" give "Vol" and the result
    // 3.
    size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}
