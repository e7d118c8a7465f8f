// A minimal in-process COM server: one class, a class factory with
// LockServer, and DllCanUnloadNow answering S_OK only when no object,
// factory or server lock is alive.
#include "tests/platform/fakeserver/FakeServer.h"

#include "platform/win32/Module.h"

#include <atomic>
#include <new>

namespace {

// Every factory and object adds itself to one live total while it exists, and LockServer moves a
// second; DllCanUnloadNow reads both. A client goes from DllGetClassObject to a new factory, then
// through CreateInstance to a new object. Both classes start with a count of 0, so the creating
// function must take a reference before it queries for the caller's interface.
std::atomic<LONG> liveObjects{0};
std::atomic<LONG> serverLocks{0};

template <class Iface>
class CRefCounted : public Iface {
public:
    CRefCounted() { liveObjects.fetch_add(1); }
    virtual ~CRefCounted() { liveObjects.fetch_sub(1); }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(refs.fetch_add(1) + 1); }
    STDMETHODIMP_(ULONG) Release() override
    {
        const LONG n = refs.fetch_sub(1) - 1;
        // n is a local copy, so returning it after the delete reads no freed member.
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }

protected:
    HRESULT AnswerQuery(REFIID riid, REFIID own, void** ppv)
    {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != own) return E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<Iface*>(this);
        return S_OK;
    }

private:
    std::atomic<LONG> refs{0};
};

class CFakeObject final : public CRefCounted<IFakeObject> {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        return CRefCounted::AnswerQuery(riid, IID_IFakeObject, ppv);
    }
    STDMETHODIMP_(LONG) Answer() override { return 42; }
};

class CFakeFactory final : public CRefCounted<IClassFactory> {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        return CRefCounted::AnswerQuery(riid, IID_IClassFactory, ppv);
    }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        auto* object = new (std::nothrow) CFakeObject();
        if (object == nullptr) return E_OUTOFMEMORY;
        // Holds the object during the query. On success the count goes 1, 2, then back to 1, which
        // the caller owns; on E_NOINTERFACE the Release below takes it from 1 to 0 and the object
        // deletes itself.
        object->AddRef();
        const HRESULT hr = object->QueryInterface(riid, ppv);
        object->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL lock) override
    {
        serverLocks.fetch_add(lock ? 1 : -1);
        return S_OK;
    }
};

} // namespace

#ifndef NDX_FAKE_NO_ENTRY
NDX_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (clsid != CLSID_FakeServer) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) CFakeFactory();
    if (factory == nullptr) return E_OUTOFMEMORY;
    factory->AddRef();
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}
#endif

NDX_EXPORT HRESULT DllCanUnloadNow()
{
    // A lock total below 0, left by more unlocks than locks, counts as unlocked.
    return liveObjects.load() == 0 && serverLocks.load() <= 0 ? S_OK : S_FALSE;
}

// Factories count too, through the shared base: one factory and one object alive give 2.
NDX_EXPORT LONG FakeServerLiveObjects()
{
    return liveObjects.load();
}

NDX_EXPORT void* FakeServerModule()
{
    return NdxThisModule();
}
