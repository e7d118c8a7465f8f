// CBaseObject counts the live objects of the module it is linked into (what
// DllCanUnloadNow asks); CUnknown adds the non-delegating IUnknown with
// aggregation and an interlocked reference count.
//
// Deriving a COM object:
//
//   class CThing : public CUnknown, public IThing {
//   public:
//       CThing(IUnknown* outer) : CUnknown(u"thing", outer) {}
//       DECLARE_IUNKNOWN
//       STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
//           if (riid == IID_IThing) return GetInterface(static_cast<IThing*>(this), ppv);
//           return CUnknown::NonDelegatingQueryInterface(riid, ppv);
//       }
//   };
//
// The IUnknown methods of every interface go to the owner: the outer object
// when aggregated, else the object's own non-delegating IUnknown
// (GetNonDelegatingUnknown), which is what a creator hands out. An object of
// the base code that is never aggregated (the class factory) is built on
// CUnknownImpl and CBaseObject instead.
#pragma once

#include "platform/com/NonDelegatingUnknown.h"
#include "platform/com/RefCount.h"

class CBaseObject {
public:
    explicit CBaseObject(const WCHAR* name);
    virtual ~CBaseObject();
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;

    // Objects built on CBaseObject that exist right now, in this module.
    static LONG ObjectsActive();
    // How many times a Release found a count already at 0 in this module. Such
    // a call is refused (the count stays at 0, nothing is deleted) instead of
    // corrupting the object; tests look here to see that it happened.
    static LONG ReleaseUnderflows();
    static void ReportReleaseUnderflow();

    // The name given at construction (not copied; may be null).
    const WCHAR* ObjectName() const { return name; }

private:
    const WCHAR* name;
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
    CUnknown(const WCHAR* name, IUnknown* outer);
    CUnknown(const WCHAR* name, IUnknown* outer, HRESULT* phr);
    ~CUnknown() override;

    // Where the IUnknown methods of the object's interfaces go.
    IUnknown* GetOwner() const { return owner; }
    // The object's own IUnknown, whose methods are the non-delegating ones.
    IUnknown* GetNonDelegatingUnknown() { return &inner; }

    // Answers IUnknown with the non-delegating IUnknown; E_POINTER for a null
    // ppv, else E_NOINTERFACE with *ppv cleared.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    // Deletes the object when the count reaches 0. A Release on a count that is
    // already 0 is refused and reported (ReleaseUnderflows).
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    LONG RefCount() const { return refCount.Get(); }

protected:
    // Protected so that an object with a rule of its own for its last
    // reference (an output pin the filter holds) counts here too.
    CRefCount refCount{0};

private:
    CNonDelegatingFace inner{*this};
    IUnknown* owner;
};
