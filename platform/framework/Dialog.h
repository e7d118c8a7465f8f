// Dialogs made from a template: the DIALOGEX geometry in dialog units, the
// font, the styles and the controls in template order (which is creation
// order and tab order). Dialog units become pixels with the template font's
// base units (NdxDialogBaseUnits: x px = du x baseX / 4 and y px = du x
// baseY / 8, rounded); a template without DS_SETFONT uses the system font.
//
// How the window is made is the one thing that differs between the back
// ends. Headless, the framework builds the dialog from the template held as
// data in the module state (for the 8-point font of the stand-in, 6 x 13
// pixels per base unit). On Windows the system's dialog manager builds it
// from the module's own dialog resource of the same id, which holds the
// same template, and the framework takes the window over when
// WM_INITDIALOG arrives; from then on both route messages the same way.
#pragma once

#include "platform/framework/Wnd.h"

struct DialogControl {
    int id;                // -1 for controls that are never addressed
    const char* className; // "STATIC", "msctls_trackbar32", ...
    const char* text;
    short x, y, cx, cy; // dialog units
    DWORD style;        // WS_CHILD is implied
    DWORD exStyle;
};

struct DialogTemplate {
    DWORD style;
    DWORD exStyle;
    short x, y, cx, cy; // dialog units
    const char* caption;
    const char* faceName; // with DS_SETFONT
    WORD pointSize;
    const DialogControl* controls;
    UINT controlCount;
};

// The template font's base units (pixels).
void AfxDialogBaseUnits(const DialogTemplate& dialog, LONG* baseX, LONG* baseY);
// A rectangle given in the template's dialog units, in pixels. Corners are
// converted, so controls that touch in dialog units touch in pixels.
RECT AfxDialogRectToPixels(const DialogTemplate& dialog, short x, short y, short cx, short cy);
// The template's size in pixels.
SIZE AfxDialogSizeInPixels(const DialogTemplate& dialog);

class CDialog : public CWnd {
public:
    CDialog() = default;
    explicit CDialog(UINT idTemplate) : m_nIDTemplate(idTemplate) {}

    // Creates the dialog as a child (or owned window) of parent from the
    // template registered under idTemplate in the current module state.
    // FALSE when there is no such template or a window cannot be made (no
    // window is left behind then). The dialog is created hidden, gets its
    // controls in template order and WM_INITDIALOG, and is shown afterwards
    // when the template says WS_VISIBLE.
    // On Windows Create uses the module's dialog resource; CreateIndirect,
    // which builds from data, is headless only (FALSE on Windows).
    BOOL Create(UINT idTemplate, HWND parent);
    BOOL CreateIndirect(const DialogTemplate* dialog, HWND parent);
    // Create, made a child window of parent whatever the template's style
    // says (how a property page lives inside its frame).
    BOOL CreateChild(UINT idTemplate, HWND parent);

    // Binds the controls: UpdateData(FALSE). Answers TRUE.
    virtual BOOL OnInitDialog();

    UINT m_nIDTemplate = 0;

protected:
    afx_msg LRESULT HandleInitDialog(WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()
};
