// The instrument interfaces a host calls on the filter: ISoftSynth,
// ISourceSettings and IHostCompanionSlot.
#pragma once

#include "names/NameInterfaces.h"
#include "synth/HostInterfaces.h"

#include <cstddef>

// Both identifiers are answered with the same ISoftSynth pointer.
constexpr IID IID_ISoftSynth = MakeGuid("{5BBDF239-3046-4DAA-8ADD-3B9373545B74}");
constexpr IID IID_ISoftSynth2 = MakeGuid("{6E88453F-4A85-4159-B658-88C43D288287}");
constexpr IID IID_ISourceSettings = MakeGuid("{753B2366-6CD2-4E61-999B-9128FCDB7BCD}");
constexpr IID IID_IHostCompanionSlot = MakeGuid("{49C2EE08-7DCA-4DF3-9A41-35CFDB44F12E}");

// A change to one field of one source's settings.
struct SourceSettingChange {
    int32_t setting;  // 0..5, which field
    int32_t sourceId;
    // Setting 0 takes a channel, 0xFF meaning no override; setting 1 takes the bits to set after
    // clearing; settings 2 to 5 read it as signed, so 0xF4 is -12.
    uint8_t value;
    uint8_t mask;     // setting 1 only: bits to clear
};
// The host fills this record across a binary interface, so these offsets must not move.
static_assert(offsetof(SourceSettingChange, sourceId) == 4);
static_assert(offsetof(SourceSettingChange, value) == 8);
static_assert(offsetof(SourceSettingChange, mask) == 9);

// Hosts call by vtable slot, so reordering or inserting methods breaks those already built.
struct ISoftSynth : IUnknown {
    // Takes over one reference to a non-null host, even on failure.
    STDMETHOD(Connect)(IUnknown* host) = 0;
    STDMETHOD(Disconnect)() = 0;
    STDMETHOD(SetStartTime)(LONG hostTime) = 0;
    // Spans add up and shift events queued later: a loop over samples 1000 to 5000 adds 4000.
    STDMETHOD(AddLoopSpan)(LONG loopStart, LONG loopEnd) = 0;
    STDMETHOD(FlushEvents)(LONG unused) = 0;
    STDMETHOD(QueueEvents)(LONG unused1, LONG unused2, LONG sourceId, IHostEventList* list) = 0;
    // Times count from the list's first message: 500 and 520 fall at the current position and 20
    // host units later.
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

struct ISourceSettings : IUnknown {
    STDMETHOD(SetSourceSetting)(const SourceSettingChange* change) = 0;
};

struct IHostCompanionSlot : IUnknown {
    STDMETHOD(SetHostCompanion)(IUnknown* object) = 0;
    // An empty slot yields null and S_FALSE; otherwise the caller owns a reference.
    STDMETHOD(GetHostCompanion)(IUnknown** out) = 0;
};
