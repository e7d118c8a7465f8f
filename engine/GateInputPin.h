// CGateInputPin: the filter's one input pin, "Input". It accepts only the
// formats the filter's rules allow, keeps connected outputs in step with
// its type, passes flushes and new segments downstream, and hands buffers
// and end of stream to the block scheduler.
#pragma once

#include "platform/dshow/InputPin.h"

class CGateFilter;

class CGateInputPin final : public CBaseInputPin {
public:
    CGateInputPin(CGateFilter* filter, CCritSec* lock, HRESULT* result);

    // The streaming checks of the base (connected, running or paused, not
    // flushing), then the block scheduler.
    STDMETHODIMP Receive(IMediaSample* sample) override;
    // Straight to the scheduler: the filter also calls it itself while the
    // pin is not connected.
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT SetMediaType(const CMediaType* type) override;
    HRESULT CompleteConnect(IPin* receivePin) override;

private:
    CGateFilter* gateFilter;
    LONG checking = 0; // set while CheckMediaType runs
};
