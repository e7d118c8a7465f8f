// CBaseInputPin: an input pin that takes samples through IMemInputPin.
//
// Receive here only checks that streaming is allowed (connected, not stopped,
// not flushing, no earlier run-time error) and that a format change carried
// by the sample is acceptable; a derived pin calls it first and then does its
// work:
//
//   STDMETHODIMP Receive(IMediaSample* s) override {
//       HRESULT hr = CBaseInputPin::Receive(s);
//       if (hr != S_OK) return hr;
//       ...
//   }
#pragma once

#include "platform/dshow/BasePin.h"

class CBaseInputPin : public CBasePin, public IMemInputPin {
public:
    CBaseInputPin(const WCHAR* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR pinName);
    ~CBaseInputPin() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMemInputPin
    // Our allocator, created (a runtime memory allocator) on first request.
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    // The allocator the upstream pin decided on; it replaces ours.
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    // E_NOTIMPL: no requirements unless a derived pin has some.
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
    // S_OK when the sample may be processed; VFW_E_NOT_CONNECTED, VFW_E_WRONG_STATE
    // (filter stopped), S_FALSE (flushing: drop it), VFW_E_RUNTIME_ERROR, or
    // VFW_E_INVALIDMEDIATYPE for an unacceptable format change.
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    // Receive for each sample until one does not answer S_OK.
    STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override;
    // S_OK when a downstream Receive of this filter may block (or when the
    // filter has no outputs), S_FALSE otherwise.
    STDMETHODIMP ReceiveCanBlock() override;

    // IPin
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    HRESULT BreakConnect() override;
    HRESULT Inactive() override;

    // The streaming checks of Receive, for EndOfStream and the like.
    HRESULT CheckStreaming();
    bool IsReadOnly() const { return readOnly != FALSE; }
    // The allocator in use without a new reference (null before negotiation).
    IMemAllocator* PeekAllocator() const { return allocator; }

protected:
    IMemAllocator* allocator = nullptr; // counted
    BOOL readOnly = FALSE;
    std::atomic<BOOL> runTimeError{FALSE};
};
