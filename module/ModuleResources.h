// The module's resources, held as data because a shared object has no
// resource section: the version block, the string table and (from editor/)
// dialog template 200. The entry registers the strings and the template with
// the module's framework state when the module starts, which is where the
// framework looks them up (the page's caption is string 1).
#pragma once

#include "platform/framework/ModuleState.h"

#include <cstddef>

// The version block. The text fields are the version resource's strings;
// the numbers are the same version as the fixed part of the block carries.
struct ModuleVersionBlock {
    char fileVersion[16];
    char productVersion[16];
    WORD fileVersionNumbers[4];
    WORD productVersionNumbers[4];
};

const ModuleVersionBlock& ModuleVersion();

// String table ids.
constexpr UINT IDS_MODULE_TITLE = 1; // the property page's caption
constexpr UINT IDS_MODULE_NAME = 2;
constexpr UINT IDS_MODULE_SETTINGS = 3;
constexpr UINT IDS_MODULE_HELPFILE = 4;

// The string table, in id order.
const StringResource* ModuleStrings(size_t* count);

// Adds the string table and dialog template 200 to state. FALSE when memory
// is short; state then holds none of the module's resources.
BOOL RegisterModuleResources(CModuleState* state);
// Takes them out again.
void UnregisterModuleResources(CModuleState* state);
