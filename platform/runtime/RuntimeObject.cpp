// Shared reference counting of the runtime's objects.
#include "platform/runtime/RuntimeObject.h"

namespace {
std::atomic<LONG> liveObjects{0};
}

NDX_EXPORT LONG NdxRuntimeObjectCount(void) { return liveObjects.load(); }

namespace ndxrt {

CRuntimeObject::CRuntimeObject(IUnknown* outer) : owner(outer != nullptr ? outer : &inner)
{
    liveObjects.fetch_add(1, std::memory_order_acq_rel);
}

CRuntimeObject::~CRuntimeObject() { liveObjects.fetch_sub(1, std::memory_order_acq_rel); }

HRESULT CRuntimeObject::InnerQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown) return HandOut(&inner, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CRuntimeObject::InnerAddRef() { return static_cast<ULONG>(refCount.fetch_add(1, std::memory_order_acq_rel) + 1); }

ULONG CRuntimeObject::InnerRelease()
{
    LONG count = refCount.load();
    do {
        if (count <= 0) return 0;
    } while (!refCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel));
    if (count - 1 > 0) return static_cast<ULONG>(count - 1);
    refCount.store(1); // a destructor that releases itself again must not delete twice
    delete this;
    return 0;
}

} // namespace ndxrt
