// The host's event and message lists.
#include "host/services/HostLists.h"

#include <cstring>
#include <new>

// Serves a fixed vector of items through a COM list interface, with failures that can be switched
// on for count or items. Create takes over the items and returns null when memory is short.
template <class Derived, class Interface, IID Iid, class Item, size_t kHandedBytes>
Derived* CHostList<Derived, Interface, Iid, Item, kHandedBytes>::Create(std::vector<Item> items)
{
    return new (std::nothrow) Derived(std::move(items));
}

template <class Derived, class Interface, IID Iid, class Item, size_t kHandedBytes>
STDMETHODIMP CHostList<Derived, Interface, Iid, Item, kHandedBytes>::Reserved()
{
    reservedCalls.fetch_add(1, std::memory_order_relaxed);
    return E_NOTIMPL;
}

template <class Derived, class Interface, IID Iid, class Item, size_t kHandedBytes>
STDMETHODIMP CHostList<Derived, Interface, Iid, Item, kHandedBytes>::GetCount(LONG* count)
{
    if (count == nullptr) return E_POINTER;
    // A set failure wins over a reported count, and *count is left untouched.
    if (FAILED(countResult)) return countResult;
    *count = reportsOwnCount ? reportedCount : static_cast<LONG>(items.size());
    return S_OK;
}

template <class Derived, class Interface, IID Iid, class Item, size_t kHandedBytes>
HRESULT CHostList<Derived, Interface, Iid, Item, kHandedBytes>::GetItem(LONG index, Item* out)
{
    itemCalls.fetch_add(1, std::memory_order_relaxed);
    if (out == nullptr) return E_POINTER;
    // Checked before the range, so a failure can also be set for an index past the end.
    if (failing && index == failIndex) return failResult;
    // The negative test comes first, since the cast would turn -1 into a huge index.
    if (index < 0 || static_cast<size_t>(index) >= items.size()) return E_INVALIDARG;
    // Bytes of *out beyond kHandedBytes keep what the caller had there.
    std::memcpy(out, &items[static_cast<size_t>(index)], kHandedBytes);
    return S_OK;
}

// The member templates are defined only in this source file, so both lists must be instantiated
// here for other files to link.
template class CHostList<CHostEventList, IHostEventList, IID_IHostEventList, SynthEvent, kHostEventBytes>;
template class CHostList<CHostMessageList, IHostMessageList, IID_IHostMessageList, ShortMessage>;
