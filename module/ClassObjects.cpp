// DllGetClassObject and DllCanUnloadNow over the class table.
#include "module/ClassTable.h"
#include "module/Exports.h"
#include "module/ModuleEntry.h"
#include "platform/win32/MessagePresenter.h"

NDX_EXPORT HRESULT NDX_WINAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv)
{
    const HRESULT started = ModuleStartResult();
    if (FAILED(started)) {
        if (ppv != nullptr) *ppv = nullptr;
        return started;
    }
    return DllGetClassObjectFromTable(g_Templates, g_cTemplates, rclsid, riid, ppv);
}

NDX_EXPORT HRESULT NDX_WINAPI DllCanUnloadNow(void)
{
    // The instrument-name objects are not built on CBaseObject; they count
    // here all the same, so that no list a host holds outlives its code. So
    // does a message box on its way up.
    if (CClassFactory::ServerLocks() > 0 || CBaseObject::ObjectsActive() != 0 || LiveNameObjects() != 0 ||
        NdxMessagesShowing() != 0)
        return S_FALSE;
    return S_OK;
}
