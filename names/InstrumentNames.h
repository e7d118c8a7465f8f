// CInstrumentNames: answers the host's questions about banks, patches, notes,
// controllers, RPNs and NRPNs through IInstrumentNames. Every set of names is
// a CNameList made on its first request and cached for the provider's life.
#pragma once

#include "names/LiveObjectHooks.h"
#include "names/NamesAllocator.h"
#include "platform/com/UnknownImpl.h"
#include "platform/softsynth/NameInterfaces.h"
#include "platform/win32/CritSec.h"

class CInstrumentNames : public CUnknownImpl<CInstrumentNames, InterfaceEntry<IInstrumentNames, IID_IInstrumentNames>> {
public:
    // Index ranges of the lists.
    static constexpr INT kPatchListSize = 128;
    static constexpr INT kNoteListSize = 128;
    static constexpr INT kControllerListSize = 128;
    static constexpr INT kRpnListSize = 0x3FFF;
    static constexpr INT kNrpnListSize = 0x3FFF;

    // name is the instrument's display name; null gives an empty name. The
    // reference count starts at 0; the creator takes the first reference.
    explicit CInstrumentNames(const char* name);
    CInstrumentNames(const CInstrumentNames&) = delete;
    CInstrumentNames& operator=(const CInstrumentNames&) = delete;

    // The key of a bank's and patch's note list: bank << 16 | (patch & 0xFFFF)
    // as a signed 32-bit value, so patches agreeing in their low 16 bits share
    // a list.
    static INT NoteListKey(INT bank, INT patch);

    // IInstrumentNames
    STDMETHODIMP GetInstrumentName(char* buffer, UINT size) override;
    STDMETHODIMP GetBanks(INT** banks, INT* count) override;
    STDMETHODIMP QueryPatchA(INT bank, INT patch) override;
    STDMETHODIMP QueryPatchB(INT bank, INT patch) override;
    STDMETHODIMP GetPatchNames(INT bank, INameList** list) override;
    STDMETHODIMP GetNoteNames(INT bank, INT patch, INameList** list) override;
    STDMETHODIMP GetControllerNames(INameList** list) override;
    STDMETHODIMP GetRpnNames(INameList** list) override;
    STDMETHODIMP GetNrpnNames(INameList** list) override;

    virtual ~CInstrumentNames();

    // Make the list on first use and cache it; S_OK when it already exists.
    // The Get methods reach these through the virtual table.
    virtual HRESULT CreatePatchNames(INT bank);
    virtual HRESULT CreateNoteNames(INT bank, INT patch);
    virtual HRESULT CreateControllerNames();
    virtual HRESULT CreateRpnNames();
    virtual HRESULT CreateNrpnNames();

protected:
    // Fills an empty slot with a new list holding its first reference; S_OK
    // without change when the slot is already filled, E_POINTER without a
    // slot, E_OUTOFMEMORY (slot left empty) when the list cannot be made.
    HRESULT CreateNameList(INameList** slot, const char* name, INT size);

    CCritSec lock;

private:
    HRESULT CreateSingleList(INameList** slot, const char* suffix, INT size);
    HRESULT CreateMappedList(NamesMap<INameList*>& lists, INT key, const char* suffix, INT size);
    HRESULT BuildListName(const char* suffix, NameString& out) const;
    static HRESULT HandOut(INameList* cached, INameList** list);

    NameString name;
    INameList* controllerList = nullptr;
    INameList* rpnList = nullptr;
    INameList* nrpnList = nullptr;
    NamesMap<INameList*> patchLists; // by bank
    NamesMap<INameList*> noteLists;  // by NoteListKey
};
