// Output pin: allocator negotiation and delivery downstream.
#include "platform/dshow/OutputPin.h"

#include "platform/com/ComPtr.h"
#include "platform/dshow/RuntimeObjects.h"

// Connects an output pin to a downstream input pin and passes samples and stream events to it.
// CheckConnect obtains the peer's IMemInputPin, and CompleteConnect then uses it to agree on an
// allocator. Active commits that allocator before buffers are drawn from it, Inactive decommits
// it, and BreakConnect drops both references. Samples travel through inputPin, while end of
// stream, flushes and new segments go to the connected pin itself.
CBaseOutputPin::CBaseOutputPin(const WCHAR* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                               LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_OUTPUT)
{}

// BreakConnect nulls both pointers, so only references that are still held get released here.
CBaseOutputPin::~CBaseOutputPin()
{
    if (allocator != nullptr) allocator->Release();
    allocator = nullptr;
    if (inputPin != nullptr) inputPin->Release();
    inputPin = nullptr;
}

// Stream events run downstream and are received by input pins, so this call and the two flush
// calls are refused here; the Deliver methods send them to the peer instead.
STDMETHODIMP CBaseOutputPin::EndOfStream()
{
    return E_UNEXPECTED;
}

STDMETHODIMP CBaseOutputPin::BeginFlush()
{
    return E_UNEXPECTED;
}

STDMETHODIMP CBaseOutputPin::EndFlush()
{
    return E_UNEXPECTED;
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pin)
{
    HRESULT hr = CBasePin::CheckConnect(pin);
    if (FAILED(hr)) return hr;
    // An earlier attempt may have left a transport behind; it is released before the new one is
    // requested.
    if (inputPin != nullptr) inputPin->Release();
    inputPin = nullptr;
    void* transport = nullptr;
    hr = pin->QueryInterface(IID_IMemInputPin, &transport);
    if (FAILED(hr)) return hr;
    if (transport == nullptr) return E_NOINTERFACE;
    // The reference from QueryInterface is kept, and lasts until BreakConnect, the next
    // CheckConnect or the destructor.
    inputPin = static_cast<IMemInputPin*>(transport);
    return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*)
{
    if (inputPin == nullptr) return E_UNEXPECTED;
    // DecideAllocator releases an allocator left in the member and stores the agreed one there
    // with its reference.
    return DecideAllocator(inputPin, &allocator);
}

HRESULT CBaseOutputPin::BreakConnect()
{
    if (allocator != nullptr) {
        // Decommit has to come while the reference is still held.
        allocator->Decommit();
        allocator->Release();
        allocator = nullptr;
    }
    if (inputPin != nullptr) inputPin->Release();
    inputPin = nullptr;
    return S_OK;
}

HRESULT CBaseOutputPin::Active()
{
    if (allocator == nullptr) return VFW_E_NO_ALLOCATOR;
    return allocator->Commit();
}

HRESULT CBaseOutputPin::Inactive()
{
    // Unlike Active, having no allocator counts as success, since there is nothing to decommit.
    if (allocator == nullptr) return S_OK;
    return allocator->Decommit();
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** ppAlloc)
{
    if (pin == nullptr || ppAlloc == nullptr) return E_POINTER;
    // The caller's pointer must be null or an owned reference on entry, never uninitialised.
    if (*ppAlloc != nullptr) (*ppAlloc)->Release();
    *ppAlloc = nullptr;

    ALLOCATOR_PROPERTIES required{};
    pin->GetAllocatorRequirements(&required); // E_NOTIMPL leaves it zeroed
    // An alignment of 0 isn't usable, so no preference becomes 1, meaning any address.
    if (required.cbAlign == 0) required.cbAlign = 1;

    // The downstream pin's own allocator first, then one of ours.
    HRESULT hr = S_OK;
    for (int attempt = 0; attempt < 2; ++attempt) {
        ComPtr<IMemAllocator> candidate;
        hr = attempt == 0 ? pin->GetAllocator(candidate.Put()) : InitAllocator(candidate.Put());
        // Success without an object is turned into a failure, so the steps below can rely on a
        // candidate.
        if (SUCCEEDED(hr) && !candidate) hr = E_UNEXPECTED;
        if (FAILED(hr)) continue;
        // Each attempt gets a fresh copy, so changes DecideBufferSize makes for the first
        // allocator don't carry over to the second.
        ALLOCATOR_PROPERTIES request = required;
        hr = DecideBufferSize(candidate.Get(), &request);
        // FALSE tells the input pin that the samples are not read-only.
        if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(candidate.Get(), FALSE);
        if (SUCCEEDED(hr)) {
            *ppAlloc = candidate.Detach();
            return S_OK;
        }
    }
    // Reached when both attempts fail, with the error of the second; if GetAllocator fails and
    // InitAllocator then runs out of memory, the caller sees the memory error. *ppAlloc is still
    // null.
    return hr;
}

// DecideAllocator calls this only after the downstream pin's allocator was unavailable or refused.
HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc)
{
    return CreateMemoryAllocator(ppAlloc);
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                                          DWORD dwFlags)
{
    if (ppSample == nullptr) return E_POINTER;
    *ppSample = nullptr;
    if (!IsConnected()) return VFW_E_NOT_CONNECTED;
    IMemAllocator* source = allocator;
    if (source == nullptr) return VFW_E_NO_ALLOCATOR;
    // Active must have committed the allocator, otherwise it has no buffers to give.
    return source->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample)
{
    if (pSample == nullptr) return E_POINTER;
    IMemInputPin* target = inputPin;
    if (target == nullptr) return VFW_E_NOT_CONNECTED;
    // The input pin's own result is returned unchanged, so the caller can see when it refuses
    // samples.
    return target->Receive(pSample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream()
{
    IPin* peer = connected;
    if (peer == nullptr) return VFW_E_NOT_CONNECTED;
    return peer->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush()
{
    IPin* peer = connected;
    if (peer == nullptr) return VFW_E_NOT_CONNECTED;
    return peer->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush()
{
    IPin* peer = connected;
    if (peer == nullptr) return VFW_E_NOT_CONNECTED;
    return peer->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    IPin* peer = connected;
    if (peer == nullptr) return VFW_E_NOT_CONNECTED;
    return peer->NewSegment(tStart, tStop, dRate);
}
