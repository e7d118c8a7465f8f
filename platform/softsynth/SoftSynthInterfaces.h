// The instrument interfaces a host calls on the filter: ISoftSynth,
// ISourceSettings and IHostCompanionSlot, and the instrument's output-pin
// operations that follow ISoftSynth's methods in the same table.
#pragma once

#include "platform/softsynth/HostInterfaces.h"
#include "platform/softsynth/NameInterfaces.h"

#include <cstddef>

struct IPin;

// Both identifiers are answered with the same ISoftSynth pointer.
constexpr IID IID_ISoftSynth = MakeGuid("{5BBDF239-3046-4DAA-8ADD-3B9373545B74}");
constexpr IID IID_ISoftSynth2 = MakeGuid("{6E88453F-4A85-4159-B658-88C43D288287}");
constexpr IID IID_ISourceSettings = MakeGuid("{753B2366-6CD2-4E61-999B-9128FCDB7BCD}");
constexpr IID IID_IHostCompanionSlot = MakeGuid("{49C2EE08-7DCA-4DF3-9A41-35CFDB44F12E}");

// A change to one field of one source's settings.
struct SourceSettingChange {
    int32_t setting; // 0..5, which field
    int32_t sourceId;
    uint8_t value;
    uint8_t mask; // setting 1 only: bits to clear
};
static_assert(offsetof(SourceSettingChange, sourceId) == 4);
static_assert(offsetof(SourceSettingChange, value) == 8);
static_assert(offsetof(SourceSettingChange, mask) == 9);

struct ISoftSynth : IUnknown {
    STDMETHOD(Connect)(IUnknown* host) = 0;
    STDMETHOD(Disconnect)() = 0;
    STDMETHOD(SetStartTime)(LONG hostTime) = 0;
    STDMETHOD(AddLoopSpan)(LONG loopStart, LONG loopEnd) = 0;
    STDMETHOD(FlushEvents)(LONG unused) = 0;
    STDMETHOD(QueueEvents)(LONG unused1, LONG unused2, LONG sourceId, IHostEventList* list) = 0;
    STDMETHOD(QueueShortMessages)(LONG sourceId, IHostMessageList* list) = 0;
    STDMETHOD(GetBanks)(INT** banks, INT* count) = 0;
    STDMETHOD(QueryPatchA)(INT bank, INT patch) = 0;
    STDMETHOD(QueryPatchB)(INT bank, INT patch) = 0;
    STDMETHOD(GetPatchNames)(INT bank, INameList** list) = 0;
    STDMETHOD(GetNoteNames)(INT bank, INT patch, INameList** list) = 0;
    STDMETHOD(GetControllerNames)(INameList** list) = 0;
    STDMETHOD(GetRpnNames)(INameList** list) = 0;
    STDMETHOD(GetNrpnNames)(INameList** list) = 0;
    STDMETHOD(GetInstrumentNames)(LONG unused, IInstrumentNames** out) = 0;
};

// Not an interface of its own (no identifier, no QueryInterface): the
// instrument's table of operations goes on past ISoftSynth's last method with
// these six, so a host calls them on the ISoftSynth pointer it holds. They are
// plain member calls, not COM methods.
struct ISoftSynthOutputPins : ISoftSynth {
    // `name` in the ANSI code page, or null for "Output n"; the new pin's
    // identifier goes to *identifier when that is not null.
    virtual HRESULT AddOutputPin(const char* name, LONG* identifier) = 0;
    virtual HRESULT RemoveOutputPin(LONG identifier) = 0;
    virtual HRESULT RemoveAllOutputPins() = 0;
    // The pin with that identifier (no new reference), or null.
    virtual IPin* FindOutputPin(LONG identifier) = 0;
    virtual LONG GetOutputPinCount() = 0;
    // The identifier of the pin at a 0-based list position (0 or less: the
    // first), or -1 past the end.
    virtual LONG GetOutputPinId(LONG index) = 0;
};

struct ISourceSettings : IUnknown {
    STDMETHOD(SetSourceSetting)(const SourceSettingChange* change) = 0;
};

struct IHostCompanionSlot : IUnknown {
    STDMETHOD(SetHostCompanion)(IUnknown* object) = 0;
    STDMETHOD(GetHostCompanion)(IUnknown** out) = 0;
};
