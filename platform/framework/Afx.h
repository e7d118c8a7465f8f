// The framework stand-in in one include: module state, application object,
// windows, dialogs, sliders and the OLE property page.
#pragma once

#include "platform/framework/CmdTarget.h"
#include "platform/framework/Dialog.h"
#include "platform/framework/ModuleState.h"
#include "platform/framework/OlePropertyPage.h"
#include "platform/framework/SliderCtrl.h"
#include "platform/framework/WinApp.h"
#include "platform/framework/Wnd.h"
