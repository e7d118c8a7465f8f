// CInstrumentNames: the name provider and its cache of name lists.
#include "names/InstrumentNames.h"

#include "names/NameList.h"
#include "platform/com/TaskMem.h"
#include "platform/win32/MemoryProbe.h"

#include <cstdint>
#include <cstring>

namespace {
// Both ranges include their ends, so -1 is accepted for a bank and for a patch as well as the
// values from 0 upward: banks -1 to 16383, patches -1 to 127.
constexpr INT kLowestBank = -1;
constexpr INT kHighestBank = 16383;
constexpr INT kLowestPatch = -1;
constexpr INT kHighestPatch = 127;

bool BankInRange(INT bank)
{
    return bank >= kLowestBank && bank <= kHighestBank;
}
bool PatchInRange(INT patch)
{
    return patch >= kLowestPatch && patch <= kHighestPatch;
}
} // namespace

// With a null or empty name the lists are called by their suffix alone, such as " Patches".
CInstrumentNames::CInstrumentNames(const char* name) : CUnknownImpl(0), name(name ? name : "")
{
    // Last, so that a constructor that runs out of memory is never counted.
    NamesLiveObjectHooks::Created();
}

CInstrumentNames::~CInstrumentNames()
{
    // A list the host still holds lives on by its own reference.
    for (INameList** slot : {&controllerList, &rpnList, &nrpnList}) {
        if (*slot) (*slot)->Release();
        *slot = nullptr;
    }
    // Map entries need no null test, unlike the three slots above: CreateMappedList inserts a list
    // only once it has been made. Each release gives back the cache's own reference.
    for (auto& entry : patchLists) entry.second->Release();
    for (auto& entry : noteLists) entry.second->Release();
    patchLists.clear();
    noteLists.clear();
    NamesLiveObjectHooks::Destroyed();
}

// Masking the patch keeps a negative one from spilling into the bank's half. Bank 1 with patch 5
// gives 0x00010005, or 65541; bank 0 with patch -1 gives 0x0000FFFF, or 65535.
INT CInstrumentNames::NoteListKey(INT bank, INT patch)
{
    // Shifted as unsigned: a negative bank must not overflow a signed shift.
    const uint32_t key = (static_cast<uint32_t>(bank) << 16) | (static_cast<uint32_t>(patch) & 0xFFFFu);
    return static_cast<INT>(key);
}

// No lock: the name never changes after construction.
STDMETHODIMP CInstrumentNames::GetInstrumentName(char* buffer, UINT size)
{
    if (!buffer) return E_POINTER;
    const size_t needed = name.size() + 1;
    // The size must cover the terminator too: a name of 11 characters needs 12 bytes. A smaller
    // buffer is left unwritten, not filled with a shortened name.
    if (size < needed) return E_POINTER;
    // Only the name and its terminator are written, so only they are probed.
    if (IsBadWritePtr(buffer, needed)) return E_POINTER;
    std::memcpy(buffer, name.c_str(), needed);
    return S_OK;
}

STDMETHODIMP CInstrumentNames::GetBanks(INT** banks, INT* count)
{
    CAutoLock guard(&lock);
    if (!banks || !count) return E_POINTER;
    // The array passes to the caller, who frees it with CoTaskMemFree. When the allocation fails,
    // *banks is null and *count keeps its old value.
    INT* array = static_cast<INT*>(CoTaskMemAlloc(sizeof(INT)));
    *banks = array;
    if (!array) return E_OUTOFMEMORY;
    array[0] = 0;
    *count = 1;
    return S_OK;
}

// Every pair in range gets S_FALSE, which SUCCEEDED also accepts, so a caller has to compare the
// result with S_OK to tell this answer from QueryPatchB's.
STDMETHODIMP CInstrumentNames::QueryPatchA(INT bank, INT patch)
{
    CAutoLock guard(&lock);
    if (!BankInRange(bank) || !PatchInRange(patch)) return E_INVALIDARG;
    return S_FALSE;
}

STDMETHODIMP CInstrumentNames::QueryPatchB(INT bank, INT patch)
{
    CAutoLock guard(&lock);
    if (!BankInRange(bank) || !PatchInRange(patch)) return E_INVALIDARG;
    return S_OK;
}

STDMETHODIMP CInstrumentNames::GetPatchNames(INT bank, INameList** list)
{
    CAutoLock guard(&lock);
    if (!BankInRange(bank)) return E_INVALIDARG;
    if (!list) return E_POINTER;
    *list = nullptr;
    // The lock is already held here and CreateMappedList takes it again on the same thread, so it
    // has to be a recursive lock. Holding it throughout keeps the creation and the lookup below
    // one step for other threads.
    const HRESULT hr = CreatePatchNames(bank);
    if (FAILED(hr)) return hr;
    auto it = patchLists.find(bank);
    return HandOut(it == patchLists.end() ? nullptr : it->second, list);
}

