// The event and message lists a host hands to the instrument with each MIDI
// call, built from vectors. A list can be told to fail its count or one of
// its items, to see how the instrument stops.
#pragma once

#include "platform/com/UnknownImpl.h"
#include "platform/softsynth/HostInterfaces.h"

#include <atomic>
#include <cstddef>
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
    void FailAt(LONG index, HRESULT result)
    {
        failIndex = index;
        failResult = result;
        failing = true;
    }
    void ClearFailure() { failing = false; }
    // The count reported instead of the real one, any value (items past the
    // end then answer E_INVALIDARG).
    void ReportCount(LONG count)
    {
        reportedCount = count;
        reportsOwnCount = true;
    }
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

// A list of Item behind Interface: Reserved, GetCount and the item getter
// that the interface names (Derived's one line, which calls GetItem). The
// getter writes the first `kHandedBytes` bytes of an item, as the host's
// list does.
template <class Derived, class Interface, IID Iid, class Item, size_t kHandedBytes = sizeof(Item)>
class CHostList : public CUnknownImpl<Derived, InterfaceEntry<Interface, Iid>>, public CHostListControls {
public:
    static_assert(kHandedBytes <= sizeof(Item));

    // Null when memory is short.
    static Derived* Create(std::vector<Item> items);

    STDMETHODIMP Reserved() override;
    STDMETHODIMP GetCount(LONG* count) override;

protected:
    explicit CHostList(std::vector<Item> items) : items(std::move(items)) {}
    ~CHostList() = default;

    HRESULT GetItem(LONG index, Item* out);
    // Calls of the item getter, answered or not.
    LONG ItemCalls() const { return itemCalls.load(std::memory_order_relaxed); }

private:
    const std::vector<Item> items;
    std::atomic<LONG> itemCalls{0};
};

// The part of a SynthEvent that a host's event list writes.
constexpr size_t kHostEventBytes = 20;

class CHostEventList final
    : public CHostList<CHostEventList, IHostEventList, IID_IHostEventList, SynthEvent, kHostEventBytes> {
public:
    STDMETHODIMP GetEvent(LONG index, SynthEvent* out) override { return GetItem(index, out); }
    LONG GetEventCalls() const { return ItemCalls(); }

private:
    friend CHostList; // Create makes the lists
    using CHostList::CHostList;
};

class CHostMessageList final
    : public CHostList<CHostMessageList, IHostMessageList, IID_IHostMessageList, ShortMessage> {
public:
    STDMETHODIMP GetMessage(LONG index, ShortMessage* out) override { return GetItem(index, out); }
    LONG GetMessageCalls() const { return ItemCalls(); }

private:
    friend CHostList; // Create makes the lists
    using CHostList::CHostList;
};
