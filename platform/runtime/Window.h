// The window calls the framework makes, with two back ends:
// - Linux: the runtime's headless window system, one per process, shared by
//   the module and the host. Windows have a class, an id, text, styles, a
//   parent and children in creation order, a position and a size in pixels,
//   and a window procedure that SendMessage calls directly. Nothing is
//   drawn; a window tree can be rendered to SVG instead (WindowSvg.h).
// - Windows: user32 and comctl32 themselves. Every call below that is not
//   marked otherwise has the system's name, widths and calling convention,
//   so the DLL imports it as it is; what the comments say of the headless
//   system the real one does as it always has.
//
// Headless threads: the window table itself is guarded, so handles may be
// looked up from any thread, but windows are meant to be driven from one UI
// thread. Window procedures run on the thread that sends the message; there
// is no message queue and no marshalling between threads. Timers fire only
// from NdxPumpTimers, on the thread that calls it.
#pragma once

#include "platform/runtime/WindowTypes.h"
#include "platform/win32/Module.h"

#if !defined(_WIN32)
// Headless only. Classes: "STATIC", "msctls_trackbar32" and the dialog class
// "#32770" exist from the start (names compare case-insensitively).
// RegisterClassA adds a class with its own window procedure; FALSE when the
// name is taken. (The system's RegisterClassA takes a class record.)
NDX_EXPORT BOOL RegisterClassA(LPCSTR className, WNDPROC proc);
#endif

// Creates a window. id is the control id of a child (the HMENU slot of the
// published call). Fails (null) for an unknown class, for WS_CHILD without a
// live parent, or when WM_CREATE answers -1. WM_CREATE carries param.
NDX_EXPORT HWND NDX_WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                                           int y, int cx, int cy, HWND parent, UINT_PTR id, void* instance,
                                           void* param);
// Sends WM_DESTROY to the window, then destroys its children in creation
// order (each the same way), then sends WM_NCDESTROY; the handle is dead
// afterwards and its timers are gone. A window being destroyed cannot be
// destroyed again (FALSE).
NDX_EXPORT BOOL NDX_WINAPI DestroyWindow(HWND hwnd);
NDX_EXPORT BOOL NDX_WINAPI IsWindow(HWND hwnd);

// Calls the window procedure at once; 0 for a dead handle.
NDX_EXPORT LRESULT NDX_WINAPI SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Default processing: text, font; 0 for everything else.
NDX_EXPORT LRESULT NDX_WINAPI DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
NDX_EXPORT LRESULT NDX_WINAPI CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
NDX_EXPORT LONG_PTR NDX_WINAPI GetWindowLongPtrA(HWND hwnd, int index);
// GWLP_WNDPROC, GWLP_USERDATA, GWLP_ID, GWL_STYLE, GWL_EXSTYLE; returns the previous value.
NDX_EXPORT LONG_PTR NDX_WINAPI SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);

NDX_EXPORT HWND NDX_WINAPI GetParent(HWND hwnd);
NDX_EXPORT HWND NDX_WINAPI GetWindow(HWND hwnd, UINT relation);
NDX_EXPORT HWND NDX_WINAPI GetDlgItem(HWND parent, int id);
NDX_EXPORT int NDX_WINAPI GetDlgCtrlID(HWND hwnd);
// The class name, truncated to fit; the number of characters copied.
NDX_EXPORT int NDX_WINAPI GetClassNameA(HWND hwnd, LPSTR buffer, int size);

NDX_EXPORT BOOL NDX_WINAPI SetWindowTextA(HWND hwnd, LPCSTR text);
NDX_EXPORT int NDX_WINAPI GetWindowTextA(HWND hwnd, LPSTR buffer, int size);
NDX_EXPORT int NDX_WINAPI GetWindowTextLengthA(HWND hwnd);
NDX_EXPORT BOOL NDX_WINAPI SetDlgItemTextA(HWND parent, int id, LPCSTR text);

