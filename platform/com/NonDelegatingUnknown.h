// The pieces of an object that can be aggregated: its non-delegating
// IUnknown, the IUnknown face that an aggregating outer object (or the
// creator of a plain one) holds, and the delegating IUnknown methods of its
// interfaces. CUnknown (the static base code) and CRuntimeObject (the
// runtime's own objects) are built from them.
#pragma once

#include "platform/com/Unknown.h"

// The non-delegating half of an aggregatable object. Same slot layout as
// IUnknown, but deliberately a distinct type: callers outside the object reach
// it through a CNonDelegatingFace.
struct INonDelegatingUnknown {
    STDMETHOD(NonDelegatingQueryInterface)(REFIID riid, void** ppv) = 0;
    STDMETHOD_(ULONG, NonDelegatingAddRef)() = 0;
    STDMETHOD_(ULONG, NonDelegatingRelease)() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

// The object's own IUnknown, whose methods are the non-delegating ones. It
// lives inside the object it serves.
class CNonDelegatingFace final : public IUnknown {
public:
    explicit CNonDelegatingFace(INonDelegatingUnknown& self) : self(self) {}
    CNonDelegatingFace(const CNonDelegatingFace&) = delete;
    CNonDelegatingFace& operator=(const CNonDelegatingFace&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        return self.NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return self.NonDelegatingAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return self.NonDelegatingRelease(); }

private:
    INonDelegatingUnknown& self;
};

// The delegating IUnknown methods for a class built on CUnknown or
// CRuntimeObject and one or more interfaces: they go to the owner (the outer
// object when aggregated, else the object's own CNonDelegatingFace). Put it
// in the most derived class that adds an interface.
#define DECLARE_IUNKNOWN                                                                                               \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override                                                      \
    {                                                                                                                  \
        return GetOwner()->QueryInterface(riid, ppv);                                                                  \
    }                                                                                                                  \
    STDMETHODIMP_(ULONG) AddRef() override                                                                             \
    {                                                                                                                  \
        return GetOwner()->AddRef();                                                                                   \
    }                                                                                                                  \
    STDMETHODIMP_(ULONG) Release() override                                                                            \
    {                                                                                                                  \
        return GetOwner()->Release();                                                                                  \
    }
