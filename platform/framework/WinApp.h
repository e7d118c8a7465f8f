// CWinApp, the module's application object, with the framework calls that
// go through it: AfxGetApp, AfxMessageBox, AfxOleLockApp / AfxOleUnlockApp,
// and the two framework steps of a module's entry point.
#pragma once

#include "platform/framework/CmdTarget.h"
#include "platform/win32/MessagePresenter.h"

#include <string>

class CWinApp : public CCmdTarget {
public:
    // Registers the application with the module state made current on this
    // thread, or, when none is, with this module's own state
    // (AfxGetStaticModuleState): an application object constructed during
    // static initialisation belongs to the module it is linked into.
    explicit CWinApp(const char* appName = nullptr);
    ~CWinApp() override;

    // The framework's defaults: InitInstance succeeds, ExitInstance answers 0.
    virtual BOOL InitInstance();
    virtual int ExitInstance();

    // The title used as the caption of message boxes: the application's
    // name; without one, string AFX_IDS_APP_TITLE of the module's string
    // table; without that, the module's name; else empty.
    std::string GetAppTitle() const;
    CModuleState* ModuleState() const { return state; }

    const char* m_pszAppName; // null when constructed without a name

    DECLARE_MESSAGE_MAP()

private:
    CModuleState* state;
    std::string appName;
};

// The string-table id of an application's title.
constexpr UINT AFX_IDS_APP_TITLE = 0xE000;

// The application of the current module state, or null.
CWinApp* AfxGetApp();

// Hands text to the runtime's message presenter with the application's title
// as caption; returns what the presenter answers. The id form loads the text
// from the module's string table (0 without presenting when it is missing).
int AfxMessageBox(const char* text, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(UINT idPrompt, UINT type = MB_OK, UINT helpId = static_cast<UINT>(-1));

// The current module state's lock count (objects keeping the application).
void AfxOleLockApp();
void AfxOleUnlockApp();
BOOL AfxOleCanExitApp();

// The framework's steps of a module entry point (reason: 1 process attach,
// 0 process detach, 2 thread attach, 3 thread detach).
// Raw entry: at process attach makes this module's state current on the
// loading thread; at process detach restores what was current before.
BOOL AfxRawDllEntry(DWORD reason);
// Framework entry: at process attach runs the application's InitInstance and
// answers its result; at process detach runs ExitInstance. Uses this
// module's state whatever is current.
BOOL AfxDllEntry(DWORD reason);
