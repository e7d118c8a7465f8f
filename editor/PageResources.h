// The property page's resources: the ids of its template, caption and
// controls, and dialog template 200 as data. The module registers the
// template (and its own string table) with its module state at start-up.
#pragma once

#include "platform/framework/Dialog.h"
#include "platform/framework/ModuleState.h"

constexpr UINT IDD_GATE_PAGE = 200;
constexpr UINT IDS_GATE_PAGE_CAPTION = 1;

constexpr int IDC_PASSIVE_SLIDER = 1000;
constexpr int IDC_PASSIVE_LABEL = 1001;
constexpr int IDC_UNUSED_SLIDER = 1002;
constexpr int IDC_UNUSED_LABEL = 1003;
constexpr int IDC_ACTIVE_SLIDER = 1004;
constexpr int IDC_ACTIVE_LABEL = 1005;

// Dialog template 200 (145 x 145 dialog units, MS Sans Serif 8).
const DialogTemplate& GatePageTemplate();

// Registers template 200 with state (the module's own state when null).
BOOL RegisterGatePageTemplate(CModuleState* state = nullptr);
