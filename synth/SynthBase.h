// CSynthBase: the soft-synth half of the filter. It holds the host's
// services, turns the host's MIDI into time-stamped SynthEvents, keeps the
// pending and active queues and dispatches due events per sub-block.
//
// Every method takes the filter lock (the processor's critical section).
// The processor is reached only through ISynthProcessor, to which the base is
// bound once both are built (BindProcessor). The filter derives
// from this class and supplies the output-pin slots and the IUnknown of the
// three interfaces; its block scheduler runs every sub-block through
// RunSubBlock, which dispatches the due events, lets the processor render
// from `position` over activeEvents, advances `position` and prunes.
#pragma once

#include "platform/softsynth/SoftSynthInterfaces.h"
#include "platform/softsynth/SynthEvent.h"
#include "synth/EventQueues.h"
#include "synth/SynthProcessor.h"

#include <deque>
#include <map>
#include <set>
#include <thread>

class CInstrumentNames;
class CCritSec;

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

class CSynthBase : public ISoftSynthOutputPins, public ISourceSettings, public IHostCompanionSlot {
public:
    // On a failure to make the name provider *result becomes E_OUTOFMEMORY;
    // otherwise it is not touched.
    explicit CSynthBase(HRESULT* result);
    CSynthBase(const CSynthBase&) = delete;
    CSynthBase& operator=(const CSynthBase&) = delete;

    // The class's own virtual slots: the filter's output-pin operations
    // (ISoftSynthOutputPins, abstract here), then the time conversions, then
    // the destructor.
    //
    // Every conversion asks the host afresh: the extended converter when it
    // is held, else the basic one at the input format's sample rate, else 0.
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
    // BeginSubBlock(n) moves the events due in [position, position + n) to
    // activeEvents and pairs note offs with sounding notes: S_OK, a negative
    // AdmitNote result, or E_OUTOFMEMORY (the event that needed the memory
    // stays pending). EndSubBlock prunes activeEvents and answers the last
    // RetainNote result (0 when none was asked); flushing 1 is the notice
    // sent before the queues are emptied.
    HRESULT BeginSubBlock(LONG n);
    HRESULT EndSubBlock(LONG flushing);

    // The scheduler's whole side of one rendered sub-block of `frames`
    // samples, called with the filter lock held: BeginSubBlock;
    // render(position, activeEvents), which renders the sub-block from the
    // timeline's position at its start; `position` advanced past it;
    // EndSubBlock(0). A failure of either dispatch step is the result (render
    // does not run after a failed BeginSubBlock), else S_OK.
    template <class Render>
    HRESULT RunSubBlock(DWORD frames, Render&& render)
    {
        const HRESULT hr = BeginSubBlock(LONG(frames));
        if (FAILED(hr)) return hr;
        render(position, activeEvents);
        return FinishSubBlock(frames);
    }
    // The end of the stream, likewise: BeginSubBlock, then render(position,
    // activeEvents); the timeline does not move and the active list is not
    // pruned. The result is that of BeginSubBlock.
    template <class Render>
    HRESULT RunEndOfStream(DWORD frames, Render&& render)
    {
        const HRESULT hr = BeginSubBlock(LONG(frames));
        if (FAILED(hr)) return hr;
        render(position, activeEvents);
        return hr;
    }

    // Binds the base to its processor: from here on every method takes
    // filterLock, the processor's lock, and asks `processor` its hooks and
    // sample rate. Made once, by whoever composes the two, as soon as the
    // processor is built and before any other call; the processor outlives
    // the base's use of it.
    void BindProcessor(ISynthProcessor* processor, CCritSec* filterLock)
    {
        this->processor = processor;
        this->filterLock = filterLock;
    }

    // The event timeline's position: the start of the sub-block about to be
    // rendered (during EndSubBlock, of the next one). Read it under the
    // filter lock.
    LONGLONG TimelinePosition() const { return position; }

    // True from a successful Connect until Disconnect; for the filter's
    // pin-count announcements. Read it under the filter lock.
    bool IsConnected() const { return connected != 0; }

