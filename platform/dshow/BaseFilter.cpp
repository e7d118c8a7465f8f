// Filter state, pin lookup, graph membership and the pin enumerator.
#include "platform/dshow/BaseFilter.h"

#include "platform/com/ComPtr.h"

namespace {

// Compares exactly, case included; neither pointer may be null. Testing for a difference first
// means a shorter name stops at its own terminator: "in" against "in2" differs at the third
// character, so nothing is read past the end.
bool SameName(const WCHAR* a, const WCHAR* b)
{
    for (;; ++a, ++b) {
        if (*a != *b) return false;
        if (*a == 0) return true;
    }
}

} // namespace

// The lock is kept as a pointer and not freed by this class, so it must stay valid for as long as
// methods of the filter can run.
CBaseFilter::CBaseFilter(const WCHAR* name, IUnknown* outer, CCritSec* lock, REFCLSID clsid)
    : CUnknown(name, outer),
      lock(lock),
      clsid(clsid)
{}

// The HRESULT pointer is accepted but never written; a caller must initialise its own variable.
CBaseFilter::CBaseFilter(const WCHAR* name, IUnknown* outer, CCritSec* lock, REFCLSID clsid, HRESULT*)
    : CBaseFilter(name, outer, lock, clsid)
{}

// Drops the reference taken by SetSyncSource. The graph and the event sink are not released here
// because JoinFilterGraph keeps no reference on them.
CBaseFilter::~CBaseFilter()
{
    if (clock != nullptr) clock->Release();
    clock = nullptr;
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    // One pointer serves all three identifiers, because these interfaces form a single inheritance
    // chain. IAMovieSetup is a separate base and needs its own cast.
    if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist)
        return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    if (riid == IID_IAMovieSetup) return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID)
{
    if (pClsID == nullptr) return E_POINTER;
    *pClsID = clsid;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Stop()
{
    CAutoLock guard(lock);
    HRESULT hr = S_OK;
    if (state.load() != State_Stopped) {
        const int pins = GetPinCount();
        for (int i = 0; i < pins; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin == nullptr || !pin->IsConnected()) continue;
            HRESULT pinResult = pin->Inactive();
            // Remembers the first failure but goes on, so every connected pin is told to stop. If
            // the second of three pins fails, the third still gets Inactive, and the filter ends
            // up stopped with that error returned.
            if (FAILED(pinResult) && SUCCEEDED(hr)) hr = pinResult;
        }
    }
    state.store(State_Stopped);
    return hr;
}

STDMETHODIMP CBaseFilter::Pause()
{
    CAutoLock guard(lock);
    // Pins are activated only when leaving the stopped state; going from running to paused just
    // changes the stored state.
    if (state.load() == State_Stopped) {
        const int pins = GetPinCount();
        for (int i = 0; i < pins; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin == nullptr || !pin->IsConnected()) continue;
            HRESULT hr = pin->Active();
            if (FAILED(hr)) {
                // Stay stopped as a whole: undo the pins already started.
                for (int j = 0; j < i; ++j) {
                    // Covers only the pins before the failed one: if pin 2 fails, pins 0 and 1 get
                    // Inactive, while pin 2 has to clean up after its own failed Active.
                    CBasePin* started = GetPin(j);
                    if (started != nullptr && started->IsConnected()) started->Inactive();
                }
                return hr;
            }
        }
    }
    state.store(State_Paused);
    return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME start)
{
    CAutoLock guard(lock);
    // Stored before pausing, so the start time is already in place when the pins become active.
    tStart = start;
    // The base Pause takes the same lock again on this thread, so the lock has to be re-entrant.
    if (state.load() == State_Stopped) {
        // Through the virtual Pause, so a derived filter's own pausing runs too.
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    if (state.load() != State_Running) {
        const int pins = GetPinCount();
        for (int i = 0; i < pins; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin == nullptr || !pin->IsConnected()) continue;
            HRESULT hr = pin->Run(start);
            // Returns before State_Running is stored, so the reported state doesn't claim a run
            // that failed.
            if (FAILED(hr)) return hr;
        }
    }
    state.store(State_Running);
    return S_OK;
}

