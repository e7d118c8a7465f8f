// CFilterGraph: the host's filter graph. It holds its filters, connects pins,
// reconnects on request (recording every request), records the events
// filters send, and moves all filters between Stopped, Paused and Running,
// downstream filters first.
//
// A Reconnect asked for while the graph is itself connecting (a filter asks
// from inside CompleteConnect) waits until that outermost graph call is
// done, as in a real graph: only then have both ends of the connection in
// progress settled their allocators. Asked for from outside, it happens at once.
//
// Filters reach it only through the pointer JoinFilterGraph gave them (not
// counted); Clear, and the destructor, stop the graph, break every
// connection of its filters and take them out again, so nothing is held in
// a reference cycle afterwards.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/dshow/BaseObject.h"
#include "platform/dshow/Interfaces.h"
#include "platform/dshow/MediaType.h"

#include <mutex>
#include <string>
#include <vector>

class CFilterGraph final : public CUnknown, public IFilterGraph, public IMediaEventSink {
public:
    // What Reconnect does besides recording the request.
    enum class ReconnectMode { Perform, RecordOnly };

    struct Event {
        LONG code;
        LONG_PTR param1;
        LONG_PTR param2;
    };
    struct ReconnectRequest {
        IPin* pin;           // identity only, not counted
        std::u16string name; // the pin's name when asked
        HRESULT result;      // S_OK while a deferred request waits
        bool deferred;       // carried out after the graph call that was running
    };

    // A new graph with one reference, or null when memory is short.
    static ComPtr<CFilterGraph> Create();

    CFilterGraph();
    ~CFilterGraph() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IFilterGraph
    // A null or empty name gets a generated one; a name in use gives
    // VFW_E_DUPLICATE_NAME, a filter already in the graph E_INVALIDARG.
    STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
    // Breaks the filter's connections first (VFW_E_NOT_STOPPED while a pin
    // refuses; the filter then stays); VFW_E_NOT_FOUND when not in the graph.
    STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override;
    STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override;
    STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
    // Both pins must belong to filters of this graph (VFW_E_NOT_IN_GRAPH).
    STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
    // Disconnects both ends of the pin's connection and connects them again,
    // negotiating anew (falling back to the old type). Every request is
    // recorded; a deferred one answers S_OK and records its result later.
    STDMETHODIMP Reconnect(IPin* ppin) override;
    STDMETHODIMP Disconnect(IPin* ppin) override;
    STDMETHODIMP SetDefaultSyncSource() override;

    // IMediaEventSink: every event is recorded.
    STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

    // Reconnect with a given type (null: negotiate), recorded like Reconnect.
    HRESULT ReconnectWithType(IPin* pin, const AM_MEDIA_TYPE* pmt);
    void SetReconnectMode(ReconnectMode mode);

    // State changes over every filter, downstream first. Stop goes on past a
    // failure and returns the first; Pause and Run stop at the first failure.
    HRESULT Stop();
    HRESULT Pause();
    HRESULT Run(REFERENCE_TIME start = 0);
    FILTER_STATE State() const;

    // Stops, disconnects every pin of every filter and removes them all.
    void Clear();

    LONG FilterCount() const;
    std::vector<Event> Events() const;
    // Events with this code only.
    std::vector<Event> EventsWithCode(LONG code) const;
    void ClearEvents();
    std::vector<ReconnectRequest> ReconnectRequests() const;

private:
    struct Member {
        IBaseFilter* filter; // counted
        std::u16string name;
    };

    bool Contains(IBaseFilter* filter) const;
    bool PinInGraph(IPin* pin) const;
    // The filters, downstream ones before those that feed them.
    HRESULT OrderedFilters(std::vector<ComPtr<IBaseFilter>>& ordered) const;
    HRESULT DisconnectFilter(IBaseFilter* filter);
    HRESULT ReconnectPin(IPin* pin, const AM_MEDIA_TYPE* pmt);
    size_t RecordReconnect(IPin* pin, HRESULT result, bool deferred);
    void SetReconnectResult(size_t index, HRESULT result);
    // Brackets a graph call; the outermost one to finish runs what was deferred.
    void EnterCall();
    void LeaveCall();
    class CCallScope;

    struct PendingReconnect {
        ComPtr<IPin> pin;
        CMediaType type; // used when typed, else negotiate
        bool typed = false;
        size_t record = 0;
    };

    mutable CCritSec graphLock; // the member list; never held while calling a filter
    std::vector<Member> members;
    LONG nextNameNumber = 1;
    FILTER_STATE state = State_Stopped;
    ReconnectMode reconnectMode = ReconnectMode::Perform;
    LONG callDepth = 0;
    std::vector<PendingReconnect> pending;

    mutable std::mutex recordLock; // events and reconnect requests
    std::vector<Event> events;
    std::vector<ReconnectRequest> reconnects;
};
