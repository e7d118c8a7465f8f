// The output pins: their own reference count, their types (those of the
// input), the allocator size, seeking through the pass-through, and the
// delivery the block scheduler uses.
#include "engine/GateOutputPin.h"

#include "engine/FlagScope.h"
#include "engine/FormatChecks.h"
#include "engine/GateFilter.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/RuntimeObjects.h"

#include <limits>

namespace {

// Identifiers are shared by every filter in the process and never reused.
std::atomic<LONG> nextPinId{1};

} // namespace

LONG CGateOutputPin::NextPinId()
{
    return nextPinId.load();
}

CGateOutputPin::CGateOutputPin(CGateFilter* filter, CCritSec* lock, HRESULT* result, const WCHAR* name)
    : CBaseOutputPin(u"output pin", filter, lock, result, name),
      gateFilter(filter),
      pinId(nextPinId.fetch_add(1)),
      upstream(filter != nullptr ? static_cast<IPin*>(filter->InputPin()) : nullptr)
{}

CGateOutputPin::~CGateOutputPin()
{
    if (IUnknown* inner = passThru) {
        passThru = nullptr;
        inner->Release();
    }
}

void CGateOutputPin::Detach()
{
    attached.store(false);
    upstream.Cut();
    gateFilter = nullptr;
    filter = nullptr;
    lock = &ownLock;
}

STDMETHODIMP CGateOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) {
        CAutoLock guard(lock);
        if (passThru == nullptr) {
            // Aggregated by this pin, bound to the filter's input through
            // the link, which a removal cuts.
            const HRESULT hr = CreatePosPassThru(GetOwner(), FALSE, &upstream, &passThru);
            if (FAILED(hr)) {
                *ppv = nullptr;
                return hr;
            }
        }
        return passThru->QueryInterface(riid, ppv);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CGateOutputPin::NonDelegatingAddRef()
{
    return ULONG(refCount.Increment());
}

STDMETHODIMP_(ULONG) CGateOutputPin::NonDelegatingRelease()
{
    // While the pin is attached its last reference is the filter's own, which
    // only the filter gives back (after Detach): a client's Release too many
    // must not free the pin under the filter. Such a call, like one on a
    // count already at 0, is refused and reported.
    LONG left = 0;
    if (!refCount.Decrement(left, attached.load() ? 1 : 0)) {
        CBaseObject::ReportReleaseUnderflow();
        return ULONG(left);
    }
    if (left > 0) return ULONG(left);
    refCount.Set(1); // a destructor that queries and releases must not delete again
    delete this;
    return 0;
}

const AM_MEDIA_TYPE* CGateOutputPin::InputConnectionType() const
{
    if (gateFilter == nullptr) return nullptr;
    CGateInputPin* input = gateFilter->InputPin();
    return input->IsConnected() ? &input->CurrentMediaType() : nullptr;
}

STDMETHODIMP CGateOutputPin::EnumMediaTypes(IEnumMediaTypes** ppEnum)
{
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = nullptr;
    CAutoLock guard(lock);
    IPin* source = gateFilter != nullptr ? gateFilter->InputPin()->GetConnected() : nullptr;
    if (source == nullptr) return VFW_E_NOT_CONNECTED;
    return source->EnumMediaTypes(ppEnum);
}

HRESULT CGateOutputPin::CheckMediaType(const CMediaType* type)
{
    CAutoLock guard(lock);
    if (checking) return S_OK;
    CFlagScope scope(checking);
    if (gateFilter == nullptr) return VFW_E_NOT_CONNECTED;
    const HRESULT hr = gateFilter->CheckFormat(kFormatOutput, type);
    if (hr != S_OK) return hr;
    const AM_MEDIA_TYPE* input = InputConnectionType();
    if (input == nullptr) return VFW_E_NOT_CONNECTED;
    if (FAILED(gateFilter->CheckFormatPair(input, type))) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CGateOutputPin::SetMediaType(const CMediaType* type)
{
    CAutoLock guard(lock);
    if (InputConnectionType() == nullptr) return VFW_E_NOT_CONNECTED;
    const HRESULT hr = CBaseOutputPin::SetMediaType(type);
    if (FAILED(hr)) return hr;
    return gateFilter->SetFormat(kFormatOutput, type);
}

HRESULT CGateOutputPin::GetMediaType(int position, CMediaType* type)
{
    if (InputConnectionType() == nullptr) return VFW_S_NO_MORE_ITEMS;
    return gateFilter->ProposeOutputFormat(position, type);
}

// The output buffers must hold what an input buffer brings, in the output's
// layout: as large as the input allocator's, twice that for one channel in
// and two out.
HRESULT CGateOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    if (allocator == nullptr || request == nullptr) return E_POINTER;
    if (gateFilter != nullptr) {
        CGateInputPin* input = gateFilter->InputPin();
        ComPtr<IMemAllocator> inputAllocator;
        ALLOCATOR_PROPERTIES upstream{};
        if (input->IsConnected() && SUCCEEDED(input->GetAllocator(inputAllocator.Put())) && inputAllocator &&
            SUCCEEDED(inputAllocator->GetProperties(&upstream)) && upstream.cbBuffer > 0) {
            request->cBuffers = upstream.cBuffers;
            request->cbBuffer = upstream.cbBuffer;
            // An allocator that was never given an alignment reports 0.
            if (upstream.cbAlign > 0) request->cbAlign = upstream.cbAlign;
            request->cbPrefix = upstream.cbPrefix;
        }
        if (gateFilter->GetInputFormat()->nChannels == 1 && gateFilter->GetOutputFormat()->nChannels == 2) {
            if (request->cbBuffer > std::numeric_limits<LONG>::max() / 2) return E_INVALIDARG;
            request->cbBuffer *= 2;
        }
    }
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    *request = actual;
    return hr;
}

HRESULT CGateOutputPin::GetOutputBuffer(IMediaSample** sample)
{
    return GetDeliveryBuffer(sample, nullptr, nullptr, 0);
}

HRESULT CGateOutputPin::DeliverOutputSample(IMediaSample* sample)
{
    return Deliver(sample);
}

HRESULT CGateOutputPin::DeliverOutputEnd()
{
    return DeliverEndOfStream();
}

STDMETHODIMP CGateOutputPin::CUpstreamLink::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPin) {
        *ppv = static_cast<IPin*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP CGateOutputPin::CUpstreamLink::ConnectedTo(IPin** pPin)
{
    if (pPin == nullptr) return E_POINTER;
    *pPin = nullptr;
    IPin* pin = input.load();
    if (pin == nullptr) return VFW_E_NOT_CONNECTED;
    return pin->ConnectedTo(pPin);
}

STDMETHODIMP CGateOutputPin::CUpstreamLink::QueryDirection(PIN_DIRECTION* dir)
{
    if (dir == nullptr) return E_POINTER;
    *dir = PINDIR_INPUT;
    return S_OK;
}
