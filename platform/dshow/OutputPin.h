// CBaseOutputPin: an output pin that delivers samples to a downstream
// IMemInputPin, with allocator negotiation at connection time.
//
// Hooks for derived pins:
//   HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES* request)  (required)
//       request holds the downstream requirements (cbAlign at least 1); set
//       the properties on the allocator and check what it granted.
//   HRESULT DecideAllocator(IMemInputPin*, IMemAllocator**)
//       default: the downstream's allocator, else a new runtime allocator
//   HRESULT InitAllocator(IMemAllocator**)   default: a new runtime allocator
//
// Delivery (no base-class lock is held, so the downstream side is free to
// take its own): GetDeliveryBuffer, Deliver, DeliverEndOfStream,
// DeliverBeginFlush, DeliverEndFlush, DeliverNewSegment.
#pragma once

#include "platform/dshow/BasePin.h"

class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(const WCHAR* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName);
    ~CBaseOutputPin() override;

    // An output pin receives no stream control from downstream: E_UNEXPECTED.
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    // Commit and decommit the allocator with the filter's state.
    HRESULT Active() override;
    HRESULT Inactive() override;

    virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** ppAlloc);
    virtual HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) = 0;
    virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);

    // A sample from the agreed allocator (may wait for one to come back).
    virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                                      DWORD dwFlags);
    // Hands the sample to the downstream Receive; the caller keeps its reference.
    virtual HRESULT Deliver(IMediaSample* pSample);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    // Without a new reference; null while unconnected.
    IMemAllocator* PeekAllocator() const { return allocator; }
    IMemInputPin* PeekInputPin() const { return inputPin; }

protected:
    IMemAllocator* allocator = nullptr; // counted
    IMemInputPin* inputPin = nullptr;   // counted: the peer's transport
};
