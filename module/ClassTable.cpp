// The two rows of the class table and the filter's setup data.
#include "module/ClassTable.h"

#include "editor/GatePropPage.h"
#include "engine/GateFilter.h"
#include "platform/framework/ModuleState.h"

namespace {

// The page is framework code: it is made with this module's framework state
// current, whoever calls the factory and whatever state that thread has.
CUnknown* CreateGatePropPage(IUnknown* outer, HRESULT* result)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return CGatePropPage::CreateInstance(outer, result);
}

// Null major and subtype: the mapper reads them as any type. Both pins
// share the one record.
constinit const AMOVIESETUP_MEDIATYPE sudAnyType = {&GUID_NULL, &GUID_NULL};

constinit const AMOVIESETUP_PIN sudGatePins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, u"Output", 1, &sudAnyType},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, u"Input", 1, &sudAnyType},
};

} // namespace

constinit const AMOVIESETUP_FILTER sudGateFilter = {
    &CLSID_GateFilter, u"Pelloquin Nodrix DXi2", MERIT_DO_NOT_USE, sizeof sudGatePins / sizeof sudGatePins[0],
    sudGatePins,
};

constinit const CFactoryTemplate g_Templates[] = {
    {u"Pelloquin Nodrix DXi2", &CLSID_GateFilter, &CGateFilter::CreateInstance, nullptr, &sudGateFilter},
    {u"Nodrix DXi2 Properties", &CLSID_GatePropPage, &CreateGatePropPage, nullptr, nullptr},
};

constinit const int g_cTemplates = sizeof g_Templates / sizeof g_Templates[0];
