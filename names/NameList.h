// CNameList: the names of one numbered range of the instrument (the patches
// of a bank, the notes of a patch, the controllers, RPNs or NRPNs), read by
// the host through INameList. Name, size and entries never change once the
// list is handed out, so it needs no lock.
#pragma once

#include "names/LiveObjectHooks.h"
#include "names/NamesAllocator.h"
#include "platform/com/UnknownImpl.h"
#include "platform/softsynth/NameInterfaces.h"

class CNameList : public CUnknownImpl<CNameList, InterfaceEntry<INameList, IID_INameList, IID_INameList2>> {
public:
    // name may be null (an empty list name). The reference count starts at
    // 0; the creator takes the first reference.
    CNameList(const char* name, INT size);
    CNameList(const CNameList&) = delete;
    CNameList& operator=(const CNameList&) = delete;

    // INameList
    STDMETHODIMP GetListName(char* buffer, INT size) override;
    STDMETHODIMP GetSize(INT* size) override;
    STDMETHODIMP GetNameOfIndex(INT index, char* buffer, INT size) override;
    STDMETHODIMP GetDefinedCount(INT* count) override;
    STDMETHODIMP GetFirstPosition(NAMELISTPOS* pos) override;
    STDMETHODIMP GetNextName(NAMELISTPOS* pos, INT* index, char* buffer, INT size) override;
    STDMETHODIMP FindName(INT index, char* buffer, INT size) override;

    virtual ~CNameList();

protected:
    // Nothing in the system defines names; tests derive from the list to
    // give it entries. Replaces the name of an existing index. E_OUTOFMEMORY
    // when the entry cannot be stored, the list unchanged; E_INVALIDARG for
    // the lowest index on a 32-bit target, which has no position there.
    HRESULT AddEntryForTest(INT index, const char* name);

private:
    // A position carries the index of the entry it designates under a tag,
    // never an address: GetNextName looks the index up in this list's own
    // entries, so a stale, foreign or made-up position cannot be followed
    // into memory. The end of the list is the null position.
    static NAMELISTPOS PositionOf(INT index);
    static bool IndexOf(NAMELISTPOS pos, INT* index);
    NAMELISTPOS PositionAt(NamesMap<NameString>::const_iterator it) const;

    NamesMap<NameString> entries;
    NameString listName;
    INT rangeSize; // indices run from 0 to rangeSize - 1
};