// Sets or clears WS_DISABLED and sends WM_ENABLE on a change; returns TRUE
// when the window was disabled before.
NDX_EXPORT BOOL NDX_WINAPI EnableWindow(HWND hwnd, BOOL enable);
NDX_EXPORT BOOL NDX_WINAPI IsWindowEnabled(HWND hwnd);
// Sets or clears WS_VISIBLE; returns TRUE when the window was visible before.
NDX_EXPORT BOOL NDX_WINAPI ShowWindow(HWND hwnd, int command);
// Visible itself and every ancestor visible.
NDX_EXPORT BOOL NDX_WINAPI IsWindowVisible(HWND hwnd);
// Position relative to the parent's client area, in pixels.
NDX_EXPORT BOOL NDX_WINAPI MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL repaint);
// Headless: the window's rectangle relative to its parent (not to the
// screen: there is none). The system's is in screen coordinates.
NDX_EXPORT BOOL NDX_WINAPI GetWindowRect(HWND hwnd, LPRECT rect);
NDX_EXPORT BOOL NDX_WINAPI GetClientRect(HWND hwnd, LPRECT rect);

// Timers. SetTimer with a window replaces a timer of the same id on that
// window and returns a nonzero value; without a window it makes a new timer
// id for proc. Elapse is in milliseconds, at least USER_TIMER_MINIMUM.
NDX_EXPORT UINT_PTR NDX_WINAPI SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
NDX_EXPORT BOOL NDX_WINAPI KillTimer(HWND hwnd, UINT_PTR id);
#if !defined(_WIN32)
// Headless only: the system's timers run on its own clock.
// Advances the timer clock by elapsedMs and delivers WM_TIMER (or calls the
// timer's proc) once for every timer that has fallen due, earliest first; a
// timer that fell due several times is delivered once, as on Windows. Hosts
// and tests call this; nothing else fires timers. Returns the number delivered.
NDX_EXPORT int NdxPumpTimers(DWORD elapsedMs);
// The timer clock in milliseconds.
NDX_EXPORT ULONGLONG NdxTimerClock(void);
#endif

#if !defined(_WIN32)
// Headless only: dialog fonts and their metrics. The stand-in has one set of metrics for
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
#endif
// The base units (average character width and cell height, pixels) of the
// dialog font faceName at pointSize, or of the system font when faceName is
// null: what a dialog with that font turns dialog units into pixels with.
// Both back ends: headless, the metrics above; Windows, the real font
// measured on the screen as the dialog manager measures it. FALSE when the
// font cannot be made (the system font's units are given then).
NDX_EXPORT BOOL NdxDialogBaseUnits(LPCSTR faceName, int pointSize, LONG* baseX, LONG* baseY);
// Dialog units to pixels with the window's font (WM_GETFONT): x × baseX / 4,
// y × baseY / 8, rounded.
NDX_EXPORT BOOL NDX_WINAPI MapDialogRect(HWND dialog, LPRECT rect);
NDX_EXPORT int NDX_WINAPI MulDiv(int number, int numerator, int denominator);

// Keyboard navigation of a dialog: TRUE when message was meant for dialog or
// one of its controls and has been handled as dialog keys are. Headless
// dialogs have no keyboard: always FALSE.
NDX_EXPORT BOOL NDX_WINAPI IsDialogMessageA(HWND dialog, MSG* message);

#if defined(_WIN32)
// Windows only: the system's dialog manager makes a dialog from the
// module's resource, and comctl32 registers the trackbar class.
NDX_EXPORT HWND NDX_WINAPI CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc,
                                              LPARAM param);
struct INITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
};
constexpr DWORD ICC_BAR_CLASSES = 0x00000004;
NDX_EXPORT BOOL NDX_WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* controls);
inline LPCSTR MAKEINTRESOURCEA(UINT id)
{
    return reinterpret_cast<LPCSTR>(static_cast<UINT_PTR>(static_cast<WORD>(id)));
}
#else
// Headless only. Trackbar user input: what a drag of the thumb to pos does. Refused (FALSE)
// when the trackbar or one of its ancestors is disabled or hidden. Otherwise
// the position is set (clamped to the range) and the parent receives
// WM_HSCROLL (WM_VSCROLL for TBS_VERT) with TB_THUMBTRACK, TB_THUMBPOSITION
// and TB_ENDTRACK, the trackbar's handle in lParam.
NDX_EXPORT BOOL NdxUserDragTrackbar(HWND trackbar, LONG pos);

// Number of live windows (tests check that nothing is left behind).
NDX_EXPORT int NdxLiveWindowCount(void);
#endif
