// Window text calls: each goes through the window's own procedure
// (WM_SETTEXT, WM_GETTEXT, WM_GETTEXTLENGTH), so a control that keeps its
// text differently answers for itself.
#include "platform/runtime/Window.h"

NDX_EXPORT BOOL SetWindowTextA(HWND hwnd, LPCSTR text)
{
    if (!IsWindow(hwnd)) return FALSE;
    return SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

NDX_EXPORT int GetWindowTextA(HWND hwnd, LPSTR buffer, int size)
{
    if (!buffer || size <= 0) return 0;
    buffer[0] = '\0';
    return static_cast<int>(
        SendMessageA(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

NDX_EXPORT int GetWindowTextLengthA(HWND hwnd)
{
    return static_cast<int>(SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

NDX_EXPORT BOOL SetDlgItemTextA(HWND parent, int id, LPCSTR text)
{
    HWND item = GetDlgItem(parent, id);
    return item ? SetWindowTextA(item, text) : FALSE;
}
