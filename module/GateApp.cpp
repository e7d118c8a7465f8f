// The application object: nothing but an empty message map over CWinApp's.
#include "module/GateApp.h"

CGateApp::CGateApp() : CWinApp(nullptr) {}

BEGIN_MESSAGE_MAP(CGateApp, CWinApp)
END_MESSAGE_MAP()
