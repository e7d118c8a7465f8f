// CBasePin: the connection protocol shared by input and output pins, media
// type storage, flushing and new-segment state. CEnumMediaTypes lists a pin's
// types through its GetMediaType hook.
//
// A pin lives inside its filter: its AddRef and Release go to the filter, and
// it uses the filter's lock (passed in at construction) as its own.
//
// Hooks for derived pins (called with the pin's lock held during connection):
//   HRESULT CheckMediaType(const CMediaType*)      S_OK to accept (required)
//   HRESULT GetMediaType(int position, CMediaType*) S_OK, VFW_S_NO_MORE_ITEMS past the end
//   HRESULT SetMediaType(const CMediaType*)        store the agreed type (call the base)
//   HRESULT CheckConnect(IPin*)                    vet the peer before any type is tried
//   HRESULT CompleteConnect(IPin*)                 both ends agreed; may still fail
//   HRESULT BreakConnect()                         undo what Check/CompleteConnect did
//   HRESULT Active() / Inactive() / Run(start)     filter state changes (connected pins only)
#pragma once

#include "platform/dshow/BaseObject.h"
#include "platform/dshow/Interfaces.h"
#include "platform/dshow/MediaType.h"

#include <atomic>

class CBaseFilter;

// The stop time of a segment that has none.
constexpr REFERENCE_TIME MAX_TIME = 0x7FFFFFFFFFFFFFFFLL;

class CBasePin : public CUnknown, public IPin, public IQualityControl {
public:
    CBasePin(const WCHAR* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName,
             PIN_DIRECTION dir);
    ~CBasePin() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // IPin
    STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pPin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
    STDMETHODIMP QueryId(LPWSTR* Id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // IQualityControl: forwarded to the sink set with SetSink (not counted),
    // else E_NOTIMPL.
    STDMETHODIMP Notify(IBaseFilter* pSelf, Quality q) override;
    STDMETHODIMP SetSink(IQualityControl* piqc) override;

    // Connection hooks.
    virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
    virtual HRESULT SetMediaType(const CMediaType* pmt);
    virtual HRESULT GetMediaType(int position, CMediaType* pmt);
    virtual HRESULT CheckConnect(IPin* pin);
    virtual HRESULT CompleteConnect(IPin* receivePin);
    virtual HRESULT BreakConnect();

    // State hooks, called by the filter for connected pins.
    virtual HRESULT Active();
    virtual HRESULT Inactive();
    virtual HRESULT Run(REFERENCE_TIME start);

    bool IsConnected() const { return connected != nullptr; }
    // The peer without a new reference (null when unconnected).
    IPin* GetConnected() const { return connected; }
    const CMediaType& CurrentMediaType() const { return mt; }
    bool IsStopped() const;
    bool IsFlushing() const { return flushing.load(std::memory_order_relaxed) != FALSE; }
    REFERENCE_TIME CurrentStartTime() const;
    REFERENCE_TIME CurrentStopTime() const;
    double CurrentRate() const;
    const WCHAR* Name() const { return name; }
    PIN_DIRECTION Direction() const { return dir; }
    CBaseFilter* Filter() const { return filter; }
    CCritSec* Lock() const { return lock; }

protected:
    // Connect's negotiation: the given type when complete, else the
    // receiver's types and then ours that fit the (partial) given type.
    HRESULT AgreeMediaType(IPin* receivePin, const CMediaType* pmt);
    HRESULT TryMediaTypes(IPin* receivePin, const CMediaType* pmt, IEnumMediaTypes* types);
    HRESULT AttemptConnection(IPin* receivePin, const CMediaType* pmt);
    // Breaks the connection (BreakConnect, drop the peer); S_FALSE when there
    // was none.
    HRESULT DisconnectInternal();

    // Atomic because a pin that a derived class detaches from its filter
    // (filter null, a lock of its own) may at that moment be answering a
    // client on another thread.
    std::atomic<CBaseFilter*> filter;
    std::atomic<CCritSec*> lock;
    WCHAR name[MAX_PIN_NAME] = {};
    PIN_DIRECTION dir;
    IPin* connected = nullptr; // counted
    CMediaType mt;             // the connection's type
    REFERENCE_TIME tStart = 0;
    REFERENCE_TIME tStop = MAX_TIME;
    double rate = 1.0;
    std::atomic<BOOL> flushing{FALSE};
    std::atomic<IQualityControl*> qualitySink{nullptr}; // not counted: it is the graph's or a peer's

private:
    void ResetConnection();
};

// Lists a pin's media types by position through GetMediaType; holds a
// reference on the pin (and so on its filter).
class CEnumMediaTypes final : public CUnknown, public IEnumMediaTypes {
public:
    CEnumMediaTypes(CBasePin* pin, ULONG position);
    ~CEnumMediaTypes() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
    STDMETHODIMP Skip(ULONG cMediaTypes) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

private:
    CBasePin* pin;
    CCritSec enumLock;
    ULONG position;
};

// Copies a pin name of at most MAX_PIN_NAME - 1 characters (longer names are
// cut) into a terminated buffer.
void CopyPinName(WCHAR* target, size_t capacity, const WCHAR* source);
