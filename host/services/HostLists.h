// The event and message lists a host hands to the instrument with each MIDI
// call, built from vectors. A list can be told to fail its count or one of
// its items, to see how the instrument stops.
#pragma once

#include "platform/com/UnknownImpl.h"
#include "synth/HostInterfaces.h"

#include <atomic>
#include <vector>

// Identifiers of the two lists; the module never asks for them, but a list
// must answer something besides IUnknown.
constexpr IID IID_IHostEventList = MakeGuid("{3B0D7C51-8E2A-4F6B-9C1D-5A7E20F4B613}");
constexpr IID IID_IHostMessageList = MakeGuid("{3B0D7C52-8E2A-4F6B-9C1D-5A7E20F4B613}");

// What a test can make a list do, shared by both lists: fail its count, fail
// one item, or report a count of its own.
class CHostListControls {
public:
    // GetCount answers `result` (and no count) when it is a failure.
    void FailCount(HRESULT result) { countResult = result; }
    // The item at `index` answers `result`, writing nothing, until ClearFailure.
    void FailAt(LONG index, HRESULT result) { failIndex = index; failResult = result; failing = true; }
    void ClearFailure() { failing = false; }
    // The count reported instead of the real one, any value (items past the
    // end then answer E_INVALIDARG).
    void ReportCount(LONG count) { reportedCount = count; reportsOwnCount = true; }
    void ReportRealCount() { reportsOwnCount = false; }

    LONG ReservedCalls() const { return reservedCalls.load(std::memory_order_relaxed); }

protected:
    HRESULT countResult = S_OK;
    LONG failIndex = 0;
    bool failing = false;
    HRESULT failResult = S_OK;
    LONG reportedCount = 0;
    bool reportsOwnCount = false;
    std::atomic<LONG> reservedCalls{0};
};

class CHostEventList final : public CUnknownImpl<CHostEventList, InterfaceEntry<IHostEventList, IID_IHostEventList>>,
                             public CHostListControls {
public:
    // Null when memory is short. Only the first 20 bytes of each event are
    // handed out, as the host's list does.
    static CHostEventList* Create(std::vector<SynthEvent> events);

    STDMETHODIMP Reserved() override;
    STDMETHODIMP GetCount(LONG* count) override;
    STDMETHODIMP GetEvent(LONG index, SynthEvent* out) override;

    LONG GetEventCalls() const { return getEventCalls.load(std::memory_order_relaxed); }

private:
    friend CUnknownImpl;
    explicit CHostEventList(std::vector<SynthEvent> events) : events(std::move(events)) {}
    ~CHostEventList() = default;

    const std::vector<SynthEvent> events;
    std::atomic<LONG> getEventCalls{0};
};

class CHostMessageList final
    : public CUnknownImpl<CHostMessageList, InterfaceEntry<IHostMessageList, IID_IHostMessageList>>,
      public CHostListControls {
public:
    static CHostMessageList* Create(std::vector<ShortMessage> messages);

    STDMETHODIMP Reserved() override;
    STDMETHODIMP GetCount(LONG* count) override;
    STDMETHODIMP GetMessage(LONG index, ShortMessage* out) override;

    LONG GetMessageCalls() const { return getMessageCalls.load(std::memory_order_relaxed); }

private:
    friend CUnknownImpl;
    explicit CHostMessageList(std::vector<ShortMessage> messages) : messages(std::move(messages)) {}
    ~CHostMessageList() = default;

    const std::vector<ShortMessage> messages;
    std::atomic<LONG> getMessageCalls{0};
};