// Ignores the timeout and takes no lock: the atomic state is read at once, even while another
// thread is inside Stop or Pause.
STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* State)
{
    if (State == nullptr) return E_POINTER;
    *State = state.load();
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock)
{
    CAutoLock guard(lock);
    // The new clock is referenced before the old one is released; if both are the same object, the
    // reverse order could destroy it in between.
    if (pClock != nullptr) pClock->AddRef();
    if (clock != nullptr) clock->Release();
    clock = pClock;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** pClock)
{
    if (pClock == nullptr) return E_POINTER;
    CAutoLock guard(lock);
    *pClock = clock;
    // Counted under the lock, so SetSyncSource can't release the clock between reading the pointer
    // and adding the caller's reference.
    if (clock != nullptr) clock->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum)
{
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = nullptr;
    CEnumPins* pins = NdxNew<CEnumPins>(this);
    if (pins == nullptr) return E_OUTOFMEMORY;
    IEnumPins* result = pins;
    // The reference is taken before Snapshot so that a failure can be undone with a plain Release;
    // on success it passes to the caller.
    result->AddRef();
    HRESULT hr = pins->Snapshot();
    if (FAILED(hr)) {
        result->Release();
        return hr;
    }
    *ppEnum = result;
    return S_OK;
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin)
{
    if (ppPin == nullptr) return E_POINTER;
    *ppPin = nullptr;
    if (Id == nullptr) return E_POINTER;
    CAutoLock guard(lock);
    const int pins = GetPinCount();
    for (int i = 0; i < pins; ++i) {
        CBasePin* pin = GetPin(i);
        // The identifier is matched against the pin's name; when two pins share a name, the one
        // with the lower index is found.
        if (pin == nullptr || !SameName(pin->Name(), Id)) continue;
        IPin* found = pin;
        found->AddRef();
        *ppPin = found;
        return S_OK;
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo)
{
    if (pInfo == nullptr) return E_POINTER;
    CAutoLock guard(lock);
    CopyPinName(pInfo->achName, MAX_FILTER_NAME, filterName);
    IFilterGraph* member = graph.load();
    pInfo->pGraph = member;
    // This reference belongs to the caller, who must release pGraph; the filter holds none of its
    // own.
    if (member != nullptr) member->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName)
{
    CAutoLock guard(lock);
    IMediaEventSink* events = nullptr;
    if (pGraph != nullptr) {
        // Only the pointer is kept: the graph outlives its membership.
        ComPtr<IMediaEventSink> held;
        // A graph without an event sink is still joined successfully; NotifyEvent then answers
        // E_NOTIMPL. A null graph clears both stored pointers, which is how a filter leaves.
        if (SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, held.PutVoid()))) events = held.Get();
    }
    sink.store(events, std::memory_order_release);
    graph.store(pGraph, std::memory_order_release);
    CopyPinName(filterName, MAX_FILTER_NAME, pGraph != nullptr ? pName : nullptr);
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR*)
{
    return E_NOTIMPL;
}

STDMETHODIMP CBaseFilter::Register()
{
    return S_FALSE;
}

STDMETHODIMP CBaseFilter::Unregister()
{
    return S_FALSE;
}

HRESULT CBaseFilter::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2)
{
    // Read once into a local without the filter lock, so the null test and the call use the same
    // pointer even if the filter changes graphs meanwhile.
    IMediaEventSink* target = sink.load(std::memory_order_acquire);
    if (target == nullptr) return E_NOTIMPL;
    return target->Notify(code, param1, param2);
}

CEnumPins::CEnumPins(CBaseFilter* filter) : CUnknown(u"pin enumerator", nullptr), filter(filter)
{
    // Keeps the filter alive while the enumerator exists, since Reset goes back to it for its
    // pins.
    filter->AddRef();
}

CEnumPins::~CEnumPins()
{
    // The pins are released first, while the enumerator's own reference still keeps the filter
    // they came from alive.
    DropPins();
    filter->Release();
}

// Leaves an empty list with the position at 0, so it can be called again or followed by a new
// list.
void CEnumPins::DropPins()
{
    for (ULONG i = 0; i < count; ++i) pins[i]->Release();
    CoTaskMemFree(pins);
    pins = nullptr;
    count = 0;
    position = 0;
}

