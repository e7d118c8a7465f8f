// The built-in trackbar class: its range and position messages, and what a
// user's drag of the thumb sends the parent.
#include "platform/runtime/WindowSystem.h"

#include <algorithm>

namespace ndx::win {

namespace {

// Keeps a trackbar's range and position in its window record and plays a user's drag of the thumb.
// Messages that set the position or a range end clamp the position again. The ends are put in
// order first, so a range of 100 to 0 accepts 0 to 100 and std::clamp never gets a low end above
// the high one. The drag goes through SendMessageA and not the record, so a replaced window
// procedure sees it too.
LONG Clamp(const WindowRecord& w, LONG v)
{
    LONG lo = std::min(w.rangeMin, w.rangeMax), hi = std::max(w.rangeMin, w.rangeMax);
    return std::clamp(v, lo, hi);
}

} // namespace

LRESULT TrackbarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto w = Find(hwnd);
    if (!w) return 0;
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    switch (message) {
    case TBM_GETPOS: return w->pos;
    case TBM_GETRANGEMIN: return w->rangeMin;
    case TBM_GETRANGEMAX: return w->rangeMax;
    case TBM_SETPOS: w->pos = Clamp(*w, static_cast<LONG>(lParam)); return 0;
    case TBM_SETRANGE:
        // Both ends arrive as unsigned 16-bit halves: 0x00C8000A gives 10 to 200. Negative or
        // larger ends need TBM_SETRANGEMIN and TBM_SETRANGEMAX.
        w->rangeMin = LOWORD(static_cast<uintptr_t>(lParam));
        w->rangeMax = HIWORD(static_cast<uintptr_t>(lParam));
        w->pos = Clamp(*w, w->pos);
        return 0;
    case TBM_SETRANGEMIN:
        w->rangeMin = static_cast<LONG>(lParam);
        w->pos = Clamp(*w, w->pos);
        return 0;
    case TBM_SETRANGEMAX:
        w->rangeMax = static_cast<LONG>(lParam);
        w->pos = Clamp(*w, w->pos);
        return 0;
    default: break;
    }
    (void)wParam;
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

} // namespace ndx::win

using namespace ndx::win;

NDX_EXPORT BOOL NdxUserDragTrackbar(HWND trackbar, LONG pos)
{
    char cls[32];
    if (!GetClassNameA(trackbar, cls, sizeof cls) || !SameName(cls, TRACKBAR_CLASS)) return FALSE;
    for (HWND h = trackbar; h; h = GetParent(h))
        if (!IsWindowEnabled(h)) return FALSE;
    if (!IsWindowVisible(trackbar)) return FALSE;
    SendMessageA(trackbar, TBM_SETPOS, TRUE, pos);
    // Read back because TBM_SETPOS may have clamped pos; the parent is told the position in
    // effect.
    LONG now = static_cast<LONG>(SendMessageA(trackbar, TBM_GETPOS, 0, 0));
    UINT message = (GetWindowLongPtrA(trackbar, GWL_STYLE) & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
    HWND parent = GetParent(trackbar);
    LPARAM self = reinterpret_cast<LPARAM>(trackbar);
    SendMessageA(parent, message, MAKEWPARAM(TB_THUMBTRACK, static_cast<WORD>(now)), self);
    SendMessageA(parent, message, MAKEWPARAM(TB_THUMBPOSITION, static_cast<WORD>(now)), self);
    SendMessageA(parent, message, MAKEWPARAM(TB_ENDTRACK, 0), self);
    return TRUE;
}
