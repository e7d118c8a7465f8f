// CSynthBase construction and teardown, the host connection, the companion
// slot and the name methods that forward to the instrument's name provider.
#include "synth/SynthBase.h"

#include "names/InstrumentNames.h"
#include "platform/com/ComPtr.h"
#include "platform/com/TaskMem.h"
#include "platform/win32/CritSec.h"

namespace {
constexpr char kInstrumentDisplayName[] = "Nodrix DXi2";

// Drops the reference a member slot holds and empties it.
template <class T>
void ReleaseSlot(T*& slot)
{
    if (T* held = slot) {
        slot = nullptr;
        held->Release();
    }
}
} // namespace

CSynthBase::CSynthBase(HRESULT* result)
{
    // The queues' reservations were made with the members; a filter whose
    // queues would have no room is not made.
    if (NdxAllocationShouldFail() || !pendingArena.Reserved() || !activeArena.Reserved()) {
        if (result != nullptr) *result = E_OUTOFMEMORY;
        return;
    }
    instrumentNames = NdxNew<CInstrumentNames>(kInstrumentDisplayName);
    if (instrumentNames == nullptr) {
        if (result != nullptr) *result = E_OUTOFMEMORY;
        return;
    }
    instrumentNames->AddRef();
}

// No lock here: in the filter the processor part, which owns the lock, is
// destroyed before this one, and no other thread may reach a dying object.
CSynthBase::~CSynthBase()
{
    DropHost();
    ReleaseSlot(instrumentNames);
}

void CSynthBase::DropHost()
{
    ReleaseSlot(timeConverter);
    ReleaseSlot(timeConverterEx);
    ReleaseSlot(companion);
    ReleaseSlot(notify);
    connected = 0;
}

STDMETHODIMP CSynthBase::Connect(IUnknown* host)
{
    if (host == nullptr) return E_POINTER;
    CAutoLock guard(FilterLock());
    // The host hands over one reference with the pointer; it goes back on every path.
    ComPtr<IUnknown> handedOver = ComPtr<IUnknown>::Attach(host);
    if (connected) return E_UNEXPECTED;

    ComPtr<IHostTimeConverter> basic;
    HRESULT hr = host->QueryInterface(IID_IHostTimeConverter, basic.PutVoid());
    if (FAILED(hr)) {
        // Whatever a failing host left in the out pointer is not ours to release.
        basic.Detach();
        return hr;
    }
    if (!basic) return E_NOINTERFACE; // a "success" without an interface cannot connect

    ComPtr<IHostTimeConverterEx> extended;
    if (FAILED(host->QueryInterface(IID_IHostTimeConverterEx, extended.PutVoid()))) extended.Detach();
    ComPtr<IHostCompanion> newCompanion;
    if (FAILED(host->QueryInterface(IID_IHostCompanion, newCompanion.PutVoid()))) newCompanion.Detach();
    ComPtr<IHostNotify> newNotify;
    if (FAILED(host->QueryInterface(IID_IHostNotify, newNotify.PutVoid()))) newNotify.Detach();

    ReleaseSlot(timeConverter);
    timeConverter = basic.Detach();
    ReleaseSlot(timeConverterEx);
    timeConverterEx = extended.Detach();
    connected = 1;
    // The connection's companion replaces the one the slot held, also by none.
    ReleaseSlot(companion);
    companion = newCompanion.Detach();
    ReleaseSlot(notify);
    notify = newNotify.Detach();
    return S_OK;
}

STDMETHODIMP CSynthBase::Disconnect()
{
    CAutoLock guard(FilterLock());
    DropHost();
    return S_OK;
}

CSynthBase::EventTally CSynthBase::Tally() const
{
    CAutoLock guard(FilterLock());
    EventTally t;
    t.queued = queuedCount;
    t.dispatched = dispatchedCount;
    t.discarded = discardedCount;
    t.flushed = flushedCount;
    t.pending = pendingEvents.size();
    t.active = activeEvents.size();
    return t;
}

STDMETHODIMP CSynthBase::SetHostCompanion(IUnknown* object)
{
    CAutoLock guard(FilterLock());
    if (object != nullptr) object->AddRef();
    ReleaseSlot(companion);
    companion = object;
    return S_OK;
}

STDMETHODIMP CSynthBase::GetHostCompanion(IUnknown** out)
{
    if (out == nullptr) return E_POINTER;
    CAutoLock guard(FilterLock());
    *out = companion;
    if (companion == nullptr) return S_FALSE;
    companion->AddRef();
    return S_OK;
}

STDMETHODIMP CSynthBase::GetInstrumentNames(LONG, IInstrumentNames** out)
{
    if (out == nullptr) return E_POINTER;
    CAutoLock guard(FilterLock());
    *out = instrumentNames;
    if (instrumentNames == nullptr) return E_UNEXPECTED;
    instrumentNames->AddRef();
    return S_OK;
}

// The name methods hold the filter lock while the provider takes its own:
// filter lock first, always. Without a provider (its construction failed and
// the filter is being torn down) they answer E_UNEXPECTED.
STDMETHODIMP CSynthBase::GetBanks(INT** banks, INT* count)
{
    CAutoLock guard(FilterLock());
    return instrumentNames ? instrumentNames->GetBanks(banks, count) : E_UNEXPECTED;
}

STDMETHODIMP CSynthBase::QueryPatchA(INT bank, INT patch)
{
    CAutoLock guard(FilterLock());
    return instrumentNames ? instrumentNames->QueryPatchA(bank, patch) : E_UNEXPECTED;
}

STDMETHODIMP CSynthBase::QueryPatchB(INT bank, INT patch)
{
    CAutoLock guard(FilterLock());
    return instrumentNames ? instrumentNames->QueryPatchB(bank, patch) : E_UNEXPECTED;
}

STDMETHODIMP CSynthBase::GetPatchNames(INT bank, INameList** list)
{
    CAutoLock guard(FilterLock());
    return instrumentNames ? instrumentNames->GetPatchNames(bank, list) : E_UNEXPECTED;
}

STDMETHODIMP CSynthBase::GetNoteNames(INT bank, INT patch, INameList** list)
{
    CAutoLock guard(FilterLock());
    return instrumentNames ? instrumentNames->GetNoteNames(bank, patch, list) : E_UNEXPECTED;
}

STDMETHODIMP CSynthBase::GetControllerNames(INameList** list)
{
    CAutoLock guard(FilterLock());
    return instrumentNames ? instrumentNames->GetControllerNames(list) : E_UNEXPECTED;
}

STDMETHODIMP CSynthBase::GetRpnNames(INameList** list)
{
    CAutoLock guard(FilterLock());
    return instrumentNames ? instrumentNames->GetRpnNames(list) : E_UNEXPECTED;
}

STDMETHODIMP CSynthBase::GetNrpnNames(INameList** list)
{
    CAutoLock guard(FilterLock());
    return instrumentNames ? instrumentNames->GetNrpnNames(list) : E_UNEXPECTED;
}