STDMETHODIMP CEnumPins::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IEnumPins) return GetInterface(static_cast<IEnumPins*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Builds the new list completely before touching the old one, so running out of memory leaves the
// enumerator's list and position intact. The filter lock is taken before enumLock; code that needs
// both must keep that order to avoid a deadlock.
HRESULT CEnumPins::Snapshot()
{
    CAutoLock filterGuard(filter->GetLock());
    const int total = filter->GetPinCount();
    IPin** taken = nullptr;
    ULONG held = 0;
    if (total > 0) {
        taken = static_cast<IPin**>(CoTaskMemAlloc(
            sizeof(IPin*) * static_cast<size_t>(total))); // NOLINT(bugprone-sizeof-expression): an array of pointers
        if (taken == nullptr) return E_OUTOFMEMORY;
        for (int i = 0; i < total; ++i) {
            CBasePin* pin = filter->GetPin(i);
            // Missing pins are left out, so held may end up below total and the list contains no
            // null entries for Next to trip over.
            if (pin == nullptr) continue;
            IPin* listed = pin;
            listed->AddRef();
            taken[held++] = listed;
        }
    }
    CAutoLock guard(&enumLock);
    DropPins();
    pins = taken;
    count = held;
    return S_OK;
}

// The caller must hold the other enumerator's enumLock. This object's own lock isn't taken,
// because Clone has not yet handed it to anyone.
HRESULT CEnumPins::CopyFrom(const CEnumPins& other)
{
    if (other.count > 0) {
        pins = static_cast<IPin**>(
            CoTaskMemAlloc(sizeof(IPin*) * other.count)); // NOLINT(bugprone-sizeof-expression): an array of pointers
        if (pins == nullptr) return E_OUTOFMEMORY;
        for (ULONG i = 0; i < other.count; ++i) {
            pins[i] = other.pins[i];
            pins[i]->AddRef();
        }
    }
    // Set only after the array is filled, so a failed allocation never leaves a count without pins
    // behind it.
    count = other.count;
    position = other.position;
    return S_OK;
}

STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched)
{
    if (ppPins == nullptr) return E_POINTER;
    // Without a count the caller could not tell how many pins arrived, so null is accepted only
    // when asking for exactly one.
    if (pcFetched == nullptr && cPins != 1) return E_INVALIDARG;
    CAutoLock guard(&enumLock);
    ULONG fetched = 0;
    while (fetched < cPins && position < count) {
        IPin* pin = pins[position++];
        pin->AddRef();
        ppPins[fetched++] = pin;
    }
    if (pcFetched != nullptr) *pcFetched = fetched;
    // Asking for 5 with 3 left returns those 3 and S_FALSE; asking for 0 returns S_OK.
    return fetched == cPins ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins)
{
    CAutoLock guard(&enumLock);
    // The position never exceeds count, so the subtraction can't wrap, whereas adding a large
    // cPins could. At position 2 of 3, skipping 1 gives S_OK, and skipping 5 moves to the end with
    // S_FALSE.
    if (cPins > count - position) {
        position = count;
        return S_FALSE;
    }
    position += cPins;
    return S_OK;
}

STDMETHODIMP CEnumPins::Reset()
{
    // The pins may have changed since the list was taken.
    return Snapshot();
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum)
{
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = nullptr;
    // The clone copies this enumerator's list and position instead of taking a new snapshot, so
    // both go on over the same pins even if the filter's have changed.
    CEnumPins* copy = NdxNew<CEnumPins>(filter);
    if (copy == nullptr) return E_OUTOFMEMORY;
    IEnumPins* result = copy;
    result->AddRef();
    HRESULT hr;
    {
        // The inner scope ends the lock before a failed copy is released, so its destructor, which
        // releases the filter, runs outside enumLock.
        CAutoLock guard(&enumLock);
        hr = copy->CopyFrom(*this);
    }
    if (FAILED(hr)) {
        result->Release();
        return hr;
    }
    *ppEnum = result;
    return S_OK;
}
