// Test doubles for the soft-synth base: a processor that records its hooks
// and can answer chosen results, a CSynthBase subclass that supplies the
// filter's parts (pins, IUnknown), and a fixture with a host connected.
#pragma once

#include "engine/ProcessorLink.h"
#include "host/services/Host.h"
#include "host/services/HostEvents.h"
#include "host/services/HostLists.h"
#include "platform/com/TaskMem.h"
#include "platform/win32/MessagePresenter.h"
#include "synth/SynthBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

// The real processor with its three queue hooks recorded; each hook answers
// the processor's own result unless a test gives it one.
class CRecordingProcessor : public CGateProcessor {
public:
    explicit CRecordingProcessor(CSynthBase* owner) : CGateProcessor(owner) {}

    struct RetainCall {
        SynthEvent event;
        LONG flushing;
    };
    std::vector<SynthEvent> accepted;
    std::vector<SynthEvent> admitted;
    std::vector<RetainCall> retained;
    // Called with the event; an empty optional answers the processor's own result.
    std::function<std::optional<LONG>(const SynthEvent&)> acceptResult;
    std::function<std::optional<LONG>(const SynthEvent&)> admitResult;
    std::function<std::optional<LONG>(const SynthEvent&, LONG)> retainResult;

    LONG AcceptEvent(SynthEvent* e) override
    {
        accepted.push_back(*e);
        if (acceptResult)
            if (auto r = acceptResult(*e)) return *r;
        return CGateProcessor::AcceptEvent(e);
    }
    LONG AdmitNote(SynthEvent* e) override
    {
        admitted.push_back(*e);
        if (admitResult)
            if (auto r = admitResult(*e)) return *r;
        return CGateProcessor::AdmitNote(e);
    }
    LONG RetainNote(SynthEvent* e, LONG flushing) override
    {
        retained.push_back({*e, flushing});
        if (retainResult)
            if (auto r = retainResult(*e, flushing)) return *r;
        return CGateProcessor::RetainNote(e, flushing);
    }

    int32_t HeldCount() const { return heldCount; }
    bool KeyHeld(int key) const { return heldNotes[key] != 0; }
    bool TimedSounding() const { return timedActive != 0; }
};

// Composed as the filter is: the synth base first, the processor second.
class CTestSynth : public CSynthBase, public CRecordingProcessor {
public:
    explicit CTestSynth(HRESULT* hr) : CSynthBase(hr), CRecordingProcessor(this)
    {
        GetInputFormat()->nSamplesPerSec = 44100;
    }

    // IUnknown of the three interfaces: the object is owned by the test, so
    // the count is only watched, never acted on.
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (iid == IID_IUnknown || iid == IID_ISoftSynth || iid == IID_ISoftSynth2)
            *ppv = static_cast<ISoftSynth*>(this);
        else if (iid == IID_ISourceSettings) *ppv = static_cast<ISourceSettings*>(this);
        else if (iid == IID_IHostCompanionSlot) *ppv = static_cast<IHostCompanionSlot*>(this);
        else return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }

    HRESULT AddOutputPin(const char*, LONG*) override { return E_NOTIMPL; }
    HRESULT RemoveOutputPin(LONG) override { return E_NOTIMPL; }
    HRESULT RemoveAllOutputPins() override { return S_OK; }
    IPin* FindOutputPin(LONG) override { return nullptr; }
    LONG GetOutputPinCount() override { return 0; }
    LONG GetOutputPinId(LONG) override { return -1; }

    // What the block scheduler does for one sub-block of n samples, with the
    // processor's event walk in the middle, all under the filter lock; the
    // first failure is returned.
    HRESULT RunSubBlock(LONG n)
    {
        CAutoLock guard(&lock);
        HRESULT hr = BeginSubBlock(n);
        if (FAILED(hr)) return hr;
        BufferRecord input{static_cast<DWORD>(n), 0, 0, nullptr, FALSE};
        Process(0, &input, nullptr, 0, position, &activeEvents);
        position += n;
        hr = EndSubBlock(0);
        return FAILED(hr) ? hr : S_OK;
    }

    // Test access to the queues and the time base.
    LONGLONG& Position() { return position; }
    LONGLONG StartSamples() const { return startSamples; }
    LONGLONG LoopOffset() const { return loopOffset; }
    const PendingEventQueue& Pending() const { return pendingEvents; }
    ActiveEventList& Active() { return activeEvents; }
    const std::map<int32_t, SourceSettings>& Settings() const { return sourceSettings; }
    CInstrumentNames* Names() const { return instrumentNames; }
    IUnknown* HeldCompanion() const { return companion; }
    bool HoldsConverter() const { return timeConverter != nullptr; }
    bool HoldsConverterEx() const { return timeConverterEx != nullptr; }
    bool HoldsNotify() const { return notify != nullptr; }
    CCritSec& FilterLockForTest() { return lock; }

