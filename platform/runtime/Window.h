// The headless window system of the runtime: one per process, shared by the
// module and the host. Windows have a class, an id, text, styles, a parent
// and children in creation order, a position and a size in pixels, and a
// window procedure that SendMessage calls directly. Nothing is drawn; a
// window tree can be rendered to SVG instead (WindowSvg.h).
//
// Threads: the window table itself is guarded, so handles may be looked up
// from any thread, but windows are meant to be driven from one UI thread.
// Window procedures run on the thread that sends the message; there is no
// message queue and no marshalling between threads. Timers fire only from
// NdxPumpTimers, on the thread that calls it.
#pragma once

#include "platform/runtime/WindowTypes.h"

// Classes: "STATIC", "msctls_trackbar32" and the dialog class "#32770" exist
// from the start (names compare case-insensitively). RegisterClassA adds a
// class with its own window procedure; FALSE when the name is taken.
NDX_EXPORT BOOL RegisterClassA(LPCSTR className, WNDPROC proc);

// Creates a window. id is the control id of a child (the HMENU slot of the
// published call). Fails (null) for an unknown class, for WS_CHILD without a
// live parent, or when WM_CREATE answers -1. WM_CREATE carries param.
NDX_EXPORT HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int cx,
                                int cy, HWND parent, UINT_PTR id, void* instance, void* param);
// Sends WM_DESTROY to the window, then destroys its children in creation
// order (each the same way), then sends WM_NCDESTROY; the handle is dead
// afterwards and its timers are gone. A window being destroyed cannot be
// destroyed again (FALSE).
NDX_EXPORT BOOL DestroyWindow(HWND hwnd);
NDX_EXPORT BOOL IsWindow(HWND hwnd);

// Calls the window procedure at once; 0 for a dead handle.
NDX_EXPORT LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Default processing: text, font; 0 for everything else.
NDX_EXPORT LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
NDX_EXPORT LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
NDX_EXPORT LONG_PTR GetWindowLongPtrA(HWND hwnd, int index);
// GWLP_WNDPROC, GWLP_USERDATA, GWLP_ID, GWL_STYLE, GWL_EXSTYLE; returns the previous value.
NDX_EXPORT LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);

NDX_EXPORT HWND GetParent(HWND hwnd);
NDX_EXPORT HWND GetWindow(HWND hwnd, UINT relation);
NDX_EXPORT HWND GetDlgItem(HWND parent, int id);
NDX_EXPORT int GetDlgCtrlID(HWND hwnd);
// The class name, truncated to fit; the number of characters copied.
NDX_EXPORT int GetClassNameA(HWND hwnd, LPSTR buffer, int size);

NDX_EXPORT BOOL SetWindowTextA(HWND hwnd, LPCSTR text);
NDX_EXPORT int GetWindowTextA(HWND hwnd, LPSTR buffer, int size);
NDX_EXPORT int GetWindowTextLengthA(HWND hwnd);
NDX_EXPORT BOOL SetDlgItemTextA(HWND parent, int id, LPCSTR text);

// Sets or clears WS_DISABLED and sends WM_ENABLE on a change; returns TRUE
// when the window was disabled before.
NDX_EXPORT BOOL EnableWindow(HWND hwnd, BOOL enable);
NDX_EXPORT BOOL IsWindowEnabled(HWND hwnd);
// Sets or clears WS_VISIBLE; returns TRUE when the window was visible before.
NDX_EXPORT BOOL ShowWindow(HWND hwnd, int command);
// Visible itself and every ancestor visible.
NDX_EXPORT BOOL IsWindowVisible(HWND hwnd);
// Position relative to the parent's client area, in pixels.
NDX_EXPORT BOOL MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL repaint);
// The window's rectangle relative to its parent (not to the screen: there is none).
NDX_EXPORT BOOL GetWindowRect(HWND hwnd, LPRECT rect);
NDX_EXPORT BOOL GetClientRect(HWND hwnd, LPRECT rect);

// Timers. SetTimer with a window replaces a timer of the same id on that
// window and returns a nonzero value; without a window it makes a new timer
// id for proc. Elapse is in milliseconds, at least USER_TIMER_MINIMUM.
NDX_EXPORT UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
NDX_EXPORT BOOL KillTimer(HWND hwnd, UINT_PTR id);
// Advances the timer clock by elapsedMs and delivers WM_TIMER (or calls the
// timer's proc) once for every timer that has fallen due, earliest first; a
// timer that fell due several times is delivered once, as on Windows. Hosts
// and tests call this; nothing else fires timers. Returns the number delivered.
NDX_EXPORT int NdxPumpTimers(DWORD elapsedMs);
// The timer clock in milliseconds.
NDX_EXPORT ULONGLONG NdxTimerClock(void);

// Dialog fonts and their metrics. The stand-in has one set of metrics for
// every face: the 8-point dialog font's average character width 6 and
// height 13 pixels, scaled linearly with the point size (MulDiv rounding),
// at 96 pixels per inch. A window without a font uses the system font, 8 x 16.
struct NDXFONTMETRICS {
    LONG baseUnitX; // average character width in pixels
    LONG baseUnitY; // character cell height in pixels
    LONG pointSize;
    char faceName[32];
};
// An interned font handle for face and size; fonts live as long as the process.
NDX_EXPORT HFONT NdxGetFont(LPCSTR faceName, int pointSize);
NDX_EXPORT BOOL NdxGetFontMetrics(HFONT font, NDXFONTMETRICS* metrics);
// Dialog units to pixels with the window's font (WM_GETFONT): x × baseX / 4,
// y × baseY / 8, rounded.
NDX_EXPORT BOOL MapDialogRect(HWND dialog, LPRECT rect);
NDX_EXPORT int MulDiv(int number, int numerator, int denominator);

// Trackbar user input: what a drag of the thumb to pos does. Refused (FALSE)
// when the trackbar or one of its ancestors is disabled or hidden. Otherwise
// the position is set (clamped to the range) and the parent receives
// WM_HSCROLL (WM_VSCROLL for TBS_VERT) with TB_THUMBTRACK, TB_THUMBPOSITION
// and TB_ENDTRACK, the trackbar's handle in lParam.
NDX_EXPORT BOOL NdxUserDragTrackbar(HWND trackbar, LONG pos);

// Number of live windows (tests check that nothing is left behind).
NDX_EXPORT int NdxLiveWindowCount(void);
