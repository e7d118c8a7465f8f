// Input pin: allocator hand-over and the streaming checks.
#include "platform/dshow/InputPin.h"

#include "platform/com/ComPtr.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/RuntimeObjects.h"

CBaseInputPin::CBaseInputPin(const WCHAR* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr,
                             LPCWSTR pinName)
    : CBasePin(objectName, filter, lock, phr, pinName, PINDIR_INPUT)
{}

CBaseInputPin::~CBaseInputPin()
{
    // Drops the pin's own reference, from creation in GetAllocator or from NotifyAllocator.
    if (allocator != nullptr) allocator->Release();
    allocator = nullptr;
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    // The cast picks the IMemInputPin part of the object, whose method table differs from that of
    // the IPin part.
    if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator)
{
    if (ppAllocator == nullptr) return E_POINTER;
    CAutoLock guard(lock);
    *ppAllocator = nullptr;
    // Created once and kept, so repeated calls hand out the same allocator until NotifyAllocator
    // replaces it or BreakConnect drops it.
    if (allocator == nullptr) {
        HRESULT hr = CreateMemoryAllocator(&allocator);
        if (FAILED(hr)) return hr;
        if (allocator == nullptr) return E_UNEXPECTED;
    }
    // This reference is the caller's; the one from creation stays with the pin.
    allocator->AddRef();
    *ppAllocator = allocator;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly)
{
    if (pAllocator == nullptr) return E_POINTER;
    CAutoLock guard(lock);
    // AddRef goes before Release: if the same allocator comes in again and the pin holds its last
    // reference, the other order would destroy it.
    pAllocator->AddRef();
    if (allocator != nullptr) allocator->Release();
    allocator = pAllocator;
    readOnly = bReadOnly;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*)
{
    return E_NOTIMPL;
}

HRESULT CBaseInputPin::CheckStreaming()
{
    // The order decides the answer when several conditions hold: a flushing pin with an earlier
    // run-time error gives S_FALSE, not VFW_E_RUNTIME_ERROR.
    if (!IsConnected()) return VFW_E_NOT_CONNECTED;
    if (IsStopped()) return VFW_E_WRONG_STATE;
    if (IsFlushing()) return S_FALSE;
    if (runTimeError.load(std::memory_order_relaxed)) return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::Receive(IMediaSample* pSample)
{
    if (pSample == nullptr) return E_POINTER;
    HRESULT hr = CheckStreaming();
    // S_FALSE is a success code, so a FAILED test would let samples through during a flush.
    if (hr != S_OK) return hr;

    // A sample may carry a new format; the stream cannot go on with one we
    // would not have accepted at connection time.
    AM_MEDIA_TYPE* changed = nullptr;
    if (pSample->GetMediaType(&changed) == S_OK && changed != nullptr) {
        CMediaType type;
        hr = type.Set(*changed);
        // The sample allocated this type for us. With the copy made, it is freed ahead of the
        // returns below.
        DeleteMediaType(changed);
        if (FAILED(hr)) return hr;
        if (CheckMediaType(&type) != S_OK) {
            // From here CheckStreaming refuses further samples, until EndFlush or Inactive clears
            // the flag.
            runTimeError.store(TRUE, std::memory_order_relaxed);
            if (CBaseFilter* owner = filter.load()) owner->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
            return VFW_E_INVALIDMEDIATYPE;
        }
    }
    return S_OK;
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed)
{
    if (nSamplesProcessed == nullptr) return E_POINTER;
    *nSamplesProcessed = 0;
    if (nSamples < 0) return E_INVALIDARG;
    if (nSamples > 0 && pSamples == nullptr) return E_POINTER;
    HRESULT hr = S_OK;
    // The result doubles as the index: if the third of five samples is refused, it stays at 2 and
    // the refusal is returned. No samples at all give S_OK.
    while (*nSamplesProcessed < nSamples) {
        hr = Receive(pSamples[*nSamplesProcessed]);
        if (hr != S_OK) break;
        ++*nSamplesProcessed;
    }
    return hr;
}

STDMETHODIMP CBaseInputPin::ReceiveCanBlock()
{
    CBaseFilter* owner = filter.load();
    // With no filter to ask, the answer is the cautious one: may block.
    if (owner == nullptr) return S_OK;
    const int pins = owner->GetPinCount();
    int outputs = 0;
    for (int i = 0; i < pins; ++i) {
        CBasePin* pin = owner->GetPin(i);
        if (pin == nullptr || pin->Direction() != PINDIR_OUTPUT) continue;
        ++outputs;
        ComPtr<IPin> peer;
        // An unconnected output cannot block but has been counted, so a filter with only such
        // outputs answers S_FALSE.
        if (FAILED(pin->ConnectedTo(peer.Put())) || !peer) continue;
        ComPtr<IMemInputPin> transport;
        // A transport we do not know might block.
        if (FAILED(peer.As(IID_IMemInputPin, transport))) return S_OK;
        if (transport->ReceiveCanBlock() != S_FALSE) return S_OK;
    }
    return outputs == 0 ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseInputPin::BeginFlush()
{
    return CBasePin::BeginFlush();
}

STDMETHODIMP CBaseInputPin::EndFlush()
{
    CAutoLock guard(lock);
    // Cleared before the base class ends the flush, so that the first new sample is not refused
    // for an error in the old data.
    runTimeError.store(FALSE, std::memory_order_relaxed);
    return CBasePin::EndFlush();
}

HRESULT CBaseInputPin::BreakConnect()
{
    if (allocator != nullptr) {
        // Others may still hold the allocator, so releasing it is not enough: Decommit makes
        // threads waiting for a buffer give up.
        allocator->Decommit();
        allocator->Release();
        allocator = nullptr;
    }
    readOnly = FALSE;
    return S_OK;
}

HRESULT CBaseInputPin::Inactive()
{
    runTimeError.store(FALSE, std::memory_order_relaxed);
    // Stopping also ends a flush whose EndFlush has not come, so the next run starts with both
    // flags clear.
    flushing.store(FALSE, std::memory_order_relaxed);
    if (allocator == nullptr) return S_OK;
    // The allocator is kept for the next run, unlike in BreakConnect.
    return allocator->Decommit();
}
