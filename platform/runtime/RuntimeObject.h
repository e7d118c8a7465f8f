// The small COM plumbing of the runtime's own objects. The runtime cannot use
// the static base classes (they link against it), so its classes share this:
// an interlocked count, aggregation through an inner IUnknown, and a count of
// live runtime objects for leak checks.
#pragma once

#include "platform/com/Unknown.h"

#include <atomic>

// Runtime objects (allocators, pass-throughs) that exist right now in the process.
NDX_EXPORT LONG NdxRuntimeObjectCount(void);

namespace ndxrt {

class CRuntimeObject {
public:
    explicit CRuntimeObject(IUnknown* outer);
    virtual ~CRuntimeObject();
    CRuntimeObject(const CRuntimeObject&) = delete;
    CRuntimeObject& operator=(const CRuntimeObject&) = delete;

    // Where the IUnknown methods of the object's interfaces go.
    IUnknown* Owner() const { return owner; }
    // The non-delegating IUnknown, handed to the creator.
    IUnknown* Inner() { return &inner; }

    // Answers the object's interfaces; the base answers IUnknown (inner).
    virtual HRESULT InnerQueryInterface(REFIID riid, void** ppv);
    ULONG InnerAddRef();
    // A Release on a count already at 0 is refused (returns 0, deletes nothing).
    ULONG InnerRelease();

private:
    class CInner final : public IUnknown {
    public:
        explicit CInner(CRuntimeObject& self) : self(self) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return self.InnerQueryInterface(riid, ppv); }
        STDMETHODIMP_(ULONG) AddRef() override { return self.InnerAddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return self.InnerRelease(); }

    private:
        CRuntimeObject& self;
    };

    std::atomic<LONG> refCount{0};
    CInner inner{*this};
    IUnknown* owner;
};

// Hands out `unk` with a new reference (taken through the interface itself,
// so it counts on the owner).
inline HRESULT HandOut(IUnknown* unk, void** ppv)
{
    *ppv = unk;
    unk->AddRef();
    return S_OK;
}

// Creates T(outer), checks the aggregation rule and asks it for iid.
template <class T>
HRESULT CreateRuntimeObject(IUnknown* outer, REFIID iid, void** ppv);

} // namespace ndxrt

#define NDXRT_DELEGATE_IUNKNOWN                                                              \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override                           \
    {                                                                                        \
        return Owner()->QueryInterface(riid, ppv);                                           \
    }                                                                                        \
    STDMETHODIMP_(ULONG) AddRef() override { return Owner()->AddRef(); }                     \
    STDMETHODIMP_(ULONG) Release() override { return Owner()->Release(); }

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
    object->InnerAddRef();
    HRESULT hr = object->InnerQueryInterface(iid, ppv);
    object->InnerRelease();
    return hr;
}
