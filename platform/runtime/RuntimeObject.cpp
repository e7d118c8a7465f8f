// Shared reference counting of the runtime's objects.
#include "platform/runtime/RuntimeObject.h"

namespace {
// Counts references for the runtime's objects and keeps a tally of those alive, raised by the
// constructor and lowered by the destructor. The non-delegating methods work on the object's own
// count, and the last release deletes it.
std::atomic<LONG> liveObjects{0};
}

NDX_EXPORT LONG NdxRuntimeObjectCount(void)
{
    return liveObjects.load();
}

namespace ndxrt {

CRuntimeObject::CRuntimeObject(IUnknown* outer) : owner(outer != nullptr ? outer : &inner)
{
    liveObjects.fetch_add(1, std::memory_order_acq_rel);
}

CRuntimeObject::~CRuntimeObject()
{
    liveObjects.fetch_sub(1, std::memory_order_acq_rel);
}

STDMETHODIMP CRuntimeObject::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    // Hands out the inner IUnknown, not the owner, so an aggregating outer object can control this
    // one's lifetime.
    if (riid == IID_IUnknown) return GetInterface(&inner, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CRuntimeObject::NonDelegatingAddRef()
{
    return static_cast<ULONG>(refCount.Increment());
}

STDMETHODIMP_(ULONG) CRuntimeObject::NonDelegatingRelease()
{
    LONG left = 0;
    if (!refCount.Decrement(left)) return 0;
    if (left > 0) return static_cast<ULONG>(left);
    refCount.Set(1); // a destructor that releases itself again must not delete twice
    delete this;
    return 0;
}

} // namespace ndxrt
