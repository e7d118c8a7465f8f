// The filter's output-pin operations: creation with the generated or given
// name, removal, lookup, and the announcements of every change in the pin
// count to the host and the graph.
#include "engine/GateFilter.h"

#include "platform/com/ComPtr.h"
#include "platform/com/TaskMem.h"
#include "platform/win32/CodePage.h"
#include "platform/win32/Format.h"

#include <algorithm>
#include <cstring>

HRESULT CGateFilter::AnnounceBefore(LONG n)
{
    if (!connected) return S_OK;
    // A connected host must hear of every pin-count change; one that cannot
    // be told gets no change.
    if (notify == nullptr) return E_FAIL;
    ComPtr<IHostNotify> sink(notify);
    const HRESULT hr = sink->Notify(kNotifyBeforePinCount, BaseFilter(), n);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CGateFilter::AnnounceAfter(LONG n)
{
    if (connected && notify == nullptr) return E_FAIL;
    NotifyEvent(EC_GRAPH_CHANGED, 0, 0); // only when the graph has an event sink
    if (!connected) return S_OK;
    ComPtr<IHostNotify> sink(notify);
    const HRESULT hr = sink->Notify(kNotifyAfterPinCount, BaseFilter(), n);
    return FAILED(hr) ? hr : S_OK;
}

void CGateFilter::DropPin(POSITION at)
{
    CGateOutputPin* pin = outputPins.Remove(at);
    if (pin == nullptr) return;
    pin->Detach();
    pin->NonDelegatingRelease();
}

HRESULT CGateFilter::AddOutputPin(const char* name, LONG* identifier)
{
    CAutoLock guard(FilterLock());
    HRESULT hr = AnnounceBefore(outputPinCount + 1);
    if (FAILED(hr)) return hr;

    char generated[WSPRINTF_LIMIT];
    if (name == nullptr) {
        wsprintfA(generated, "Output %d", outputPinCount + 1);
        name = generated;
    }
    // One UTF-16 unit per byte in the ANSI code page, so cutting the text
    // cuts the name to what PIN_INFO holds.
    WCHAR wide[MAX_PIN_NAME] = {};
    const size_t length = std::min(std::strlen(name), size_t(MAX_PIN_NAME - 1));
    if (length > 0) MultiByteToWideChar(CP_ACP, 0, name, int(length), wide, MAX_PIN_NAME - 1);

    hr = S_OK;
    CGateOutputPin* pin = NdxNew<CGateOutputPin>(this, FilterLock(), &hr, wide);
    if (pin == nullptr) return E_OUTOFMEMORY;
    pin->NonDelegatingAddRef(); // the filter's reference
    if (FAILED(hr)) {
        pin->Detach();
        pin->NonDelegatingRelease();
        return hr;
    }
    if (outputPins.AddTail(pin) == nullptr) {
        pin->Detach();
        pin->NonDelegatingRelease();
        return E_OUTOFMEMORY;
    }
    if (identifier != nullptr) *identifier = pin->PinId();
    ++outputPinCount;
    AnnounceAfter(outputPinCount);
    return S_OK;
}

HRESULT CGateFilter::RemoveOutputPin(LONG identifier)
{
    CAutoLock guard(FilterLock());
    POSITION at = nullptr;
    for (POSITION pos = outputPins.GetHeadPosition(); pos != nullptr;) {
        POSITION here = pos;
        if (outputPins.GetNext(pos)->PinId() == identifier) {
            at = here;
            break;
        }
    }
    if (at == nullptr) return E_FAIL;
    HRESULT hr = AnnounceBefore(outputPinCount - 1);
    if (FAILED(hr)) return hr;
    // A connected pin is never removed.
    if (outputPins.Get(at)->IsConnected()) return E_UNEXPECTED;
    DropPin(at);
    --outputPinCount;
    return AnnounceAfter(outputPinCount);
}

HRESULT CGateFilter::RemoveAllOutputPins()
{
    CAutoLock guard(FilterLock());
    const HRESULT hr = AnnounceBefore(0);
    if (FAILED(hr)) return hr;
    while (outputPins.GetCount() > 0) {
        POSITION head = outputPins.GetHeadPosition();
        if (outputPins.Get(head)->IsConnected()) {
            // This pin and the ones after it stay.
            outputPinCount = outputPins.GetCount();
            return E_UNEXPECTED;
        }
        DropPin(head);
    }
    outputPinCount = 0;
    AnnounceAfter(0);
    return S_OK;
}

CGateOutputPin* CGateFilter::FindOutputPin(LONG identifier)
{
    CAutoLock guard(FilterLock());
    for (POSITION pos = outputPins.GetHeadPosition(); pos != nullptr;) {
        CGateOutputPin* pin = outputPins.GetNext(pos);
        if (pin->PinId() == identifier) return pin;
    }
    return nullptr;
}

LONG CGateFilter::GetOutputPinCount()
{
    CAutoLock guard(FilterLock());
    return outputPinCount;
}

// An index of 0 or less names the first pin.
LONG CGateFilter::GetOutputPinId(LONG index)
{
    CAutoLock guard(FilterLock());
    POSITION pos = outputPins.GetHeadPosition();
    for (LONG i = 0; i < index && pos != nullptr; ++i) outputPins.GetNext(pos);
    CGateOutputPin* pin = outputPins.Get(pos);
    return pin != nullptr ? pin->PinId() : -1;
}
