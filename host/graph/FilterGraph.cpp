// The host's filter graph.
#include "host/graph/FilterGraph.h"

#include <cstdint>
#include <new>

namespace {

// Keeps a list of DirectShow filters under unique names, connects and reconnects their pins, and
// starts and stops them from the downstream end up. A reconnect asked for while a connect or
// reconnect is under way is queued, and runs when the outermost of those calls leaves. graphLock
// guards the member list, the queue, the call depth, the reconnect mode and the state; recordLock
// guards the logs of events and reconnects. Filters and pins are called with neither lock held,
// reference counting aside, because they may call back into the graph.
std::u16string NameOf(LPCWSTR name)
{
    std::u16string text;
    // Cut to leave room for the ending zero. FindFilterByName cuts the same way, so an overlong
    // name still finds its filter. Null gives an empty name, which AddFilter replaces.
    if (name != nullptr)
        for (; *name != 0 && text.size() < MAX_FILTER_NAME - 1; ++name) text.push_back(*name);
    return text;
}

std::u16string Generated(LONG number)
{
    std::u16string text = u"Filter ";
    for (char c : std::to_string(number)) text.push_back(static_cast<char16_t>(c));
    return text;
}

// The filter a pin belongs to, with a reference; null when it does not say.
ComPtr<IBaseFilter> OwnerOf(IPin* pin)
{
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) return {};
    // QueryPinInfo hands out pFilter with a reference already added; Attach takes that one over.
    return ComPtr<IBaseFilter>::Attach(info.pFilter);
}

// Every pin of a filter, with references.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter)
{
    // A full list is made before anything is done with it, so callers can disconnect pins while
    // walking it. A filter that cannot enumerate counts as having no pins.
    std::vector<ComPtr<IPin>> pins;
    ComPtr<IEnumPins> list;
    if (FAILED(filter->EnumPins(list.Put())) || !list) return pins;
    for (;;) {
        IPin* pin = nullptr;
        ULONG fetched = 0;
        if (list->Next(1, &pin, &fetched) != S_OK || fetched != 1 || pin == nullptr) break;
        pins.push_back(ComPtr<IPin>::Attach(pin));
    }
    return pins;
}

// Deferred reconnects that set off more of them must still come to an end.
constexpr int kMaxDeferredReconnects = 64;

} // namespace

// Holds callDepth up for the length of a connect or reconnect, and lets it down on any way out of
// the function.
class CFilterGraph::CCallScope {
public:
    explicit CCallScope(CFilterGraph& graph) : graph(graph) { graph.EnterCall(); }
    ~CCallScope() { graph.LeaveCall(); }
    CCallScope(const CCallScope&) = delete;
    CCallScope& operator=(const CCallScope&) = delete;

private:
    CFilterGraph& graph;
};

void CFilterGraph::EnterCall()
{
    CAutoLock guard(&graphLock);
    ++callDepth;
}

// Only the outermost call runs the queue; an inner one, at depth 2, just goes back to 1. The depth
// stays at 1 while the queue runs, so a reconnect that asks for another adds it to the end instead
// of nesting. After 64 of them the rest are recorded as E_ABORT and dropped.
void CFilterGraph::LeaveCall()
{
    for (int done = 0;; ++done) {
        PendingReconnect next;
        {
            CAutoLock guard(&graphLock);
            if (callDepth > 1 || pending.empty() || done >= kMaxDeferredReconnects) {
                if (callDepth == 1 && done >= kMaxDeferredReconnects) {
                    for (PendingReconnect& dropped : pending) SetReconnectResult(dropped.record, E_ABORT);
                    pending.clear();
                }
                --callDepth;
                return;
            }
            // Taken out of the queue first, since ReconnectPin runs without the lock and the queue
            // may grow meanwhile.
            next = std::move(pending.front());
            pending.erase(pending.begin());
        }
        // Still inside the call: what this reconnect asks for waits its turn.
        SetReconnectResult(next.record, ReconnectPin(next.pin.Get(), next.typed ? &next.type : nullptr));
    }
}

