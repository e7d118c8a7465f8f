// Dialog creation (from template data headless, from the module's resource
// on Windows) and the WM_INITDIALOG hand-off.
#include "platform/framework/Dialog.h"

void AfxDialogBaseUnits(const DialogTemplate& dialog, LONG* baseX, LONG* baseY)
{
    NdxDialogBaseUnits((dialog.style & DS_SETFONT) ? dialog.faceName : nullptr, dialog.pointSize, baseX, baseY);
}

// Width comes from the two converted corners, not from cx. With base units 6 x 13, x = 7 and cx =
// 7 give left 11 and right 21, so 10 pixels; converting cx alone would give 11 and overlap a
// neighbour that starts at x = 14.
RECT AfxDialogRectToPixels(const DialogTemplate& dialog, short x, short y, short cx, short cy)
{
    LONG bx, by;
    AfxDialogBaseUnits(dialog, &bx, &by);
    return RECT{MulDiv(x, bx, 4), MulDiv(y, by, 8), MulDiv(x + cx, bx, 4), MulDiv(y + cy, by, 8)};
}

SIZE AfxDialogSizeInPixels(const DialogTemplate& dialog)
{
    LONG bx, by;
    AfxDialogBaseUnits(dialog, &bx, &by);
    return SIZE{MulDiv(dialog.cx, bx, 4), MulDiv(dialog.cy, by, 8)};
}

#if defined(_WIN32)

namespace {

// The dialog procedure the system's dialog manager calls. WM_INITDIALOG is
// the first message that carries the CDialog: it binds the window to the
// object and routes this and every later message through AfxWndProc, whose
// default processing is the dialog class's own procedure, which asks this
// procedure again and gets "not handled".
INT_PTR NDX_WINAPI AfxDlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_INITDIALOG) return FALSE;
    auto* dialog = reinterpret_cast<CDialog*>(lParam);
    if (!dialog || !dialog->SubclassWindow(hwnd)) return FALSE;
    return AfxWndProc(hwnd, WM_INITDIALOG, wParam, 0);
}

BOOL CreateFromResource(CDialog& dialog, UINT idTemplate, HWND parent)
{
    if (dialog.m_hWnd) return FALSE;
    const INITCOMMONCONTROLSEX controls = {sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    HWND hwnd = CreateDialogParamA(NdxThisModule(), MAKEINTRESOURCEA(idTemplate), parent, &AfxDlgProc,
                                   reinterpret_cast<LPARAM>(&dialog));
    if (!hwnd) return FALSE;
    if (dialog.m_hWnd != hwnd) {
        // Not taken over (or OnInitDialog closed it): leave nothing behind.
        if (::IsWindow(hwnd) && !CWnd::FromHandlePermanent(hwnd)) ::DestroyWindow(hwnd);
        return FALSE;
    }
    return TRUE;
}

} // namespace

BOOL CDialog::Create(UINT idTemplate, HWND parent)
{
    m_nIDTemplate = idTemplate;
    return CreateFromResource(*this, idTemplate, parent);
}

BOOL CDialog::CreateChild(UINT idTemplate, HWND parent)
{
    // The module's resource for a page is a child template already
    // (WS_CHILD), so the dialog manager makes it a child of parent as it is.
    return Create(idTemplate, parent);
}

BOOL CDialog::CreateIndirect(const DialogTemplate*, HWND)
{
    return FALSE;
}

#else

BOOL CDialog::Create(UINT idTemplate, HWND parent)
{
    m_nIDTemplate = idTemplate;
    const DialogTemplate* dialog = AfxGetModuleState()->FindDialog(idTemplate);
    return dialog ? CreateIndirect(dialog, parent) : FALSE;
}

BOOL CDialog::CreateChild(UINT idTemplate, HWND parent)
{
    m_nIDTemplate = idTemplate;
    const DialogTemplate* found = AfxGetModuleState()->FindDialog(idTemplate);
    if (!found) return FALSE;
    DialogTemplate child = *found;
    child.style = (child.style & ~WS_POPUP) | WS_CHILD;
    return CreateIndirect(&child, parent);
}

BOOL CDialog::CreateIndirect(const DialogTemplate* dialog, HWND parent)
{
    if (!dialog || m_hWnd) return FALSE;
    if (dialog->controlCount && !dialog->controls) return FALSE;
    HFONT font = (dialog->style & DS_SETFONT) ? NdxGetFont(dialog->faceName, dialog->pointSize) : nullptr;
    RECT r = AfxDialogRectToPixels(*dialog, dialog->x, dialog->y, dialog->cx, dialog->cy);
    HWND hwnd = CreateWindowExA(dialog->exStyle, WC_DIALOG, dialog->caption, dialog->style & ~WS_VISIBLE, r.left, r.top,
                                r.right - r.left, r.bottom - r.top, parent, 0, nullptr, nullptr);
    if (!hwnd) return FALSE;
    if (!SubclassWindow(hwnd)) {
        ::DestroyWindow(hwnd);
        return FALSE;
    }
    SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    HWND firstTabStop = nullptr;
    for (UINT i = 0; i < dialog->controlCount; ++i) {
        const DialogControl& c = dialog->controls[i];
        RECT cr = AfxDialogRectToPixels(*dialog, c.x, c.y, c.cx, c.cy);
        HWND child = CreateWindowExA(c.exStyle, c.className, c.text, c.style | WS_CHILD, cr.left, cr.top,
                                     cr.right - cr.left, cr.bottom - cr.top, hwnd,
                                     static_cast<UINT_PTR>(static_cast<LONG_PTR>(c.id)), nullptr, nullptr);
        if (!child) {
            DestroyWindow();
            return FALSE;
        }
        ::SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        if (!firstTabStop && (c.style & WS_TABSTOP) && !(c.style & WS_DISABLED)) firstTabStop = child;
    }
    SendMessage(WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTabStop), 0);
    // OnInitDialog may have destroyed the dialog.
    if (m_hWnd && (dialog->style & WS_VISIBLE)) ShowWindow(SW_SHOW);
    return m_hWnd ? TRUE : FALSE;
}

#endif

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM)
{
    return OnInitDialog();
}

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_MESSAGE(WM_INITDIALOG, HandleInitDialog)
END_MESSAGE_MAP()
