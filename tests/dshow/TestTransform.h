// A small in-place-style transform filter built only on the base classes, for
// the tests: one input "In", one output "Out" that offers exactly the input's
// type, a gain applied to float samples, flushes and segments passed on, and
// seeking answered through an aggregated pass-through bound to the input.
//
// Streaming runs under its own lock, never the filter lock, so a flush or a
// state change on the graph thread is not held up by a delivery.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/InputPin.h"
#include "platform/dshow/OutputPin.h"

class CTestTransform;

class CTestTransformInput final : public CBaseInputPin {
public:
    CTestTransformInput(CTestTransform* owner, CCritSec* lock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    // A new input type no longer fits the output's: ask the graph to reconnect it.
    HRESULT CompleteConnect(IPin* receivePin) override;

    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

private:
    CTestTransform* transform;
};

class CTestTransformOutput final : public CBaseOutputPin {
public:
    CTestTransformOutput(CTestTransform* owner, CCritSec* lock, HRESULT* phr);
    ~CTestTransformOutput() override;

    // IMediaSeeking and IMediaPosition come from the pass-through, made on first request.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Nothing to offer before the input has a type: VFW_E_NOT_CONNECTED.
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int position, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;

private:
    CTestTransform* transform;
    IUnknown* passThru = nullptr; // the pass-through's inner IUnknown, owned
};

class CTestTransform final : public CBaseFilter {
public:
    static ComPtr<CTestTransform> Create(float gain = 1.0f);

    CTestTransform(float gain, HRESULT* phr);
    ~CTestTransform() override;

    int GetPinCount() override { return 2; }
    CBasePin* GetPin(int n) override;
    IPin* Input() { return &input; }
    IPin* Output() { return &output; }
    CTestTransformInput& InputPin() { return input; }
    CTestTransformOutput& OutputPin() { return output; }

private:
    friend class CTestTransformInput;
    friend class CTestTransformOutput;

    CCritSec filterLock;
    CCritSec streamLock;
    float gain;
    CTestTransformInput input;
    CTestTransformOutput output;
};
