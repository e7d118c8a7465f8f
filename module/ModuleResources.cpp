// The version block, the string table and their registration with the
// module's framework state.
#include "module/ModuleResources.h"

#include "editor/PageResources.h"

namespace {

// Kept in a section of its own, so the version can be read from the file
// (readelf -p .nodrix.version) as a resource viewer reads a version block.
[[gnu::section(".nodrix.version"), gnu::used]] constinit const ModuleVersionBlock kVersion = {
    "1, 0, 1, 1",
    "1, 0, 1, 1",
    {1, 0, 1, 1},
    {1, 0, 1, 1},
};

constinit const StringResource kStrings[] = {
    {IDS_MODULE_TITLE, "Nodrix DXi2"},
    {IDS_MODULE_NAME, "Nodrix DXi2"},
    {IDS_MODULE_SETTINGS, "Settings"},
    {IDS_MODULE_HELPFILE, "Nodrix.hlp"},
};

} // namespace

const ModuleVersionBlock& ModuleVersion()
{
    return kVersion;
}

const StringResource* ModuleStrings(size_t* count)
{
    if (count) *count = sizeof kStrings / sizeof kStrings[0];
    return kStrings;
}

BOOL RegisterModuleResources(CModuleState* state)
{
    if (!state) return FALSE;
    size_t count = 0;
    const StringResource* strings = ModuleStrings(&count);
    // Without a name of its own the application is titled after the module's
    // file, as the framework does.
    state->SetModuleName("PqDxi2Nodrix");
    if (state->AddStrings(strings, count) && RegisterGatePageTemplate(state)) return TRUE;
    state->ClearResources();
    return FALSE;
}

void UnregisterModuleResources(CModuleState* state)
{
    if (state) state->ClearResources();
}
