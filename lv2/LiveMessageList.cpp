// The bridge's refillable short-message list.
#include "lv2/LiveMessageList.h"

#include <new>

CLiveMessageList* CLiveMessageList::Create()
{
    return new (std::nothrow) CLiveMessageList();
}

STDMETHODIMP CLiveMessageList::Reserved()
{
    return E_NOTIMPL;
}

STDMETHODIMP CLiveMessageList::GetCount(LONG* out)
{
    if (out == nullptr) return E_POINTER;
    *out = count;
    return S_OK;
}

STDMETHODIMP CLiveMessageList::GetMessage(LONG index, ShortMessage* out)
{
    if (out == nullptr) return E_POINTER;
    // The bound is the current count, not kCapacity, so messages that Clear left behind in the
    // array cannot be read.
    if (index < 0 || index >= count) return E_INVALIDARG;
    *out = messages[index];
    return S_OK;
}

uint32_t PackChannelMessage(const uint8_t* bytes, uint32_t size)
{
    if (bytes == nullptr || size == 0) return 0;
    const uint8_t status = bytes[0];
    if (status < 0x80 || status >= 0xF0) return 0;
    const uint32_t length = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 2 : 3;
    if (size != length) return 0;
    for (uint32_t i = 1; i < length; ++i)
        if (bytes[i] >= 0x80) return 0;
    const uint32_t d1 = bytes[1];
    const uint32_t d2 = length == 3 ? bytes[2] : 0;
    // A valid status is at least 0x80, which leaves 0 free to mean a refused event. Bytes 90 3C 64
    // pack to 0x643C90; the two-byte event C0 05 packs to 0x0005C0.
    return status | d1 << 8 | d2 << 16;
}