ComPtr<CFilterGraph> CFilterGraph::Create()
{
    CFilterGraph* graph = NdxNew<CFilterGraph>();
    return graph != nullptr ? ComPtr<CFilterGraph>(graph) : ComPtr<CFilterGraph>();
}

CFilterGraph::CFilterGraph() : CUnknown(u"filter graph", nullptr) {}

CFilterGraph::~CFilterGraph()
{
    // Filters are told to leave while the graph pointer they hold is still good.
    Clear();
}

STDMETHODIMP CFilterGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IFilterGraph) return GetInterface(static_cast<IFilterGraph*>(this), ppv);
    if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

bool CFilterGraph::Contains(IBaseFilter* filter) const
{
    CAutoLock guard(&graphLock);
    for (const Member& member : members)
        if (member.filter == filter) return true;
    return false;
}

// A pin that does not name its filter counts as outside the graph.
bool CFilterGraph::PinInGraph(IPin* pin) const
{
    ComPtr<IBaseFilter> owner = OwnerOf(pin);
    return owner && Contains(owner.Get());
}

// Lists the filter before telling it to join, so one that calls back during JoinFilterGraph is
// already found, and takes it off again if it refuses. The list holds plain pointers with a
// reference added by hand, which whoever removes the entry must release.
STDMETHODIMP CFilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName)
{
    if (pFilter == nullptr) return E_POINTER;
    std::u16string name;
    try {
        CAutoLock guard(&graphLock);
        for (const Member& member : members)
            if (member.filter == pFilter) return E_INVALIDARG;
        name = NameOf(pName);
        if (name.empty()) {
            // Generated names skip any a caller already chose.
            for (bool taken = true; taken;) {
                // If the next number is 3 and a caller already used "Filter 3", the new filter
                // becomes "Filter 4".
                name = Generated(nextNameNumber++);
                taken = false;
                for (const Member& member : members) taken = taken || member.name == name;
            }
        }
        for (const Member& member : members)
            if (member.name == name) return VFW_E_DUPLICATE_NAME;
        // Before AddRef: if the list cannot grow, no reference is left over.
        members.push_back(Member{pFilter, name});
        pFilter->AddRef();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = pFilter->JoinFilterGraph(this, name.c_str());
    if (FAILED(hr)) {
        CAutoLock guard(&graphLock);
        for (auto it = members.begin(); it != members.end(); ++it) {
            if (it->filter != pFilter) continue;
            members.erase(it);
            break;
        }
        pFilter->Release();
    }
    return hr;
}

// Each pin keeps its own record of the connection, so both ends are told. The first failure ends
// the walk, and pins already done stay disconnected.
HRESULT CFilterGraph::DisconnectFilter(IBaseFilter* filter)
{
    try {
        for (const ComPtr<IPin>& pin : PinsOf(filter)) {
            ComPtr<IPin> peer;
            if (FAILED(pin->ConnectedTo(peer.Put())) || !peer) continue;
            HRESULT hr = pin->Disconnect();
            if (FAILED(hr)) return hr;
            hr = peer->Disconnect();
            if (FAILED(hr)) return hr;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

STDMETHODIMP CFilterGraph::RemoveFilter(IBaseFilter* pFilter)
{
    if (pFilter == nullptr) return E_POINTER;
    if (!Contains(pFilter)) return VFW_E_NOT_FOUND;
    // Comes before the entry is erased, so a filter that will not disconnect stays a member.
    HRESULT hr = DisconnectFilter(pFilter);
    if (FAILED(hr)) return hr;
    {
        CAutoLock guard(&graphLock);
        bool found = false;
        for (auto it = members.begin(); it != members.end(); ++it) {
            if (it->filter != pFilter) continue;
            members.erase(it);
            found = true;
            break;
        }
        // The lock was free during the disconnecting, so another call may have removed the filter.
        // Only the one that erased the entry may release its reference.
        if (!found) return VFW_E_NOT_FOUND;
    }
    // Must come before Release, which may drop the last reference.
    pFilter->JoinFilterGraph(nullptr, nullptr);
    pFilter->Release();
    return S_OK;
}

STDMETHODIMP CFilterGraph::EnumFilters(IEnumFilters** ppEnum)
{
    if (ppEnum != nullptr) *ppEnum = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CFilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter)
{
    if (ppFilter == nullptr) return E_POINTER;
    *ppFilter = nullptr;
    if (pName == nullptr) return E_POINTER;
    try {
        const std::u16string name = NameOf(pName);
        CAutoLock guard(&graphLock);
        for (const Member& member : members) {
            if (member.name != name) continue;
            // The caller gets a reference of its own and has to release it.
            member.filter->AddRef();
            *ppFilter = member.filter;
            return S_OK;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CFilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt)
{
    if (ppinOut == nullptr || ppinIn == nullptr) return E_POINTER;
    if (!PinInGraph(ppinOut) || !PinInGraph(ppinIn)) return VFW_E_NOT_IN_GRAPH;
    // Connect's result is fixed before the scope ends, so the deferred reconnects that run then do
    // not change what is returned; their results are in ReconnectRequests.
    CCallScope call(*this);
    return ppinOut->Connect(ppinIn, pmt);
}

size_t CFilterGraph::RecordReconnect(IPin* pin, HRESULT result, bool deferred)
{
    std::u16string name;
    PIN_INFO info{};
    if (SUCCEEDED(pin->QueryPinInfo(&info))) {
        // Only the pin's name is wanted, but the filter arrives with a reference that has to go
        // back.
        if (info.pFilter != nullptr) info.pFilter->Release();
        try {
            name = NameOf(info.achName);
        } catch (const std::bad_alloc&) {}
    }
    std::lock_guard<std::mutex> guard(recordLock);
    try {
        reconnects.push_back(ReconnectRequest{pin, std::move(name), result, deferred});
    } catch (const std::bad_alloc&) {
        // No valid index, so SetReconnectResult passes over a request that could not be logged.
        return SIZE_MAX;
    }
    return reconnects.size() - 1;
}

void CFilterGraph::SetReconnectResult(size_t index, HRESULT result)
{
    std::lock_guard<std::mutex> guard(recordLock);
    if (index < reconnects.size()) reconnects[index].result = result;
}

// Takes either end of a connection, breaks both ends and connects again from the output. Without a
// type the pins negotiate afresh, and if that fails the former type is tried. A type given by the
// caller has no such fallback: when it is refused, the error is returned and the pins stay apart.
HRESULT CFilterGraph::ReconnectPin(IPin* pin, const AM_MEDIA_TYPE* pmt)
{
    ComPtr<IPin> peer;
    if (FAILED(pin->ConnectedTo(peer.Put())) || !peer) return VFW_E_NOT_CONNECTED;
    PIN_DIRECTION dir;
    HRESULT hr = pin->QueryDirection(&dir);
    if (FAILED(hr)) return hr;
    IPin* output = dir == PINDIR_OUTPUT ? pin : peer.Get();
    IPin* input = dir == PINDIR_OUTPUT ? peer.Get() : pin;

    // The type in force, to fall back on when fresh negotiation finds none.
    CMediaType previous;
    AM_MEDIA_TYPE current{};
    // Has to be read before Disconnect, while there is still a connection to ask about. If it
    // cannot be read, the reconnect goes on without a fallback.
    if (SUCCEEDED(output->ConnectionMediaType(&current))) {
        hr = previous.Set(current);
        // previous has its own copy, so the block the pin allocated is freed whether or not Set
        // worked.
        FreeMediaType(current);
        if (FAILED(hr)) return hr;
    }

    hr = output->Disconnect();
    if (FAILED(hr)) return hr;
    hr = input->Disconnect();
    if (FAILED(hr)) return hr;
    hr = output->Connect(input, pmt);
    if (FAILED(hr) && pmt == nullptr && previous.IsValid()) {
        if (SUCCEEDED(output->Connect(input, &previous))) return S_OK;
    }
    return hr;
}

// Does one of three things: only logs the request, queues it when a call is in progress, or
// reconnects at once. S_OK for a queued request means accepted, not reconnected.
HRESULT CFilterGraph::ReconnectWithType(IPin* pin, const AM_MEDIA_TYPE* pmt)
{
    if (pin == nullptr) return E_POINTER;
    ReconnectMode mode;
    bool defer;
    {
        CAutoLock guard(&graphLock);
        mode = reconnectMode;
        defer = callDepth > 0;
    }
    if (mode == ReconnectMode::RecordOnly) {
        RecordReconnect(pin, S_OK, false);
        return S_OK;
    }
    if (defer) {
        try {
            // The pin is held by reference and the type copied below, because the caller may let
            // go of both before the queue runs.
            PendingReconnect request{ComPtr<IPin>(pin), CMediaType(), pmt != nullptr, 0};
            if (pmt != nullptr) {
                HRESULT hr = request.type.Set(*pmt);
                if (FAILED(hr)) return hr;
            }
            // S_OK is a placeholder here; LeaveCall writes the real result over it through this
            // index.
            request.record = RecordReconnect(pin, S_OK, true);
            CAutoLock guard(&graphLock);
            pending.push_back(std::move(request));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    // Makes reconnects that the pins ask for during this one wait until it is done.
    CCallScope call(*this);
    HRESULT hr = ReconnectPin(pin, pmt);
    RecordReconnect(pin, hr, false);
    return hr;
}

STDMETHODIMP CFilterGraph::Reconnect(IPin* ppin)
{
    return ReconnectWithType(ppin, nullptr);
}

void CFilterGraph::SetReconnectMode(ReconnectMode mode)
{
    CAutoLock guard(&graphLock);
    reconnectMode = mode;
}

// Ends this pin's side only; the peer needs a call of its own, as DisconnectFilter makes.
STDMETHODIMP CFilterGraph::Disconnect(IPin* ppin)
{
    if (ppin == nullptr) return E_POINTER;
    return ppin->Disconnect();
}

STDMETHODIMP CFilterGraph::SetDefaultSyncSource()
{
    return S_OK;
}

STDMETHODIMP CFilterGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2)
{
    // Not graphLock, so a filter's thread can report an event without waiting for work on the
    // graph.
    std::lock_guard<std::mutex> guard(recordLock);
    try {
        events.push_back(Event{EventCode, EventParam1, EventParam2});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Puts each filter after those it feeds. For a source, an effect and a sink added in that order,
// the first pass can place only the sink, the second the effect and the third the source. On
// failure the list comes back empty.
HRESULT CFilterGraph::OrderedFilters(std::vector<ComPtr<IBaseFilter>>& ordered) const
{
    ordered.clear();
    try {
        std::vector<ComPtr<IBaseFilter>> pending;
        {
            CAutoLock guard(&graphLock);
            // A snapshot with references, so the filters can be asked about their pins after the
            // lock is gone.
            for (const Member& member : members) pending.emplace_back(member.filter);
        }
        // Filters fed by each filter (through its connected output pins).
        std::vector<std::vector<IBaseFilter*>> fed(pending.size());
        for (size_t i = 0; i < pending.size(); ++i) {
            for (const ComPtr<IPin>& pin : PinsOf(pending[i].Get())) {
                PIN_DIRECTION dir;
                ComPtr<IPin> peer;
                if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) continue;
                if (FAILED(pin->ConnectedTo(peer.Put())) || !peer) continue;
                ComPtr<IBaseFilter> downstream = OwnerOf(peer.Get());
                // A filter connected to itself is left out, or it would wait for itself. Plain
                // pointers will do, since they are only compared.
                if (downstream && downstream.Get() != pending[i].Get()) fed[i].push_back(downstream.Get());
            }
        }
        std::vector<bool> placed(pending.size(), false);
        auto isPlaced = [&](IBaseFilter* filter) {
            for (size_t j = 0; j < pending.size(); ++j)
                if (pending[j].Get() == filter) return static_cast<bool>(placed[j]);
            return true; // outside the graph: not ours to order
        };
        while (ordered.size() < pending.size()) {
            bool progress = false;
            for (size_t i = 0; i < pending.size(); ++i) {
                if (placed[i]) continue;
                bool ready = true;
                for (IBaseFilter* downstream : fed[i]) ready = ready && isPlaced(downstream);
                if (!ready) continue;
                placed[i] = true;
                ordered.push_back(pending[i]);
                progress = true;
            }
            if (progress) continue;
            // A cycle cannot be ordered; take the rest as they come.
            for (size_t i = 0; i < pending.size(); ++i)
                if (!placed[i]) ordered.push_back(pending[i]);
            break;
        }
    } catch (const std::bad_alloc&) {
        ordered.clear();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Goes on past a filter that fails, so the others still stop, and returns the first error. The
// state becomes stopped either way.
HRESULT CFilterGraph::Stop()
{
    std::vector<ComPtr<IBaseFilter>> ordered;
    HRESULT hr = OrderedFilters(ordered);
    if (FAILED(hr)) return hr;
    for (const ComPtr<IBaseFilter>& filter : ordered) {
        HRESULT filterResult = filter->Stop();
        if (FAILED(filterResult) && SUCCEEDED(hr)) hr = filterResult;
    }
    CAutoLock guard(&graphLock);
    state = State_Stopped;
    return hr;
}

HRESULT CFilterGraph::Pause()
{
    std::vector<ComPtr<IBaseFilter>> ordered;
    HRESULT hr = OrderedFilters(ordered);
    if (FAILED(hr)) return hr;
    for (const ComPtr<IBaseFilter>& filter : ordered) {
        // Downstream filters come first, so each is ready before the one that feeds it starts to
        // send. A failure ends the walk: filters already paused stay so, and the recorded state
        // does not change.
        hr = filter->Pause();
        if (FAILED(hr)) return hr;
    }
    CAutoLock guard(&graphLock);
    state = State_Paused;
    // A filter's S_FALSE, still in transition, counts as success and is not passed on.
    return S_OK;
}

HRESULT CFilterGraph::Run(REFERENCE_TIME start)
{
    std::vector<ComPtr<IBaseFilter>> ordered;
    HRESULT hr = OrderedFilters(ordered);
    if (FAILED(hr)) return hr;
    for (const ComPtr<IBaseFilter>& filter : ordered) {
        hr = filter->Run(start);
        if (FAILED(hr)) return hr;
    }
    CAutoLock guard(&graphLock);
    state = State_Running;
    return S_OK;
}

FILTER_STATE CFilterGraph::State() const
{
    CAutoLock guard(&graphLock);
    return state;
}

// Takes one filter at a time off the list under the lock and deals with it outside. The list's
// reference passes to the local pointer and is released last. A failed disconnect is ignored, so
// that every filter still leaves.
void CFilterGraph::Clear()
{
    Stop();
    for (;;) {
        IBaseFilter* filter = nullptr;
        {
            CAutoLock guard(&graphLock);
            if (members.empty()) break;
            filter = members.back().filter;
            members.pop_back();
        }
        DisconnectFilter(filter);
        filter->JoinFilterGraph(nullptr, nullptr);
        filter->Release();
    }
}

LONG CFilterGraph::FilterCount() const
{
    CAutoLock guard(&graphLock);
    return static_cast<LONG>(members.size());
}

// A copy, so the caller can walk it while filters go on adding events.
std::vector<CFilterGraph::Event> CFilterGraph::Events() const
{
    std::lock_guard<std::mutex> guard(recordLock);
    return events;
}

std::vector<CFilterGraph::Event> CFilterGraph::EventsWithCode(LONG code) const
{
    std::vector<Event> matching;
    std::lock_guard<std::mutex> guard(recordLock);
    for (const Event& event : events)
        if (event.code == code) matching.push_back(event);
    return matching;
}

void CFilterGraph::ClearEvents()
{
    std::lock_guard<std::mutex> guard(recordLock);
    events.clear();
}

// An entry for a deferred reconnect shows S_OK until that reconnect has run or been dropped.
std::vector<CFilterGraph::ReconnectRequest> CFilterGraph::ReconnectRequests() const
{
    std::lock_guard<std::mutex> guard(recordLock);
    return reconnects;
}
