// The test transform filter.
#include "tests/dshow/TestTransform.h"

#include "host/graph/AudioTypes.h"
#include "platform/dshow/RuntimeObjects.h"

#include <cstring>

// Scales 32-bit float audio by the filter's gain, copying each incoming buffer into one from the
// output's allocator and delivering that within the same call. The input pin drives the streaming,
// while the output pin takes its type and buffer size from the input, so the input has to be
// connected first. The pins are members of the filter and reach each other through it. Receive and
// EndOfStream take its streaming lock; flushes and new segments do not.
CTestTransformInput::CTestTransformInput(CTestTransform* owner, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(u"transform input", owner, lock, phr, u"In"),
      transform(owner)
{}

HRESULT CTestTransformInput::CheckMediaType(const CMediaType* pmt)
{
    if (pmt == nullptr) return E_POINTER;
    const WAVEFORMATEX* format = WaveFormatOf(*pmt);
    if (pmt->majortype != MEDIATYPE_Audio || format == nullptr) return VFW_E_TYPE_NOT_ACCEPTED;
    // Receive treats the data as 4-byte floats, so nothing else may pass. The tag must match
    // exactly, which also turns away float audio described by an extensible format.
    if (format->wFormatTag != WAVE_FORMAT_IEEE_FLOAT || format->wBitsPerSample != 32) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CTestTransformInput::CompleteConnect(IPin*)
{
    CTestTransformOutput& out = transform->output;
    if (!out.IsConnected() || out.CurrentMediaType() == mt) return S_OK;
    IFilterGraph* graph = transform->GetFilterGraph();
    if (graph == nullptr) return VFW_E_NOT_IN_GRAPH;
    // The reconnection's result becomes this connection's result, so an output that cannot follow
    // the new type makes the input's connection fail too.
    return graph->Reconnect(&out);
}

STDMETHODIMP CTestTransformInput::Receive(IMediaSample* pSample)
{
    CAutoLock streaming(&transform->streamLock);
    HRESULT hr = CBaseInputPin::Receive(pSample);
    // Compares with S_OK, not FAILED: a flushing pin answers S_FALSE, and that buffer must not go
    // on downstream.
    if (hr != S_OK) return hr;
    CTestTransformOutput& out = transform->output;
    if (!out.IsConnected()) return S_OK;

    ComPtr<IMediaSample> target;
    hr = out.GetDeliveryBuffer(target.Put(), nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    const LONG length = pSample->GetActualDataLength();
    // Must come before the copy, which writes up to as many bytes as the input holds.
    if (target->GetSize() < length) return VFW_E_BUFFER_OVERFLOW;
    BYTE* from = nullptr;
    BYTE* to = nullptr;
    if (FAILED(pSample->GetPointer(&from)) || FAILED(target->GetPointer(&to))) return E_POINTER;
    for (LONG i = 0; i + 4 <= length; i += 4) {
        float v;
        // Copying the bytes avoids assuming that either buffer is aligned for floats.
        std::memcpy(&v, from + i, 4);
        v *= transform->gain;
        std::memcpy(to + i, &v, 4);
    }
    hr = target->SetActualDataLength(length);
    if (FAILED(hr)) return hr;
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT timed = pSample->GetTime(&start, &stop);
    if (timed == S_OK) target->SetTime(&start, &stop);
    else if (timed == VFW_S_NO_STOP_TIME) target->SetTime(&start, nullptr);
    // These queries answer S_FALSE for no, which is a success code too, so only a comparison with
    // S_OK tells the two apart.
    target->SetDiscontinuity(pSample->IsDiscontinuity() == S_OK);
    target->SetSyncPoint(pSample->IsSyncPoint() == S_OK);
    target->SetPreroll(pSample->IsPreroll() == S_OK);
    return out.Deliver(target.Get());
}

STDMETHODIMP CTestTransformInput::EndOfStream()
{
    // Waits for a Receive in progress, so the end of the stream cannot overtake the last buffer.
    CAutoLock streaming(&transform->streamLock);
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return transform->output.IsConnected() ? transform->output.DeliverEndOfStream() : S_OK;
}

STDMETHODIMP CTestTransformInput::BeginFlush()
{
    // Flushing first, so that a delivery in progress upstream is dropped;
    // then the flush goes on downstream, without the streaming lock.
    HRESULT hr = CBaseInputPin::BeginFlush();
    if (FAILED(hr)) return hr;
    return transform->output.IsConnected() ? transform->output.DeliverBeginFlush() : S_OK;
}

STDMETHODIMP CTestTransformInput::EndFlush()
{
    // The reverse order of BeginFlush: downstream is ready again before this pin lets new buffers
    // in. If downstream fails, this pin stays flushing.
    HRESULT hr = transform->output.IsConnected() ? transform->output.DeliverEndFlush() : S_OK;
    if (FAILED(hr)) return hr;
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP CTestTransformInput::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    HRESULT hr = CBaseInputPin::NewSegment(tStart, tStop, dRate);
    if (FAILED(hr)) return hr;
    return transform->output.IsConnected() ? transform->output.DeliverNewSegment(tStart, tStop, dRate) : S_OK;
}

CTestTransformOutput::CTestTransformOutput(CTestTransform* owner, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(u"transform output", owner, lock, phr, u"Out"),
      transform(owner)
{}

CTestTransformOutput::~CTestTransformOutput()
{
    if (passThru != nullptr) passThru->Release();
    passThru = nullptr;
}

STDMETHODIMP CTestTransformOutput::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
        CAutoLock guard(lock);
        if (passThru == nullptr) {
            // The pass-through is aggregated with the pin's owner as its outer object. What is
            // kept is its inner IUnknown, a reference of its own that the destructor gives back.
            HRESULT hr = CreatePosPassThru(GetOwner(), FALSE, &transform->input, &passThru);
            if (FAILED(hr)) {
                *ppv = nullptr;
                return hr;
            }
        }
        return passThru->QueryInterface(riid, ppv);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CTestTransformOutput::EnumMediaTypes(IEnumMediaTypes** ppEnum)
{
    if (ppEnum == nullptr) return E_POINTER;
    if (!transform->input.IsConnected()) {
        *ppEnum = nullptr;
        return VFW_E_NOT_CONNECTED;
    }
    return CBaseOutputPin::EnumMediaTypes(ppEnum);
}

HRESULT CTestTransformOutput::CheckMediaType(const CMediaType* pmt)
{
    if (pmt == nullptr) return E_POINTER;
    CTestTransformInput& in = transform->input;
    if (!in.IsConnected()) return VFW_E_NOT_CONNECTED;
    // The gain changes values, not the format, so only the input's exact type will do.
    // CompleteConnect on the input relies on the same equality.
    return *pmt == in.CurrentMediaType() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTestTransformOutput::GetMediaType(int position, CMediaType* pmt)
{
    if (pmt == nullptr) return E_POINTER;
    if (position < 0) return E_INVALIDARG;
    CTestTransformInput& in = transform->input;
    // There is one type, at position 0. The answer for the end is a success code, so callers must
    // not test it with FAILED.
    if (!in.IsConnected() || position > 0) return VFW_S_NO_MORE_ITEMS;
    return pmt->Set(in.CurrentMediaType());
}

HRESULT CTestTransformOutput::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request)
{
    if (alloc == nullptr || request == nullptr) return E_POINTER;
    // As large as what arrives: the input allocator's buffers.
    IMemAllocator* upstream = transform->input.PeekAllocator();
    ALLOCATOR_PROPERTIES in{};
    if (upstream != nullptr && SUCCEEDED(upstream->GetProperties(&in))) {
        // Only ever raises the request: 1000 against an upstream 2048 becomes 2048, while 4096
        // stays. Smaller buffers would make Receive fail with VFW_E_BUFFER_OVERFLOW.
        if (request->cbBuffer < in.cbBuffer) request->cbBuffer = in.cbBuffer;
    }
    if (request->cbBuffer <= 0) request->cbBuffer = 4096;
    if (request->cBuffers <= 0) request->cBuffers = 1;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = alloc->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    *request = actual;
    return S_OK;
}

ComPtr<CTestTransform> CTestTransform::Create(float gain)
{
    HRESULT hr = S_OK;
    CTestTransform* filter = NdxNew<CTestTransform>(gain, &hr);
    if (filter == nullptr) return {};
    // Held before hr is checked, so that a filter whose constructor reported a failure is released
    // on the way out.
    ComPtr<CTestTransform> held(filter);
    if (FAILED(hr)) return {};
    return held;
}

// Both pins report through the same phr, so a failure in either reaches Create.
CTestTransform::CTestTransform(float gain, HRESULT* phr)
    : CBaseFilter(u"test transform", nullptr, &filterLock, GUID_NULL),
      gain(gain),
      input(this, &filterLock, phr),
      output(this, &filterLock, phr)
{}

CTestTransform::~CTestTransform() = default;

CBasePin* CTestTransform::GetPin(int n)
{
    if (n == 0) return &input;
    if (n == 1) return &output;
    return nullptr;
}
