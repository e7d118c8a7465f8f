// CUnknownImpl: the IUnknown of a COM object that is never aggregated, built
// from its interface table:
//
//   class CThing final : public CUnknownImpl<CThing, InterfaceEntry<IThing, IID_IThing>,
//                                            InterfaceEntry<IOther, IID_IOther, IID_IOtherOld>> {
//       friend CUnknownImpl; // the last Release deletes through ~CThing
//       ~CThing() = default;
//       ...
//   };
//
// The object derives from the entries' interfaces in the order given: the
// first is its primary interface, at the start of the object, and answers
// IID_IUnknown. An entry answers each identifier it lists; an entry that
// lists none is a base whose identifiers the object answers in its own
// QueryInterface (which then hides this one). All interfaces share one
// CRefCount; the Release that brings it to 0 deletes the object as Derived.
//
// The template adds no virtual function of its own, so an object built on it
// has exactly its interfaces' slots, and the object's own virtual functions
// (a destructor, hooks) follow the primary interface's slots, where a
// published layout may place them.
#pragma once

#include "platform/com/RefCount.h"
#include "platform/com/Unknown.h"

#include <new>

// One row of an interface table: an interface and the identifiers that
// QueryInterface answers with it.
template <class I, IID... Iids>
struct InterfaceEntry {
    using Interface = I;
    static bool Answers(REFIID riid) { return ((riid == Iids) || ...); }
};

template <class Derived, class Primary, class... Others>
class CUnknownImpl : public Primary::Interface, public Others::Interface... {
public:
    CUnknownImpl(const CUnknownImpl&) = delete;
    CUnknownImpl& operator=(const CUnknownImpl&) = delete;

    // E_POINTER for a null ppv; otherwise the interface that answers riid,
    // with a new reference, or E_NOINTERFACE with *ppv cleared.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        *ppv = Find(riid);
        if (*ppv == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(refs.Increment()); }
    // A Release on a count already at 0 is refused: it answers 0, deletes
    // nothing and calls Derived::OnReleaseRefused.
    STDMETHODIMP_(ULONG) Release() override
    {
        LONG left = 0;
        if (!refs.Decrement(left)) {
            Derived::OnReleaseRefused();
            return 0;
        }
        if (left > 0) return static_cast<ULONG>(left);
        refs.Set(1);
        delete static_cast<Derived*>(this);
        return 0;
    }

    // The current count, for tests; not a synchronised snapshot of anything else.
    LONG RefCount() const { return refs.Get(); }

protected:
    // The new object holds `initialCount` references: by default one, its
    // creator's; 0 for objects whose creator takes the first one itself.
    explicit CUnknownImpl(LONG initialCount = 1) noexcept : refs(initialCount) {}
    ~CUnknownImpl() = default;

    // Called for a refused Release; an object that reports such calls hides it.
    static void OnReleaseRefused() {}

private:
    void* Find(REFIID riid)
    {
        if (riid == IID_IUnknown || Primary::Answers(riid)) return static_cast<typename Primary::Interface*>(this);
        void* found = nullptr;
        (void)((Others::Answers(riid) && (found = static_cast<typename Others::Interface*>(this)) != nullptr) || ...);
        return found;
    }

    CRefCount refs;
};

// Makes a T (built on CUnknownImpl, never aggregated) and hands out its
// interface iid: E_POINTER for a null ppv, CLASS_E_NOAGGREGATION when an
// outer object is given, E_OUTOFMEMORY when T cannot be made. The creator's
// reference goes once the query is answered, so an object that does not
// answer iid is gone again.
template <class T>
HRESULT CreateUnaggregated(IUnknown* outer, REFIID iid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    T* object = new (std::nothrow) T();
    if (object == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(iid, ppv);
    object->Release();
    return hr;
}
