// The runtime's class table, which CoCreateInstance asks before the registry.
#include "platform/runtime/RuntimeClasses.h"

#include "platform/com/Activation.h"
#include "platform/dshow/Interfaces.h"
#include "platform/runtime/FilterMapper.h"
#include "platform/runtime/MemoryAllocator.h"
#include "platform/runtime/SeekingPassThru.h"

namespace {

struct RuntimeClass {
    const CLSID* clsid;
    HRESULT (*create)(IUnknown* outer, REFIID iid, void** ppv);
};

const RuntimeClass kClasses[] = {
    {&CLSID_MemoryAllocator, ndxrt::CreateRuntimeObject<ndxrt::CMemAllocator>},
    {&CLSID_SeekingPassThru, ndxrt::CreateRuntimeObject<ndxrt::CSeekingPassThru>},
    {&CLSID_FilterMapper2, NdxCreateFilterMapper2},
    {&CLSID_FilterMapper, NdxCreateFilterMapper},
};

// Activation learns of the table when the runtime is loaded: it sits below
// the runtime and cannot name it.
struct CTableInstaller {
    CTableInstaller() { NdxSetRuntimeClassCreator(&NdxCreateRuntimeInstance); }
} installer;

} // namespace

NDX_EXPORT HRESULT NdxCreateRuntimeInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    for (const RuntimeClass& entry : kClasses)
        if (*entry.clsid == clsid) return entry.create(outer, iid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}
