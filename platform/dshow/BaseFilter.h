// CBaseFilter: IBaseFilter (with IMediaFilter and IPersist) and IAMovieSetup
// over a set of pins the derived filter owns.
//
// Deriving a filter:
//
//   class CMyFilter : public CBaseFilter {
//   public:
//       CMyFilter(IUnknown* outer, HRESULT* phr)
//           : CBaseFilter(u"my filter", outer, &filterLock, CLSID_MyFilter),
//             input(this, &filterLock, phr), output(this, &filterLock, phr) {}
//       int GetPinCount() override { return 2; }
//       CBasePin* GetPin(int n) override { ... null outside 0..count-1 ... }
//   private:
//       CCritSec filterLock; // the base and the pins only keep its address
//       CMyInputPin input;
//       CMyOutputPin output;
//   };
//
// The lock is the filter's lock; pins are given the same one. Stop, Pause and
// Run take it and tell the connected pins (Inactive / Active / Run); Run from
// Stopped pauses first through the virtual Pause, so an override of Pause
// runs then too. A Pause that fails on one pin makes the pins already started
// inactive again and leaves the filter stopped. The graph is held without a
// reference (the graph holds the filter); GetFilterGraph and NotifyEvent
// reach it.
//
// A filter that adds interfaces of its own (IPersistStream through
// CPersistStream, say) puts DECLARE_IUNKNOWN in its own class and, for
// IPersist's GetClassID that both bases declare, one GetClassID override.
#pragma once

#include "platform/dshow/BasePin.h"
#include "platform/dshow/Setup.h"

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
public:
    CBaseFilter(const WCHAR* name, IUnknown* outer, CCritSec* lock, REFCLSID clsid);
    CBaseFilter(const WCHAR* name, IUnknown* outer, CCritSec* lock, REFCLSID clsid, HRESULT* phr);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    // IBaseFilter, IMediaFilter and IPersist give IBaseFilter; IAMovieSetup; IUnknown.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPersist
    STDMETHODIMP GetClassID(CLSID* pClsID) override;

    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;

    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
    STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;

    // IAMovieSetup: no setup data is supplied this way; both answer S_FALSE.
    STDMETHODIMP Register() override;
    STDMETHODIMP Unregister() override;

    // The pins, by index; a null pin outside 0..GetPinCount()-1.
    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;

    // Without new references; null when not in a graph (or the graph has no sink).
    IFilterGraph* GetFilterGraph() const { return graph.load(std::memory_order_acquire); }
    IMediaEventSink* GetEventSink() const { return sink.load(std::memory_order_acquire); }
    // Sends an event to the graph's sink; E_NOTIMPL when there is none.
    HRESULT NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);

    CCritSec* GetLock() const { return lock; }
    FILTER_STATE CurrentState() const { return state.load(std::memory_order_relaxed); }
    bool IsStopped() const { return CurrentState() == State_Stopped; }
    bool IsActive() const { return CurrentState() != State_Stopped; }
    REFERENCE_TIME StreamStartTime() const { return tStart; }
    // The name the graph gave the filter (empty outside a graph).
    const WCHAR* FilterName() const { return filterName; }

protected:
    CCritSec* lock;
    std::atomic<FILTER_STATE> state{State_Stopped};
    REFERENCE_TIME tStart = 0;
    IReferenceClock* clock = nullptr; // counted
    CLSID clsid;
    // Not counted: the graph owns the filter. Atomic, since the streaming
    // thread sends events while the graph thread may be leaving.
    std::atomic<IFilterGraph*> graph{nullptr};
    std::atomic<IMediaEventSink*> sink{nullptr};
    WCHAR filterName[MAX_FILTER_NAME] = {};
};

// Lists the filter's pins as they were when the enumerator was made (or last
// Reset); holds the filter and every listed pin.
class CEnumPins final : public CUnknown, public IEnumPins {
public:
    explicit CEnumPins(CBaseFilter* filter);
    ~CEnumPins() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Takes the list; E_OUTOFMEMORY when it cannot be held.
    HRESULT Snapshot();

    STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
    STDMETHODIMP Skip(ULONG cPins) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins** ppEnum) override;

private:
    HRESULT CopyFrom(const CEnumPins& other);
    void DropPins();

    CBaseFilter* filter;
    CCritSec enumLock;
    IPin** pins = nullptr; // counted, task allocator
    ULONG count = 0;
    ULONG position = 0;
};
