// What a window record holds, read and changed through the window calls:
// window longs, the family links, the class name, enabled and visible
// state, and the rectangle.
#include "platform/runtime/WindowSystem.h"

#include <algorithm>
#include <cstring>

using namespace ndx::win;

// Reads and changes the fields of one window record per call. Each call looks its record up with
// Find, and the shared pointer it gets keeps the record alive for the call. Style bits carry the
// enabled and visible state, so SetWindowLongPtrA can change what IsWindowEnabled and
// IsWindowVisible report, without sending a message. EnableWindow, ShowWindow and MoveWindow
// change the record under the table lock, release it, and only then message the window.
NDX_EXPORT LONG_PTR GetWindowLongPtrA(HWND hwnd, int index)
{
    auto w = Find(hwnd);
    if (!w) return 0;
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_USERDATA: return w->userData;
    case GWLP_ID: return w->id;
    case GWL_STYLE: return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->exStyle);
    default: return 0;
    }
}

NDX_EXPORT LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value)
{
    auto w = Find(hwnd);
    if (!w) return 0;
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    // Reads the old value through the getter, which takes the lock a second time on this thread;
    // this works only because the lock is recursive. An old value of 0 looks the same to the
    // caller as a failed call.
    LONG_PTR old = GetWindowLongPtrA(hwnd, index);
    switch (index) {
    case GWLP_WNDPROC: w->proc = reinterpret_cast<WNDPROC>(value); break;
    case GWLP_USERDATA: w->userData = value; break;
    case GWLP_ID: w->id = value; break;
    case GWL_STYLE: w->style = static_cast<DWORD>(value); break;
    case GWL_EXSTYLE: w->exStyle = static_cast<DWORD>(value); break;
    default: return 0;
    }
    return old;
}

NDX_EXPORT HWND GetParent(HWND hwnd)
{
    auto w = Find(hwnd);
    return w ? w->parent : nullptr;
}

NDX_EXPORT HWND GetWindow(HWND hwnd, UINT relation)
{
    auto w = Find(hwnd);
    if (!w) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    // GW_CHILD is answered from the window's own list; the sibling relations below need the
    // parent's list.
    if (relation == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
    auto p = Find(w->parent);
    if (!p) return nullptr;
    // Siblings are found by position in the parent's list: with children A, B, C, the next of B is
    // C and the previous is A. A window without a parent has no siblings here, and GW_OWNER ends
    // in null.
    auto it = std::find(p->children.begin(), p->children.end(), hwnd);
    if (it == p->children.end()) return nullptr;
    if (relation == GW_HWNDNEXT) return (it + 1 == p->children.end()) ? nullptr : *(it + 1);
    if (relation == GW_HWNDPREV) return it == p->children.begin() ? nullptr : *(it - 1);
    return nullptr;
}

NDX_EXPORT HWND GetDlgItem(HWND parent, int id)
{
    auto p = Find(parent);
    if (!p) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    // Searches direct children only, in creation order, so the first of several controls sharing
    // an id wins.
    for (HWND c : p->children) {
        auto w = Find(c);
        if (w && static_cast<int>(w->id) == id) return c;
    }
    return nullptr;
}

NDX_EXPORT int GetDlgCtrlID(HWND hwnd)
{
    auto w = Find(hwnd);
    return w ? static_cast<int>(w->id) : 0;
}

NDX_EXPORT int GetClassNameA(HWND hwnd, LPSTR buffer, int size)
{
    auto w = Find(hwnd);
    if (!w || !buffer || size <= 0) return 0;
    // One byte is reserved for the terminator, so "STATIC" with size 4 gives "STA" and returns 3,
    // the copied length and not the full one.
    size_t n = std::min(w->className.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, w->className.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

NDX_EXPORT BOOL EnableWindow(HWND hwnd, BOOL enable)
{
    auto w = Find(hwnd);
    if (!w) return FALSE;
    bool wasDisabled, changed;
    {
        std::lock_guard<std::recursive_mutex> guard(Sys().lock);
        wasDisabled = (w->style & WS_DISABLED) != 0;
        if (enable) w->style &= ~WS_DISABLED;
        else w->style |= WS_DISABLED;
        // The state changes when a disabled window is enabled or an enabled one is disabled, which
        // is when these two flags are equal.
        changed = wasDisabled == (enable != 0);
    }
    if (changed) SendMessageA(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    // Returns the earlier disabled state and not success, so FALSE also comes back for a window
    // that was enabled.
    return wasDisabled ? TRUE : FALSE;
}

NDX_EXPORT BOOL IsWindowEnabled(HWND hwnd)
{
    auto w = Find(hwnd);
    return (w && !(w->style & WS_DISABLED)) ? TRUE : FALSE;
}

NDX_EXPORT BOOL ShowWindow(HWND hwnd, int command)
{
    auto w = Find(hwnd);
    if (!w) return FALSE;
    // Every command except SW_HIDE counts as showing.
    bool was, now = command != SW_HIDE;
    {
        std::lock_guard<std::recursive_mutex> guard(Sys().lock);
        was = (w->style & WS_VISIBLE) != 0;
        if (now) w->style |= WS_VISIBLE;
        else w->style &= ~WS_VISIBLE;
    }
    if (was != now) SendMessageA(hwnd, WM_SHOWWINDOW, now ? TRUE : FALSE, 0);
    return was ? TRUE : FALSE;
}

NDX_EXPORT BOOL IsWindowVisible(HWND hwnd)
{
    // Held over the whole walk, so that parent links and styles do not change between steps.
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    auto w = Find(hwnd);
    if (!w) return FALSE;
    for (; w; w = Find(w->parent))
        if (!(w->style & WS_VISIBLE)) return FALSE;
    return TRUE;
}

NDX_EXPORT BOOL MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL /*repaint*/)
{
    auto w = Find(hwnd);
    if (!w) return FALSE;
    {
        std::lock_guard<std::recursive_mutex> guard(Sys().lock);
        // A negative width or height becomes 0, so right and bottom are not left of or above the
        // origin.
        w->rect = RECT{x, y, x + std::max(cx, 0), y + std::max(cy, 0)};
    }
    SendMessageA(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
    SendMessageA(hwnd, WM_SIZE, 0, MAKELPARAM(static_cast<WORD>(std::max(cx, 0)), static_cast<WORD>(std::max(cy, 0))));
    return TRUE;
}

NDX_EXPORT BOOL GetWindowRect(HWND hwnd, LPRECT rect)
{
    auto w = Find(hwnd);
    if (!w || !rect) return FALSE;
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    *rect = w->rect;
    return TRUE;
}

NDX_EXPORT BOOL GetClientRect(HWND hwnd, LPRECT rect)
{
    auto w = Find(hwnd);
    if (!w || !rect) return FALSE;
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    *rect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    return TRUE;
}
