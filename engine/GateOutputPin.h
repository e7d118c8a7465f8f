// CGateOutputPin: one of the filter's output pins. It offers the input's
// audio format downstream, sizes the downstream allocator from the input's,
// answers seeking by passing it upstream, and is what the block scheduler
// delivers through.
//
// Unlike a plain DirectShow pin it counts its own references: the filter
// holds one from creation to removal, and a pin that a host still holds
// after removal lives on, detached from the filter (not connected, no
// types, seeking answers "not connected").
#pragma once

#include "engine/BlockScheduler.h"
#include "platform/dshow/OutputPin.h"

#include <atomic>

class CGateFilter;

class CGateOutputPin final : public CBaseOutputPin, public CBlockOutput {
public:
    // `name` is cut to what PIN_INFO can hold (127 UTF-16 units).
    CGateOutputPin(CGateFilter* filter, CCritSec* lock, HRESULT* result, const WCHAR* name);
    ~CGateOutputPin() override;

    // IMediaPosition and IMediaSeeking through the seeking pass-through,
    // made on first request; everything else is the base pin's.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // The pin's own count, interlocked; the Release that reaches 0 deletes it.
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // Offers exactly what the pin upstream of the input offers.
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

    // CBlockOutput
    bool IsOutputConnected() override { return IsConnected(); }
    HRESULT GetOutputBuffer(IMediaSample** sample) override;
    HRESULT DeliverOutputSample(IMediaSample* sample) override;
    HRESULT DeliverOutputEnd() override;
    LONG OutputPinId() override { return pinId; }

    LONG PinId() const { return pinId; }
    // Called by the filter as it drops its reference at removal: from now
    // on the pin uses a lock of its own and reaches nothing of the filter.
    void Detach();
    // The identifier the next pin made in this process will take.
    static LONG NextPinId();

private:
    // The pin the seeking pass-through asks for the upstream connection: it
    // answers ConnectedTo for the filter's input pin while the pin is
    // attached, and "not connected" once it is detached, so the
    // pass-through never reaches a filter that is gone.
    class CUpstreamLink final : public IPin {
    public:
        explicit CUpstreamLink(IPin* input) : input(input) {}
        void Cut() { input.store(nullptr); }

        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
        // Lives inside the pin; the pass-through does not count it.
        STDMETHODIMP_(ULONG) AddRef() override { return 1; }
        STDMETHODIMP_(ULONG) Release() override { return 1; }
        STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
        STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
        STDMETHODIMP Disconnect() override { return E_NOTIMPL; }
        STDMETHODIMP ConnectedTo(IPin** pPin) override;
        STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
        STDMETHODIMP QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
        STDMETHODIMP QueryDirection(PIN_DIRECTION* dir) override;
        STDMETHODIMP QueryId(LPWSTR*) override { return E_NOTIMPL; }
        STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
        STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
        STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
        STDMETHODIMP EndOfStream() override { return E_NOTIMPL; }
        STDMETHODIMP BeginFlush() override { return E_NOTIMPL; }
        STDMETHODIMP EndFlush() override { return E_NOTIMPL; }
        STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_NOTIMPL; }

    private:
        std::atomic<IPin*> input;
    };

    // The input pin's connection type, or null while the input is not
    // connected (or the pin is detached). Called under the pin's lock.
    const AM_MEDIA_TYPE* InputConnectionType() const;

    CGateFilter* gateFilter; // null once detached
    LONG checking = 0;       // set while CheckMediaType runs
    const LONG pinId;
    IUnknown* passThru = nullptr; // the pass-through's inner IUnknown, owned
    // Until Detach: one reference of CUnknown's count is the filter's.
    std::atomic<bool> attached{true};
    CUpstreamLink upstream;
    CCritSec ownLock; // the pin's lock once detached
};
