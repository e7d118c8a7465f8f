// The small COM plumbing of the runtime's own objects. The runtime cannot use
// the static base classes (they link against it, and they count objects per
// module where the runtime counts them per process), so its classes are built
// on CRuntimeObject: the same aggregatable shape as CUnknown (a non-delegating
// IUnknown, an interlocked count, DECLARE_IUNKNOWN in the class that adds the
// interfaces) with a count of live runtime objects for leak checks.
#pragma once

#include "platform/com/NonDelegatingUnknown.h"
#include "platform/com/RefCount.h"

// Runtime objects (allocators, pass-throughs) that exist right now in the process.
NDX_EXPORT LONG NdxRuntimeObjectCount(void);

namespace ndxrt {

class CRuntimeObject : public INonDelegatingUnknown {
public:
    explicit CRuntimeObject(IUnknown* outer);
    virtual ~CRuntimeObject();
    CRuntimeObject(const CRuntimeObject&) = delete;
    CRuntimeObject& operator=(const CRuntimeObject&) = delete;

    // Where the IUnknown methods of the object's interfaces go.
    IUnknown* GetOwner() const { return owner; }
    // The non-delegating IUnknown, handed to the creator.
    IUnknown* GetNonDelegatingUnknown() { return &inner; }

    // Answers the object's interfaces; the base answers IUnknown (the
    // non-delegating one).
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    // A Release on a count already at 0 is refused (returns 0, deletes nothing).
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

private:
    CRefCount refCount{0};
    CNonDelegatingFace inner{*this};
    IUnknown* owner;
};

// Creates T(outer), checks the aggregation rule and asks it for iid.
template <class T>
HRESULT CreateRuntimeObject(IUnknown* outer, REFIID iid, void** ppv);

} // namespace ndxrt

#include "platform/com/TaskMem.h"

template <class T>
HRESULT ndxrt::CreateRuntimeObject(IUnknown* outer, REFIID iid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // An aggregated object can only be handed to its outer as the inner IUnknown.
    if (outer != nullptr && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    T* object = NdxNew<T>(outer);
    if (object == nullptr) return E_OUTOFMEMORY;
    // Held across the query so that a refused interface destroys the object.
    object->NonDelegatingAddRef();
    HRESULT hr = object->NonDelegatingQueryInterface(iid, ppv);
    object->NonDelegatingRelease();
    return hr;
}
