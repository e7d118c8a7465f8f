// CNameList: an immutable, sparse set of names over an index range.
#include "names/NameList.h"

#include "names/NameBuffer.h"
#include "platform/win32/CritSec.h"

#include <cstdint>
#include <iterator>

namespace {
// With 64-bit positions the high half of every entry position is a tag and
// the low half the entry's index, so that most values a host makes up are
// refused before any search. A 32-bit position has room for the index alone:
// it is the index with its top bit flipped, which leaves the lowest index
// without a position (its value would be the end), and such an entry is
// refused.
constexpr bool kTaggedPositions = sizeof(NAMELISTPOS) >= 8;
constexpr uint64_t kEntryTag = 0x4E4C5354u;
constexpr uint32_t kFlip = 0x80000000u;
static_assert(sizeof(NAMELISTPOS) == 8 || sizeof(NAMELISTPOS) == 4);
} // namespace

CNameList::CNameList(const char* name, INT size) : CUnknownImpl(0), listName(name ? name : ""), rangeSize(size)
{
    // Last, so that a constructor that runs out of memory is never counted.
    NamesLiveObjectHooks::Created();
}

CNameList::~CNameList()
{
    NamesLiveObjectHooks::Destroyed();
}

STDMETHODIMP CNameList::GetListName(char* buffer, INT size)
{
    if (!buffer) return E_POINTER;
    if (size <= 0) return S_OK;
    // The copy writes all size bytes, so a read-only or short buffer is
    // refused here rather than faulting the host's process.
    if (!NameBufferWritable(buffer, size)) return E_POINTER;
    CopyNameInto(listName, buffer, size);
    return S_OK;
}

STDMETHODIMP CNameList::GetSize(INT* size)
{
    if (!size) return E_POINTER;
    *size = rangeSize;
    return S_OK;
}

STDMETHODIMP CNameList::GetNameOfIndex(INT index, char* buffer, INT size)
{
    if (!buffer) return E_POINTER;
    if (!NameBufferWritable(buffer, size)) return E_POINTER;
    if (index < 0 || index >= rangeSize) return E_INVALIDARG;
    if (size == 0) return S_OK;
    auto it = entries.find(index);
    if (it == entries.end()) {
        buffer[0] = '\0';
        return S_OK;
    }
    CopyNameInto(it->second, buffer, size);
    return S_OK;
}

STDMETHODIMP CNameList::GetDefinedCount(INT* count)
{
    if (!count) return E_POINTER;
    *count = static_cast<INT>(entries.size());
    return S_OK;
}

STDMETHODIMP CNameList::GetFirstPosition(NAMELISTPOS* pos)
{
    if (!pos) return E_POINTER;
    *pos = PositionAt(entries.begin());
    return S_OK;
}

STDMETHODIMP CNameList::GetNextName(NAMELISTPOS* pos, INT* index, char* buffer, INT size)
{
    if (!buffer) return E_POINTER;
    if (!NameBufferWritable(buffer, size)) return E_POINTER;
    if (!pos) return E_POINTER;
    if (*pos == nullptr) return S_FALSE;
    // A position that designates none of this list's entries is the host's
    // mistake: refused, nothing written, the position left as it was.
    INT key = 0;
    if (!IndexOf(*pos, &key)) return E_INVALIDARG;
    auto it = entries.find(key);
    if (it == entries.end()) return E_INVALIDARG;
    if (index) *index = key;
    if (size > 0) CopyNameInto(it->second, buffer, size);
    *pos = PositionAt(std::next(it));
    return S_OK;
}

STDMETHODIMP CNameList::FindName(INT index, char* buffer, INT size)
{
    if (!buffer) return E_POINTER;
    if (!NameBufferWritable(buffer, size)) return E_POINTER;
    auto it = entries.find(index);
    if (it == entries.end()) return S_FALSE;
    if (size > 0) CopyNameInto(it->second, buffer, size);
    return S_OK;
}

HRESULT CNameList::AddEntryForTest(INT index, const char* name)
{
    if (!kTaggedPositions && PositionOf(index) == nullptr) return E_INVALIDARG;
    try {
        NameString text(name ? name : "");
        entries.insert_or_assign(index, std::move(text));
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

NAMELISTPOS CNameList::PositionOf(INT index)
{
    const uint64_t v =
        kTaggedPositions ? (kEntryTag << 32) | static_cast<uint32_t>(index) : static_cast<uint32_t>(index) ^ kFlip;
    return reinterpret_cast<NAMELISTPOS>(static_cast<uintptr_t>(v));
}

bool CNameList::IndexOf(NAMELISTPOS pos, INT* index)
{
    const uint64_t v = reinterpret_cast<uintptr_t>(pos);
    if (kTaggedPositions) {
        if ((v >> 32) != kEntryTag) return false;
        *index = static_cast<INT>(static_cast<uint32_t>(v));
    } else {
        *index = static_cast<INT>(static_cast<uint32_t>(v) ^ kFlip);
    }
    return true;
}

NAMELISTPOS CNameList::PositionAt(NamesMap<NameString>::const_iterator it) const
{
    return it == entries.end() ? nullptr : PositionOf(it->first);
}
