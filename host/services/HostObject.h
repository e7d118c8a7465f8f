// CHostObject: the reference counting and QueryInterface shared by the host's
// service objects. One interface per object, one interlocked count, deleted by
// the Release that brings the count to 0. Tests read the count to check that
// every reference handed to the module comes back.
#pragma once

#include "platform/com/Unknown.h"
#include "platform/win32/CritSec.h"

#include <atomic>

// Derived names its interface's identifier as `static constexpr IID kIid`.
// The object is created with a count of 1, owned by its creator.
template <class Derived, class Interface>
class CHostObject : public Interface {
public:
    CHostObject() = default;
    CHostObject(const CHostObject&) = delete;
    CHostObject& operator=(const CHostObject&) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == Derived::kIid) {
            *ppv = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refCount)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        LONG left = InterlockedDecrement(&refCount);
        if (left == 0) delete static_cast<Derived*>(this);
        return static_cast<ULONG>(left);
    }

    // The current count, for tests; not a synchronised snapshot of anything else.
    LONG RefCount() const { return refCount.load(std::memory_order_acquire); }

protected:
    ~CHostObject() = default;

private:
    std::atomic<LONG> refCount{1};
};
