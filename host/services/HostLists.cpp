// The host's event and message lists.
#include "host/services/HostLists.h"

#include <cstring>
#include <new>

namespace {
// The part of a SynthEvent the host's list writes.
constexpr size_t kHostWrittenBytes = 20;
} // namespace

CHostEventList* CHostEventList::Create(std::vector<SynthEvent> events)
{
    return new (std::nothrow) CHostEventList(std::move(events));
}

STDMETHODIMP CHostEventList::Reserved()
{
    reservedCalls.fetch_add(1, std::memory_order_relaxed);
    return E_NOTIMPL;
}

STDMETHODIMP CHostEventList::GetCount(LONG* count)
{
    if (count == nullptr) return E_POINTER;
    if (FAILED(countResult)) return countResult;
    *count = reportsOwnCount ? reportedCount : static_cast<LONG>(events.size());
    return S_OK;
}

STDMETHODIMP CHostEventList::GetEvent(LONG index, SynthEvent* out)
{
    getEventCalls.fetch_add(1, std::memory_order_relaxed);
    if (out == nullptr) return E_POINTER;
    if (failing && index == failIndex) return failResult;
    if (index < 0 || static_cast<size_t>(index) >= events.size()) return E_INVALIDARG;
    std::memcpy(out, &events[static_cast<size_t>(index)], kHostWrittenBytes);
    return S_OK;
}

CHostMessageList* CHostMessageList::Create(std::vector<ShortMessage> messages)
{
    return new (std::nothrow) CHostMessageList(std::move(messages));
}

STDMETHODIMP CHostMessageList::Reserved()
{
    reservedCalls.fetch_add(1, std::memory_order_relaxed);
    return E_NOTIMPL;
}

STDMETHODIMP CHostMessageList::GetCount(LONG* count)
{
    if (count == nullptr) return E_POINTER;
    if (FAILED(countResult)) return countResult;
    *count = reportsOwnCount ? reportedCount : static_cast<LONG>(messages.size());
    return S_OK;
}

STDMETHODIMP CHostMessageList::GetMessage(LONG index, ShortMessage* out)
{
    getMessageCalls.fetch_add(1, std::memory_order_relaxed);
    if (out == nullptr) return E_POINTER;
    if (failing && index == failIndex) return failResult;
    if (index < 0 || static_cast<size_t>(index) >= messages.size()) return E_INVALIDARG;
    *out = messages[static_cast<size_t>(index)];
    return S_OK;
}
