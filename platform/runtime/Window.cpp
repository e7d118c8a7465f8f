// The headless window system's core: the classes, making and destroying
// windows, and delivering messages to their procedures. The other window
// files work on the records made here (WindowSystem.h) or, like the text
// calls, the drag of a trackbar and the SVG rendering, only through the
// public calls.
#include "platform/runtime/WindowSystem.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace ndx::win;

namespace {

// Keeps the class list and carries windows from creation through message delivery to destruction.
// CreateWindowExA looks up the class procedure, enters a record in the shared table and sends
// WM_CREATE; SendMessageA later finds that record and calls its procedure directly. DestroyWindow
// hands over to DestroyTree, which notifies the window, tears down its children and lets Forget
// remove the record. Shared state is touched under the recursive lock in Sys(), which these
// functions release before they call a procedure, since that procedure may create or destroy
// windows itself.
struct ClassEntry {
    std::string name;
    WNDPROC proc;
};
// Allocated once and never deleted, so the list stays usable while static destructors run at exit.
// Callers hold the lock while they use the reference.
std::vector<ClassEntry>& Classes()
{
    static auto* classes = new std::vector<ClassEntry>{
        {WC_STATIC, &DefWindowProcA},
        {TRACKBAR_CLASS, &TrackbarProc},
        {WC_DIALOG, &DefWindowProcA},
    };
    return *classes;
}

WNDPROC FindClass(const char* name)
{
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    for (const ClassEntry& c : Classes())
        if (SameName(c.name, name)) return c.proc;
    return nullptr;
}

// Drops a destroyed window's record, its place among its parent's children
// and its timers.
void Forget(HWND hwnd)
{
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    auto w = Find(hwnd);
    if (!w) return;
    if (auto p = Find(w->parent)) {
        auto& siblings = p->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), hwnd), siblings.end());
    }
    DropTimersOf(hwnd);
    Sys().table.erase(reinterpret_cast<uintptr_t>(hwnd));
}

// The destroying flag, set under the lock, makes a nested call for the same window return at once,
// for example when its WM_DESTROY handler calls DestroyWindow.
void DestroyTree(HWND hwnd)
{
    std::shared_ptr<WindowRecord> w;
    {
        std::lock_guard<std::recursive_mutex> guard(Sys().lock);
        w = Find(hwnd);
        if (!w || w->destroying) return;
        w->destroying = true;
        // No timer of a window that is going away fires any more.
        DropTimersOf(hwnd);
    }
    SendMessageA(hwnd, WM_DESTROY, 0, 0);
    // The child list is searched afresh on each pass because procedures run between passes and may
    // destroy siblings. The loop ends because CreateWindowExA refuses a parent marked destroying,
    // and Forget takes each finished child off the list.
    for (;;) {
        HWND child = nullptr;
        {
            std::lock_guard<std::recursive_mutex> guard(Sys().lock);
            for (HWND c : w->children) {
                auto cw = Find(c);
                if (cw && !cw->destroying) {
                    child = c;
                    break;
                }
            }
        }
        if (!child) break;
        DestroyTree(child);
    }
    SendMessageA(hwnd, WM_NCDESTROY, 0, 0);
    Forget(hwnd);
}

} // namespace

NDX_EXPORT BOOL RegisterClassA(LPCSTR className, WNDPROC proc)
{
    if (!className || !*className || !proc) return FALSE;
    // Held across both the lookup and the insertion, so two threads cannot register the same name;
    // FindClass locks again, which the recursive mutex permits.
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    if (FindClass(className)) return FALSE;
    try {
        Classes().push_back({className, proc});
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
    return TRUE;
}

NDX_EXPORT HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int cx,
                                int cy, HWND parent, UINT_PTR id, void* /*instance*/, void* param)
{
    if (!className) return nullptr;
    WNDPROC proc = FindClass(className);
    if (!proc) return nullptr;
    HWND hwnd = nullptr;
    try {
        std::lock_guard<std::recursive_mutex> guard(Sys().lock);
        std::shared_ptr<WindowRecord> p;
        if (parent) {
            p = Find(parent);
            if (!p || p->destroying) return nullptr;
        } else if (style & WS_CHILD) {
            return nullptr;
        }
        auto w = std::make_shared<WindowRecord>();
        hwnd = reinterpret_cast<HWND>(Sys().nextHandle);
        // Handles are numbers, not pointers, and are not reused: 0x10010 is followed by 0x10020,
        // so a stale handle does not come to name a newer window.
        Sys().nextHandle += 0x10;
        w->handle = hwnd;
        w->className = className;
        w->proc = proc;
        w->text = windowName ? windowName : "";
        w->style = style;
        w->exStyle = exStyle;
        w->id = static_cast<LONG_PTR>(id);
        w->parent = parent;
        // A negative size counts as zero: x = 10 with cx = -5 gives left and right both 10.
        w->rect = RECT{x, y, x + std::max(cx, 0), y + std::max(cy, 0)};
        // Reserving first means the push_back below cannot throw, so a window in the table is also
        // in its parent's list.
        if (p) p->children.reserve(p->children.size() + 1);
        Sys().table.emplace(reinterpret_cast<uintptr_t>(hwnd), w);
        if (p) p->children.push_back(hwnd);
    } catch (const std::bad_alloc&) {
        if (hwnd) Forget(hwnd);
        return nullptr;
    }
    // Sent after the lock is released and the record is in the table, so the procedure can already
    // use its handle. An answer of -1 runs the normal destruction, including WM_DESTROY and
    // WM_NCDESTROY.
    if (SendMessageA(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(param)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    return hwnd;
}

NDX_EXPORT BOOL DestroyWindow(HWND hwnd)
{
    auto w = Find(hwnd);
    if (!w || w->destroying) return FALSE;
    DestroyTree(hwnd);
    return TRUE;
}

NDX_EXPORT BOOL IsWindow(HWND hwnd)
{
    return Find(hwnd) ? TRUE : FALSE;
}

NDX_EXPORT LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto w = Find(hwnd); // keeps the record alive while its procedure runs
    if (!w) return 0;
    WNDPROC proc;
    {
        std::lock_guard<std::recursive_mutex> guard(Sys().lock);
        // Copied under the lock but called outside it; a procedure replaced during the call takes
        // effect from the next message.
        proc = w->proc;
    }
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

NDX_EXPORT LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto w = Find(hwnd);
    if (!w) return 0;
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    switch (message) {
    case WM_SETTEXT: try { w->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
        } catch (const std::bad_alloc&) {
            return FALSE;
        }
        return TRUE;
    case WM_GETTEXT: {
        char* buffer = reinterpret_cast<char*>(lParam);
        if (!buffer || wParam == 0) return 0;
        // wParam counts the terminator too: "Hello" with wParam 4 copies "Hel" and returns 3.
        size_t n = std::min(w->text.size(), static_cast<size_t>(wParam) - 1);
        std::memcpy(buffer, w->text.data(), n);
        buffer[n] = '\0';
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w->text.size());
    case WM_SETFONT: w->font = reinterpret_cast<HFONT>(wParam); return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(w->font);
    default: return 0;
    }
}

NDX_EXPORT LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return proc ? proc(hwnd, message, wParam, lParam) : DefWindowProcA(hwnd, message, wParam, lParam);
}

NDX_EXPORT int NdxLiveWindowCount(void)
{
    // Windows still being destroyed count until Forget erases them.
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    return static_cast<int>(Sys().table.size());
}

NDX_EXPORT BOOL IsDialogMessageA(HWND /*dialog*/, MSG* /*message*/)
{
    return FALSE;
}
