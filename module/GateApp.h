// CGateApp, the module's framework application object. It has no name of
// its own and keeps the framework's defaults (InitInstance succeeds). The
// module's entry makes it in the C-runtime step, once this module's
// framework state is current, and destroys it in the same step at unload.
#pragma once

#include "platform/framework/WinApp.h"

class CGateApp final : public CWinApp {
public:
    CGateApp();

    DECLARE_MESSAGE_MAP()
};
