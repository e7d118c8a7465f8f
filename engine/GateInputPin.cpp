// The input pin: its type rules against the connected outputs, the
// reconnection of outputs after a type change, the stream control it passes
// downstream, and the hand-over of buffers to the block scheduler.
#include "engine/GateInputPin.h"

#include "engine/FlagScope.h"
#include "engine/FormatChecks.h"
#include "engine/GateFilter.h"

CGateInputPin::CGateInputPin(CGateFilter* filter, CCritSec* lock, HRESULT* result)
    : CBaseInputPin(u"input pin", filter, lock, result, u"Input"),
      gateFilter(filter)
{}

STDMETHODIMP CGateInputPin::Receive(IMediaSample* sample)
{
    const HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    return gateFilter->Receive(sample);
}

STDMETHODIMP CGateInputPin::EndOfStream()
{
    return gateFilter->EndOfStream();
}

// Stream control goes to every connected output in list order; the first
// refusal ends the walk.
STDMETHODIMP CGateInputPin::BeginFlush()
{
    CAutoLock guard(lock);
    for (POSITION pos = gateFilter->outputPins.GetHeadPosition(); pos != nullptr;) {
        CGateOutputPin* pin = gateFilter->outputPins.GetNext(pos);
        if (!pin->IsConnected()) continue;
        const HRESULT hr = pin->DeliverBeginFlush();
        if (FAILED(hr)) return hr;
    }
    return CBaseInputPin::BeginFlush();
}

STDMETHODIMP CGateInputPin::EndFlush()
{
    CAutoLock guard(lock);
    for (POSITION pos = gateFilter->outputPins.GetHeadPosition(); pos != nullptr;) {
        CGateOutputPin* pin = gateFilter->outputPins.GetNext(pos);
        if (!pin->IsConnected()) continue;
        const HRESULT hr = pin->DeliverEndFlush();
        if (FAILED(hr)) return hr;
    }
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP CGateInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    CAutoLock guard(lock);
    for (POSITION pos = gateFilter->outputPins.GetHeadPosition(); pos != nullptr;) {
        CGateOutputPin* pin = gateFilter->outputPins.GetNext(pos);
        if (!pin->IsConnected()) continue;
        const HRESULT hr = pin->DeliverNewSegment(start, stop, rate);
        if (FAILED(hr)) return hr;
    }
    return CBaseInputPin::NewSegment(start, stop, rate);
}

// A new input type must suit the filter and still pair with every output
// already connected.
HRESULT CGateInputPin::CheckMediaType(const CMediaType* type)
{
    CAutoLock guard(lock);
    if (checking) return S_OK;
    CFlagScope scope(checking);
    const HRESULT hr = gateFilter->CheckFormat(kFormatInput, type);
    if (hr != S_OK) return hr;
    for (POSITION pos = gateFilter->outputPins.GetHeadPosition(); pos != nullptr;) {
        CGateOutputPin* pin = gateFilter->outputPins.GetNext(pos);
        if (!pin->IsConnected()) continue;
        if (FAILED(gateFilter->CheckFormatPair(type, &pin->CurrentMediaType()))) return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;
}

HRESULT CGateInputPin::SetMediaType(const CMediaType* type)
{
    CAutoLock guard(lock);
    const HRESULT hr = CBaseInputPin::SetMediaType(type);
    if (FAILED(hr)) return hr;
    return gateFilter->SetFormat(kFormatInput, type);
}

// Outputs whose type no longer pairs with the input's are handed to the
// graph to be connected again.
HRESULT CGateInputPin::CompleteConnect(IPin*)
{
    CAutoLock guard(lock);
    HRESULT hr = S_OK;
    for (POSITION pos = gateFilter->outputPins.GetHeadPosition(); pos != nullptr;) {
        CGateOutputPin* pin = gateFilter->outputPins.GetNext(pos);
        if (!pin->IsConnected() || SUCCEEDED(gateFilter->CheckFormatPair(&mt, &pin->CurrentMediaType()))) continue;
        IFilterGraph* graph = gateFilter->GetFilterGraph();
        if (graph == nullptr) return VFW_E_NOT_IN_GRAPH;
        hr = graph->Reconnect(pin);
        if (FAILED(hr)) return hr;
    }
    return hr;
}
