// The host-facing instrument-name interfaces: the provider and its lists.
#pragma once

#include "platform/com/Unknown.h"

// An opaque pointer-sized position in a name list.
typedef struct NameListPositionTag* NAMELISTPOS;

// Callers pass these identifiers to QueryInterface, so a changed digit would make an existing
// host's request fail to match.
constexpr IID IID_IInstrumentNames = MakeGuid("{2AC171DF-81E3-496C-BA7A-92EF10B417D9}");
constexpr IID IID_INameList = MakeGuid("{857F3281-02A9-11D2-A8E0-0000A0090B97}");
constexpr IID IID_INameList2 = MakeGuid("{BADA6CF9-77A5-4F48-B6FA-66154E4B163B}");

// COM callers reach a method by its table slot after IUnknown's three: GetListName is slot 3,
// FindName slot 9. Reordering or inserting a method breaks callers already built.
struct INameList : IUnknown {
    STDMETHOD(GetListName)(char* buffer, INT size) = 0;
    STDMETHOD(GetSize)(INT* size) = 0;
    STDMETHOD(GetNameOfIndex)(INT index, char* buffer, INT size) = 0;
    STDMETHOD(GetDefinedCount)(INT* count) = 0;
    STDMETHOD(GetFirstPosition)(NAMELISTPOS* pos) = 0;
    STDMETHOD(GetNextName)(NAMELISTPOS* pos, INT* index, char* buffer, INT size) = 0;
    STDMETHOD(FindName)(INT index, char* buffer, INT size) = 0;
};

// ISoftSynth declares the eight methods from GetBanks to GetNrpnNames with the same signatures,
// and its GetInstrumentNames returns this interface, so a signature change here has to be weighed
// against that table too.
struct IInstrumentNames : IUnknown {
    STDMETHOD(GetInstrumentName)(char* buffer, UINT size) = 0;
    STDMETHOD(GetBanks)(INT** banks, INT* count) = 0;
    STDMETHOD(QueryPatchA)(INT bank, INT patch) = 0;
    STDMETHOD(QueryPatchB)(INT bank, INT patch) = 0;
    STDMETHOD(GetPatchNames)(INT bank, INameList** list) = 0;
    STDMETHOD(GetNoteNames)(INT bank, INT patch, INameList** list) = 0;
    STDMETHOD(GetControllerNames)(INameList** list) = 0;
    STDMETHOD(GetRpnNames)(INameList** list) = 0;
    STDMETHOD(GetNrpnNames)(INameList** list) = 0;
};
