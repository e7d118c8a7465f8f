// CWnd: a framework object bound to a window of the runtime's window system.
// A subclassed window's messages reach the object's WindowProc, which looks
// them up in the message maps and otherwise hands them to the window's
// original procedure. Also data exchange (UpdateData, DDX_Control).
#pragma once

#include "platform/framework/CmdTarget.h"
#include "platform/runtime/Window.h"

#include <string>

class CWnd;

// One UpdateData pass: the dialog and the direction. A DDX routine that
// cannot do its work calls Fail, and UpdateData then answers FALSE.
class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    void Fail() { m_bFailed = TRUE; }

    CWnd* m_pDlgWnd;
    BOOL m_bSaveAndValidate;
    BOOL m_bFailed = FALSE;
};

class CWnd : public CCmdTarget {
public:
    CWnd();
    // A window still bound to the object is destroyed with it.
    ~CWnd() override;

    HWND GetSafeHwnd() const { return m_hWnd; }

    // The object bound to hwnd, or a temporary object for it that lives until
    // the outermost message being handled on this thread returns (do not keep
    // it). Null for a null handle.
    static CWnd* FromHandle(HWND hwnd);
    // The object bound to hwnd by Attach or SubclassWindow, or null.
    static CWnd* FromHandlePermanent(HWND hwnd);
    // Binds the object to hwnd without taking its messages. FALSE when the
    // object is bound already, or hwnd is dead or bound to another object.
    BOOL Attach(HWND hwnd);
    HWND Detach();
    // Binds and routes the window's messages through this object.
    BOOL SubclassWindow(HWND hwnd);
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    HWND UnsubclassWindow();

    virtual BOOL DestroyWindow();

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    int GetDlgCtrlID() const;
    CWnd* GetDlgItem(int id) const;
    CWnd* GetParent() const;
    void SetWindowText(const char* text);
    std::string GetWindowText() const;
    void SetDlgItemText(int id, const char* text);
    std::string GetDlgItemText(int id) const;
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL ShowWindow(int command);
    BOOL IsWindowVisible() const;
    void MoveWindow(int x, int y, int cx, int cy, BOOL repaint = TRUE);
    void MoveWindow(LPCRECT rect, BOOL repaint = TRUE);
    DWORD GetStyle() const;
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr);
    BOOL KillTimer(UINT_PTR id);

    // Runs DoDataExchange in the given direction; FALSE when a step failed.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    virtual void DoDataExchange(CDataExchange* pDX);

    // Message routing: the message maps first, then DefWindowProc.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // The window's original procedure (or the runtime's default).
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Called once the window is gone and the object unbound from it.
    virtual void PostNcDestroy() {}
    // Default processing of the message being handled.
    LRESULT Default();

    // The base handlers: default processing.
    afx_msg void OnHScroll(UINT sbCode, UINT pos, CWnd* scrollBar);
    afx_msg void OnVScroll(UINT sbCode, UINT pos, CWnd* scrollBar);
    afx_msg void OnTimer(UINT_PTR idEvent);
    afx_msg void OnDestroy();

    HWND m_hWnd = nullptr;

protected:
    WNDPROC m_pfnSuper = nullptr;
    friend LRESULT NDX_WINAPI AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()
};

// The window procedure of every subclassed window.
LRESULT NDX_WINAPI AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Binds control to the dialog's child id (once; later passes do nothing).
// Fails the exchange when the dialog has no such child.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);

// Message map entries for the window messages.
#define ON_WM_HSCROLL()                                                                                                \
    {WM_HSCROLL, [](CCmdTarget* target, WPARAM w, LPARAM l) -> LRESULT {                                               \
         static_cast<ThisClass*>(target)->OnHScroll(LOWORD(w), HIWORD(w),                                              \
                                                    CWnd::FromHandle(reinterpret_cast<HWND>(l)));                      \
         return 0;                                                                                                     \
     }},
#define ON_WM_VSCROLL()                                                                                                \
    {WM_VSCROLL, [](CCmdTarget* target, WPARAM w, LPARAM l) -> LRESULT {                                               \
         static_cast<ThisClass*>(target)->OnVScroll(LOWORD(w), HIWORD(w),                                              \
                                                    CWnd::FromHandle(reinterpret_cast<HWND>(l)));                      \
         return 0;                                                                                                     \
     }},
#define ON_WM_TIMER()                                                                                                  \
    {WM_TIMER, [](CCmdTarget* target, WPARAM w, LPARAM) -> LRESULT {                                                   \
         static_cast<ThisClass*>(target)->OnTimer(static_cast<UINT_PTR>(w));                                           \
         return 0;                                                                                                     \
     }},
#define ON_WM_DESTROY()                                                                                                \
    {WM_DESTROY, [](CCmdTarget* target, WPARAM, LPARAM) -> LRESULT {                                                   \
         static_cast<ThisClass*>(target)->OnDestroy();                                                                 \
         return 0;                                                                                                     \
     }},