private:
    CProcessorLink<CTestSynth> link{this, this};
    std::atomic<ULONG> refs{1};
};

// A SynthEvent is packed: its wider fields may sit at odd addresses, and
// gtest's comparisons bind references to their arguments. Val copies a field
// out first.
template <class T>
T Val(T value)
{
    return value;
}

// True when another thread can take the lock now, i.e. nobody holds it.
inline bool LockIsFree(CCritSec& lock)
{
    bool free = false;
    std::thread([&] {
        free = lock.TryLock();
        if (free) lock.Unlock();
    }).join();
    return free;
}

// A synth connected to a host whose host time unit is the millisecond, at
// 44100 Hz. On teardown the synth is destroyed and every host object must be
// back at the count its creator holds.
class SynthTest : public ::testing::Test {
protected:
    // Message boxes are counted, not shown.
    static inline std::atomic<int> messages{0};
    static int CountMessage(const char*, const char*, UINT)
    {
        ++messages;
        return IDOK;
    }

    void SetUp() override
    {
        NdxFailAllocationAfter(-1);
        messages = 0;
        previousPresenter = NdxSetMessagePresenter(&CountMessage);
        synth = std::make_unique<CTestSynth>(&constructed);
        ASSERT_EQ(constructed, S_OK);
        host = MakeHost(OfferTimeConverter | OfferCompanion | OfferNotify);
        ASSERT_EQ(Connect(host), S_OK);
    }

    void TearDown() override
    {
        NdxFailAllocationAfter(-1);
        synth.reset();
        NdxSetMessagePresenter(previousPresenter);
        for (const ComPtr<CHost>& h : hosts) ExpectHostCountsAtStart(h.Get());
    }

    // The fixture owns the host; tests use the pointer.
    CHost* MakeHost(DWORD offer, const CTempoMap& map = CTempoMap::Milliseconds())
    {
        CHost* raw = nullptr;
        EXPECT_EQ(CHost::Create(map, 44100, offer, &raw), S_OK);
        hosts.push_back(ComPtr<CHost>::Attach(raw));
        return raw;
    }

    static void ExpectHostCountsAtStart(CHost* h)
    {
        EXPECT_EQ(h->RefCount(), 1);
        EXPECT_EQ(h->TimeConverter()->RefCount(), 1);
        EXPECT_EQ(h->TimeConverterEx()->RefCount(), 1);
        EXPECT_EQ(h->Companion()->RefCount(), 1);
        EXPECT_EQ(h->Notifications()->RefCount(), 1);
    }

    // Connect takes over one reference with the pointer; hand it one.
    HRESULT Connect(IUnknown* h)
    {
        if (h) h->AddRef();
        return synth->Connect(h);
    }

    HRESULT Queue(LONG sourceId, std::vector<SynthEvent> events)
    {
        ComPtr<CHostEventList> list = ComPtr<CHostEventList>::Attach(CHostEventList::Create(std::move(events)));
        HRESULT hr = synth->QueueEvents(0, 0, sourceId, list.Get());
        EXPECT_EQ(list->RefCount(), 1);
        return hr;
    }

    HRESULT QueueShort(LONG sourceId, std::vector<ShortMessage> messages)
    {
        return QueueShortList(sourceId, std::move(messages));
    }

    // Safe to call from any thread.
    HRESULT QueueShortList(LONG sourceId, std::vector<ShortMessage> messages)
    {
        ComPtr<CHostMessageList> list = ComPtr<CHostMessageList>::Attach(CHostMessageList::Create(std::move(messages)));
        HRESULT hr = synth->QueueShortMessages(sourceId, list.Get());
        EXPECT_EQ(list->RefCount(), 1);
        return hr;
    }

    HRESULT Set(LONG sourceId, int32_t setting, uint8_t value, uint8_t mask = 0)
    {
        SourceSettingChange change{setting, sourceId, value, mask};
        return synth->SetSourceSetting(&change);
    }

    // Notes in activeEvents, as (key, duration) pairs in list order.
    std::vector<std::pair<int, int>> ActiveNotes()
    {
        std::vector<std::pair<int, int>> out;
        for (const SynthEvent& e : synth->Active())
            if (e.kind == Note) out.emplace_back(int(e.data1), int(e.duration));
        return out;
    }

    NdxMessagePresenter previousPresenter = nullptr;
    HRESULT constructed = S_OK;
    std::unique_ptr<CTestSynth> synth;
    CHost* host = nullptr;
    std::vector<ComPtr<CHost>> hosts;
};

using hostevents::ControllerEvent;
using hostevents::MuteEvent;
using hostevents::NoteEvent;
using hostevents::Short;