STDMETHODIMP CInstrumentNames::GetNoteNames(INT bank, INT patch, INameList** list)
{
    CAutoLock guard(&lock);
    if (!BankInRange(bank)) return E_INVALIDARG;
    if (!list) return E_POINTER;
    *list = nullptr;
    const HRESULT hr = CreateNoteNames(bank, patch);
    if (FAILED(hr)) return hr;
    // The lookup must build its key just as CreateNoteNames does, or a list just made would not be
    // found.
    auto it = noteLists.find(NoteListKey(bank, patch));
    const HRESULT handed = HandOut(it == noteLists.end() ? nullptr : it->second, list);
    // Hosts of this kind expect S_FALSE from a successful note-name request.
    return FAILED(handed) ? handed : S_FALSE;
}

STDMETHODIMP CInstrumentNames::GetControllerNames(INameList** list)
{
    CAutoLock guard(&lock);
    if (!list) return E_POINTER;
    *list = nullptr;
    const HRESULT hr = CreateControllerNames();
    if (FAILED(hr)) return hr;
    // The slot is read only after the create call, which may have just filled it.
    return HandOut(controllerList, list);
}

STDMETHODIMP CInstrumentNames::GetRpnNames(INameList** list)
{
    CAutoLock guard(&lock);
    if (!list) return E_POINTER;
    *list = nullptr;
    const HRESULT hr = CreateRpnNames();
    if (FAILED(hr)) return hr;
    return HandOut(rpnList, list);
}

STDMETHODIMP CInstrumentNames::GetNrpnNames(INameList** list)
{
    CAutoLock guard(&lock);
    if (!list) return E_POINTER;
    *list = nullptr;
    const HRESULT hr = CreateNrpnNames();
    if (FAILED(hr)) return hr;
    return HandOut(nrpnList, list);
}

// The bank itself is the key, so each bank gets one list, made at its first request.
HRESULT CInstrumentNames::CreatePatchNames(INT bank)
{
    return CreateMappedList(patchLists, bank, " Patches", kPatchListSize);
}

HRESULT CInstrumentNames::CreateNoteNames(INT bank, INT patch)
{
    return CreateMappedList(noteLists, NoteListKey(bank, patch), " Notes", kNoteListSize);
}

HRESULT CInstrumentNames::CreateControllerNames()
{
    return CreateSingleList(&controllerList, " Controllers", kControllerListSize);
}

HRESULT CInstrumentNames::CreateRpnNames()
{
    return CreateSingleList(&rpnList, " RPNs", kRpnListSize);
}

HRESULT CInstrumentNames::CreateNrpnNames()
{
    return CreateSingleList(&nrpnList, " NRPNs", kNrpnListSize);
}

HRESULT CInstrumentNames::CreateNameList(INameList** slot, const char* listName, INT size)
{
    if (!slot) return E_POINTER;
    if (*slot) return S_OK;
    CNameList* created = NdxNew<CNameList>(listName, size);
    if (!created) return E_OUTOFMEMORY;
    // This reference belongs to the slot; callers get their own from HandOut.
    created->AddRef();
    *slot = created;
    return S_OK;
}

HRESULT CInstrumentNames::CreateSingleList(INameList** slot, const char* suffix, INT size)
{
    CAutoLock guard(&lock);
    // An existing list needs no name: no allocation can fail it.
    if (*slot) return S_OK;
    NameString listName;
    const HRESULT hr = BuildListName(suffix, listName);
    if (FAILED(hr)) return hr;
    return CreateNameList(slot, listName.c_str(), size);
}

// The entry goes in last, so a failure at any step leaves the map without this key and the next
// request tries again.
HRESULT CInstrumentNames::CreateMappedList(NamesMap<INameList*>& lists, INT key, const char* suffix, INT size)
{
    CAutoLock guard(&lock);
    if (lists.find(key) != lists.end()) return S_OK;
    NameString listName;
    HRESULT hr = BuildListName(suffix, listName);
    if (FAILED(hr)) return hr;
    // Starting from null makes CreateNameList build a new list instead of taking the slot as
    // filled.
    INameList* created = nullptr;
    hr = CreateNameList(&created, listName.c_str(), size);
    if (FAILED(hr)) return hr;
    try {
        // The entry takes over the list's first reference.
        lists.emplace(key, created);
    } catch (const std::bad_alloc&) {
        // The map did not take the list, so its only reference is dropped here and nothing leaks.
        created->Release();
        return E_OUTOFMEMORY;
    }
    return hr;
}

// Joins the instrument's name and the suffix: "Piano" and " Notes" give "Piano Notes". Running out
// of memory becomes a result code here, so callers need no handler of their own.
HRESULT CInstrumentNames::BuildListName(const char* suffix, NameString& out) const
{
    try {
        out = name;
        out += suffix;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CInstrumentNames::HandOut(INameList* cached, INameList** list)
{
    // A Create operation that answers success without making the list (an
    // override may) leaves nothing to hand out.
    if (!cached) return E_FAIL;
    // The host's own reference, which it must release; with it the list can outlive the provider.
    cached->AddRef();
    *list = cached;
    return S_OK;
}
