// DllRegisterServer and DllUnregisterServer: the base layer's COM server
// keys and mapper entry, then the module's own soft-synth key.
#include "module/ClassTable.h"
#include "module/Exports.h"
#include "module/ModuleEntry.h"
#include "module/SoftSynthKeys.h"
#include "platform/dshow/DllRegister.h"

NDX_EXPORT HRESULT NDX_WINAPI DllRegisterServer(void)
{
    const HRESULT started = ModuleStartResult();
    if (FAILED(started)) return started;
    const HRESULT hr = AMovieDllRegisterServer2(TRUE, g_Templates, g_cTemplates);
    if (FAILED(hr)) return hr;
    // Without its soft-synth key a host never finds the plug-in, so a
    // failure to write it is reported rather than answered with success.
    return WriteSoftSynthKeys(g_Templates, g_cTemplates);
}

NDX_EXPORT HRESULT NDX_WINAPI DllUnregisterServer(void)
{
    const HRESULT started = ModuleStartResult();
    if (FAILED(started)) return started;
    const HRESULT hr = AMovieDllRegisterServer2(FALSE, g_Templates, g_cTemplates);
    if (FAILED(hr)) return hr;
    // Removed even when the COM keys were already gone. What stays behind
    // cannot make the module load, so the outcome is not looked at.
    (void)RemoveSoftSynthKeys(g_Templates, g_cTemplates);
    return S_OK;
}
