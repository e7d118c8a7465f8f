// CWinApp and the application-level framework calls.
#include "platform/framework/WinApp.h"

#include <new>

// Ties an application object to a module state and runs the application-level calls through it.
// The constructor registers the object, AfxGetApp finds it through the current state, and the
// destructor withdraws it. Message boxes and the lock count use the current state, while
// AfxDllEntry switches to the module's own state before it calls InitInstance or ExitInstance.
CWinApp::CWinApp(const char* name)
    : m_pszAppName(nullptr),
      state(AfxHasCurrentModuleState() ? AfxGetModuleState() : AfxGetStaticModuleState())
{
    if (name) {
        try {
            appName = name;
            m_pszAppName = appName.c_str();
        } catch (const std::bad_alloc&) {
            m_pszAppName = nullptr;
        }
    }
    m_pModuleState = state;
    state->SetApp(this);
}

CWinApp::~CWinApp()
{
    // A later application may have registered with the same state; its entry must survive this
    // destructor.
    if (state->App() == this) state->SetApp(nullptr);
}

BOOL CWinApp::InitInstance()
{
    return TRUE;
}

int CWinApp::ExitInstance()
{
    return 0;
}

std::string CWinApp::GetAppTitle() const
{
    // Only a null name falls through to the string table; an empty one is returned as it is.
    if (m_pszAppName) return m_pszAppName;
    std::string title;
    if (state->FindString(AFX_IDS_APP_TITLE, title)) return title;
    return state->ModuleName();
}

const AFX_MSGMAP* CWinApp::GetMessageMap() const
{
    return GetThisMessageMap();
}

const AFX_MSGMAP* CWinApp::GetThisMessageMap()
{
    // Holds only the terminating entry, so the map adds no handlers and links on to CCmdTarget's.
    static const AFX_MSGMAP_ENTRY entries[] = {{0, nullptr}};
    static const AFX_MSGMAP map = {&CCmdTarget::GetThisMessageMap, entries};
    return &map;
}

CWinApp* AfxGetApp()
{
    return AfxGetModuleState()->App();
}

int AfxMessageBox(const char* text, UINT type, UINT /*helpId*/)
{
    std::string caption;
    try {
        if (CWinApp* app = AfxGetApp()) caption = app->GetAppTitle();
        else caption = AfxGetModuleState()->ModuleName();
    } catch (const std::bad_alloc&) {
        // Short memory costs only the caption; the message is still presented.
        caption.clear();
    }
    return NdxPresentMessage(text ? text : "", caption.c_str(), type);
}

int AfxMessageBox(UINT idPrompt, UINT type, UINT helpId)
{
    std::string text;
    if (!AfxLoadString(idPrompt, text)) return 0;
    return AfxMessageBox(text.c_str(), type, helpId == static_cast<UINT>(-1) ? idPrompt : helpId);
}

void AfxOleLockApp()
{
    AfxGetModuleState()->LockApp();
}

void AfxOleUnlockApp()
{
    AfxGetModuleState()->UnlockApp();
}

BOOL AfxOleCanExitApp()
{
    return AfxGetModuleState()->LockCount() == 0 ? TRUE : FALSE;
}

namespace {
constexpr DWORD kProcessDetach = 0;
constexpr DWORD kProcessAttach = 1;
CModuleState* stateBeforeAttach = nullptr;
} // namespace

BOOL AfxRawDllEntry(DWORD reason)
{
    // The state stays current after the return, unlike with the scoped guard in AfxDllEntry.
    // Thread attach and detach change nothing.
    if (reason == kProcessAttach) stateBeforeAttach = AfxSetModuleState(AfxGetStaticModuleState());
    else if (reason == kProcessDetach) AfxSetModuleState(stateBeforeAttach);
    return TRUE;
}

BOOL AfxDllEntry(DWORD reason)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CWinApp* app = AfxGetApp();
    // A module without an application object still loads successfully.
    if (!app) return TRUE;
    if (reason == kProcessAttach) return app->InitInstance();
    if (reason == kProcessDetach) app->ExitInstance();
    return TRUE;
}