    // What became of the events the intake queued, since construction: each
    // was dispatched (moved to activeEvents, so the processor saw it in the
    // sub-block it fell due in), discarded at dispatch (muted, or refused by
    // AdmitNote), emptied from pendingEvents by FlushEvents or SetStartTime,
    // or is still pending. Lets tests check that no event is lost or counted
    // twice; takes the filter lock.
    struct EventTally {
        uint64_t queued = 0;
        uint64_t dispatched = 0;
        uint64_t discarded = 0;
        uint64_t flushed = 0;
        uint64_t pending = 0; // in pendingEvents now
        uint64_t active = 0;  // in activeEvents now
    };
    EventTally Tally() const;

    // Events the two queues have storage for when the filter is made. When
    // they are full, intake grows the storage (doubling it) for a host
    // thread, but refuses the event (E_OUTOFMEMORY) on the streaming thread,
    // which may not wait for the heap: a plug-in format that queues MIDI
    // from its audio callback, as the LV2 bridge does, never allocates.
    // Dispatch always finds room in the active list for whatever falls due.
    static constexpr size_t kReservedEvents = 16384;

protected:
    ISynthProcessor* processor = nullptr;
    IHostTimeConverter* timeConverter = nullptr;
    IHostTimeConverterEx* timeConverterEx = nullptr;
    // Held as IUnknown: SetHostCompanion stores whatever object the host
    // gives it without asking for IHostCompanion, and nothing is ever called
    // on it but AddRef and Release.
    IUnknown* companion = nullptr;
    IHostNotify* notify = nullptr;
    LONG connected = 0;
    CInstrumentNames* instrumentNames = nullptr;
    // The queues' storage for `eventCapacity` events in either queue: a tree
    // node is the event and four words; the active list keeps its events in
    // blocks of a dozen or so, with a map of block pointers beside them that
    // doubles as it grows (every size it had stays reserved for reuse).
    static constexpr size_t PendingBytes(size_t events)
    {
        return events * CEventArena::PieceSize(sizeof(SynthEvent) + 4 * sizeof(void*));
    }
    static constexpr size_t ActiveBytes(size_t events) { return events * sizeof(SynthEvent) * 3 / 2 + 64 * 1024; }
    size_t eventCapacity = kReservedEvents;
    CEventArena pendingArena{PendingBytes(kReservedEvents)};
    CEventArena activeArena{ActiveBytes(kReservedEvents)};
    // The threads that ran sub-blocks lately (a host may stream from a few
    // in turn), under the filter lock; the oldest gives way to a new one.
    static constexpr size_t kStreamingThreads = 8;
    std::thread::id streamingThreads[kStreamingThreads];
    size_t nextStreamingThread = 0;
    void NoteStreamingThread();
    bool OnStreamingThread() const;
    PendingEventQueue pendingEvents{SampleTimeLess{}, CArenaAllocator<SynthEvent>(&pendingArena)};
    ActiveEventList activeEvents{CArenaAllocator<SynthEvent>(&activeArena)};
    std::map<int32_t, SourceSettings> sourceSettings;
    LONGLONG position = 0;
    LONGLONG startSamples = 0;
    LONGLONG loopOffset = 0;

private:
    CCritSec* filterLock = nullptr;
    // The running counts behind Tally, under the filter lock.
    uint64_t queuedCount = 0;
    uint64_t dispatchedCount = 0;
    uint64_t discardedCount = 0;
    uint64_t flushedCount = 0;

    // The filter lock.
    CCritSec* FilterLock() const { return filterLock; }
    // Releases the four host services and clears `connected`.
    void DropHost();
    // EndSubBlock(1), then both queues emptied.
    void EmptyQueues();
    // Inserts a copy after every queued event of the same time. E_OUTOFMEMORY
    // leaves the queue as it was.
    HRESULT InsertPending(const SynthEvent& event);
    // The settings of a source, created with the defaults on first use; null
    // when a new entry cannot be made.
    SourceSettings* SettingsFor(int32_t sourceId);
    // Applies a source's settings to a due event; false when the source's
    // mute discards it.
    static bool ApplySettings(SourceSettings& settings, SynthEvent& event);
    // The pairing of BeginSubBlock: each note off closes the oldest sounding
    // note of its number that arrived before it.
    void PairNoteOffs();
    // RunSubBlock's close: `position` advanced by frames, then EndSubBlock(0),
    // its failure or S_OK.
    HRESULT FinishSubBlock(DWORD frames);
};
