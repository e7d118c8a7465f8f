// CSynthBase: the soft-synth half of the filter. It holds the host's
// services, turns the host's MIDI into time-stamped SynthEvents, keeps the
// pending and active queues and dispatches due events per sub-block.
#pragma once

#include "synth/SoftSynthInterfaces.h"
#include "synth/SynthEvent.h"

#include <deque>
#include <map>
#include <set>

class CGateProcessor;
class CInstrumentNames;
class CGateOutputPin;

// Settings of one event source (track).
struct SourceSettings {
    uint8_t channelOverride = 0xFF;
    uint8_t muteFlags = 0;
    int8_t velocityOffset1 = 0;
    int8_t velocityOffset2 = 0;
    int8_t keyOffset1 = 0;
    int8_t keyOffset2 = 0;
};

constexpr uint8_t PassShortMessages = 0x08;

// Orders pending events by sampleTime; a multiset inserts an equal key after
// all equal ones, so equal times keep their arrival order.
struct SampleTimeLess {
    bool operator()(const SynthEvent& a, const SynthEvent& b) const { return a.sampleTime < b.sampleTime; }
};

class CSynthBase : public ISoftSynth, public ISourceSettings, public IHostCompanionSlot {
public:
    CSynthBase(CGateProcessor* processor, HRESULT* result);

    // The filter's output-pin operations (abstract here), then the time
    // conversions, then the destructor: the class's own virtual slots.
    virtual HRESULT AddOutputPin(const char* name, LONG* identifier) = 0;
    virtual HRESULT RemoveOutputPin(LONG identifier) = 0;
    virtual HRESULT RemoveAllOutputPins() = 0;
    virtual CGateOutputPin* FindOutputPin(LONG identifier) = 0;
    virtual LONG GetOutputPinCount() = 0;
    virtual LONG GetOutputPinId(LONG index) = 0;
    virtual LONGLONG HostTimeToSamples(LONG hostTime);
    virtual LONG SamplesToHostTime(LONGLONG samples);
    virtual ~CSynthBase();

    // ISoftSynth (IUnknown belongs to the filter's outer object)
    STDMETHODIMP Connect(IUnknown* host) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP SetStartTime(LONG hostTime) override;
    STDMETHODIMP AddLoopSpan(LONG loopStart, LONG loopEnd) override;
    STDMETHODIMP FlushEvents(LONG unused) override;
    STDMETHODIMP QueueEvents(LONG unused1, LONG unused2, LONG sourceId, IHostEventList* list) override;
    STDMETHODIMP QueueShortMessages(LONG sourceId, IHostMessageList* list) override;
    STDMETHODIMP GetBanks(INT** banks, INT* count) override;
    STDMETHODIMP QueryPatchA(INT bank, INT patch) override;
    STDMETHODIMP QueryPatchB(INT bank, INT patch) override;
    STDMETHODIMP GetPatchNames(INT bank, INameList** list) override;
    STDMETHODIMP GetNoteNames(INT bank, INT patch, INameList** list) override;
    STDMETHODIMP GetControllerNames(INameList** list) override;
    STDMETHODIMP GetRpnNames(INameList** list) override;
    STDMETHODIMP GetNrpnNames(INameList** list) override;
    STDMETHODIMP GetInstrumentNames(LONG unused, IInstrumentNames** out) override;

    // ISourceSettings
    STDMETHODIMP SetSourceSetting(const SourceSettingChange* change) override;

    // IHostCompanionSlot
    STDMETHODIMP SetHostCompanion(IUnknown* object) override;
    STDMETHODIMP GetHostCompanion(IUnknown** out) override;

    // Intake and the time base.
    HRESULT QueueEvents(LONG sourceId, IHostEventList* list);
    HRESULT FlushEvents();

    // Per-sub-block dispatch, called by the block scheduler under the filter lock.
    HRESULT BeginSubBlock(LONG n);
    HRESULT EndSubBlock(LONG flushing);

protected:
    CGateProcessor* processor;
    IHostTimeConverter* timeConverter = nullptr;
    IHostTimeConverterEx* timeConverterEx = nullptr;
    IHostCompanion* companion = nullptr;
    IHostNotify* notify = nullptr;
    LONG connected = 0;
    CInstrumentNames* instrumentNames = nullptr;
    std::multiset<SynthEvent, SampleTimeLess> pendingEvents;
    std::deque<SynthEvent> activeEvents;
    std::map<int32_t, SourceSettings> sourceSettings;
    LONGLONG position = 0;
    LONGLONG startSamples = 0;
    LONGLONG loopOffset = 0;
};
