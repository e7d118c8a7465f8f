// A stand-in for the filter around the block scheduler: the synth base and
// the processor composed as the filter composes them, a real parameter
// store, and output pins whose "allocator" hands out memory samples and
// whose "downstream" records what arrives. Every sample handed out stays
// listed, so a test can see that none is still held after a call.
#pragma once

#include "engine/BlockScheduler.h"
#include "engine/ProcessorLink.h"
#include "params/ParamStore.h"
#include "synth/SynthBase.h"
#include "tests/support/MemorySample.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace schedtest {

// Turns a buffer pushed into CSchedulerRig into records a test can compare. Receive builds a
// CBlockScheduler over the rig, which reads parameters, positions and outputs back through the
// rig's ISchedulerSite methods. Process logs a ProcessCall before handing on to the gate
// processor, and CFakeOutput supplies the buffers and copies what is delivered into Delivery
// entries. Because Receive and EndOfStream make a new scheduler for each call, whatever must last
// from buffer to buffer, such as the positions, the events and the kept change-point list, lives
// in the rig.
inline WAVEFORMATEX FloatFormat(WORD channels, DWORD rate = 44100)
{
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    // Four bytes per float, so stereo gives 8 bytes a frame and, at 44100 Hz, 352800 bytes a
    // second. The byte rate below is computed from this field, so it must be set first.
    f.nBlockAlign = WORD(channels * 4);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    f.wBitsPerSample = 32;
    return f;
}

// What one delivery brought downstream.
struct Delivery {
    std::vector<float> data; // the actual data length's worth
    LONG length = 0;
    HRESULT timeResult = S_OK;
    // Meaningful only when timeResult is a success code.
    REFERENCE_TIME start = 0;
    bool sync = false;
    bool discontinuity = false;
    bool preroll = false;
    LONG silent = 0; // the sample's silence flag (0 without one)
};

// An output pin scripted through its public fields: a test sets connected or one of the result
// codes before the call and reads the records afterwards.
class CFakeOutput final : public CBlockOutput {
public:
    CFakeOutput(LONG id, LONG bufferBytes, bool offerSilence = false)
        : id(id),
          bufferBytes(bufferBytes),
          offerSilence(offerSilence)
    {}

    bool IsOutputConnected() override { return connected; }
    HRESULT GetOutputBuffer(IMediaSample** sample) override
    {
        // A scripted failure returns before a sample exists, so handedOut does not grow and the
        // caller's pointer is left unwritten.
        if (FAILED(bufferResult)) return bufferResult;
        ComPtr<CMemorySample> s = CMemorySample::Create(bufferBytes, offerSilence);
        // Allocator memory is not clean: stale audio shows a missing zero-fill.
        for (LONG i = 0; i + 4 <= bufferBytes; i += 4) {
            const float stale = 7.0f;
            std::memcpy(s->Data() + i, &stale, 4);
        }
        handedOut.push_back(s);
        *sample = s.Get();
        // This reference belongs to the caller, who must release it. The list keeps its own, so a
        // sample that was never released stays above a count of 1.
        s->AddRef();
        return S_OK;
    }
    HRESULT DeliverOutputSample(IMediaSample* sample) override
    {
        Delivery d;
        d.length = sample->GetActualDataLength();
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        // The length is in bytes, so 16000 bytes become 4000 floats. They are copied here because
        // the sample goes back to the scheduler when this call returns.
        d.data.assign(reinterpret_cast<float*>(p), reinterpret_cast<float*>(p) + d.length / 4);
        REFERENCE_TIME stop = 0;
        d.timeResult = sample->GetTime(&d.start, &stop);
        // These queries answer S_OK for yes and S_FALSE for no. Both are success codes, so
        // SUCCEEDED would read a no as a yes.
        d.sync = sample->IsSyncPoint() == S_OK;
        d.discontinuity = sample->IsDiscontinuity() == S_OK;
        d.preroll = sample->IsPreroll() == S_OK;
        ComPtr<ISilenceFlag> flag;
        if (SUCCEEDED(sample->QueryInterface(IID_ISilenceFlag, flag.PutVoid()))) d.silent = flag->GetSilent();
        deliveries.push_back(std::move(d));
        // The delivery is recorded even when the scripted answer is a failure, so a test can see
        // both the attempt and the reaction to it.
        return deliverResult;
    }
    HRESULT DeliverOutputEnd() override
    {
        ++endOfStreams;
        return endResult;
    }
    LONG OutputPinId() override { return id; }

    // Samples handed out that someone besides this list still holds.
    int Outstanding() const
    {
        int n = 0;
        // The list's own reference accounts for 1, so anything above that is a foreign holder. A
        // sample counts once here however many extra references it has.
        for (const auto& s : handedOut) n += s->RefCount() > 1 ? 1 : 0;
        return n;
    }

    LONG id;
    LONG bufferBytes;
    bool offerSilence;
    bool connected = true;
    HRESULT bufferResult = S_OK;
    HRESULT deliverResult = S_OK;
    HRESULT endResult = S_OK;
    // Keeps the samples alive as long as the output, and its size doubles as the number of buffer
    // requests that succeeded.
    std::vector<ComPtr<CMemorySample>> handedOut;
    std::vector<Delivery> deliveries;
    int endOfStreams = 0;
};

// The store forwards QueryInterface to its owner; nothing here asks.
struct NullOwner final : IUnknown {
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Counting is pointless here: the owner is a member of the rig and lives exactly as long as it
    // does, so Release must not delete it.
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
};

// One Process call as the processor saw it.
struct ProcessCall {
    LONGLONG changePoint;
    bool hasInput;
    // Taken from the input record, so it is 0 for a call without input, such as the one at end of
    // stream.
    DWORD frames;
    LONG inputOffset;
    DWORD outputCount;
    std::vector<LONG> outputOffsets;
    LONGLONG position;
    float passive;
    size_t activeEvents;
};

// One object plays site, synth base and processor, so whatever the scheduler reaches through
// Processor(), Synth() or the site methods is the same state the test inspects.
class CSchedulerRig final : public CSynthBase, public CGateProcessor, public ISchedulerSite {
public:
    CSchedulerRig() : CSynthBase(&constructResult), CGateProcessor(this)
    {
        IMediaParams* params = nullptr;
        EXPECT_EQ(S_OK, CParamStore::Create(&params, &nullOwner));
        paramStore = CParamStore::FromInterface(params);
        Initialize();
        // Needs paramStore, which SetFormats passes the sample rate to, so it comes after the
        // store is assigned.
        SetFormats(2, 2);
    }
    ~CSchedulerRig() override
    {
        // This body runs before nullOwner and the base classes are destroyed, so the store lets go
        // of its owner while the owner still exists. The pointer is cleared so that no base
        // destructor sees a released store.
        paramStore->ClearOwner();
        paramStore->Release();
        paramStore = nullptr;
    }

    // Gives both formats and the store one rate, so that envelope times become sample positions on
    // the scale the buffers use. Changing the rate in a format alone would leave the store behind.
    void SetFormats(WORD inChannels, WORD outChannels, DWORD rate = 44100)
    {
        inputFormat = FloatFormat(inChannels, rate);
        outputFormat = FloatFormat(outChannels, rate);
        paramStore->SetSampleRate(LONG(rate));
    }
    CParamStore* Store() { return paramStore; }

    // Ids count from 1 in the order of adding. The returned reference survives later calls,
    // because a growing vector moves the unique_ptrs and not the outputs they own.
    CFakeOutput& AddOutput(LONG bufferBytes, bool offerSilence = false)
    {
        outputs.push_back(std::make_unique<CFakeOutput>(LONG(outputs.size() + 1), bufferBytes, offerSilence));
        return *outputs.back();
    }

    CBlockScheduler Scheduler() { return CBlockScheduler(*this); }
    HRESULT Receive(IMediaSample* s) { return Scheduler().Receive(s); }
    HRESULT EndOfStream() { return Scheduler().EndOfStream(); }

    // Straight into the pending queue, as intake would put it.
    void Queue(const SynthEvent& e) { pendingEvents.insert(e); }
    // The event timeline, separate from streamPosition. After a 2000-frame discontinuous buffer
    // stamped at one second, this one is 2000 while streamPosition is 46100.
    LONGLONG& Position() { return position; }
    ActiveEventList& Active() { return activeEvents; }
    float Fade() const { return fade; }
    int32_t Held() const { return heldCount; }

    // Processor and hooks, recorded.
    LONG Process(LONGLONG c, BufferRecord* in, BufferRecord* outs, DWORD n, LONGLONG pos,
                 ActiveEventList* events) override
    {
        // Filled before the gate processor runs, so the offsets, the parameter value and the event
        // count are those the scheduler passed in, not what processing left behind.
        ProcessCall call{c,
                         in != nullptr,
                         in ? in->frameCount : 0,
                         in ? in->byteOffset : 0,
                         n,
                         {},
                         pos,
                         paramStore->EffectiveValue(Passive),
                         events ? events->size() : 0};
        for (DWORD i = 0; i < n; ++i) call.outputOffsets.push_back(outs[i].byteOffset);
        calls.push_back(call);
        return CGateProcessor::Process(c, in, outs, n, pos, events);
    }
    // A nonzero admitResult replaces the real answer; 0 lets the gate processor decide. RetainNote
    // follows the same rule.
    LONG AdmitNote(SynthEvent* e) override { return admitResult ? admitResult : CGateProcessor::AdmitNote(e); }
    LONG RetainNote(SynthEvent* e, LONG flushing) override
    {
        // Counted before the scripted answer is considered, so forced results count too.
        ++retainCalls;
        return retainResult ? retainResult : CGateProcessor::RetainNote(e, flushing);
    }

    // ISchedulerSite
    CGateProcessor& Processor() override { return *this; }
    CSynthBase& Synth() override { return *this; }
    LONGLONG& StreamPosition() override { return streamPosition; }
    HRESULT GetChangePoints(LONGLONG from, LONGLONG to, std::vector<LONGLONG>& points) override
    {
        return paramStore->GetChangePoints(from, to, points);
    }
    HRESULT UpdateValuesAt(LONGLONG changePoint) override { return paramStore->UpdateValuesAt(changePoint); }
    std::vector<LONGLONG>* KeptChangePoints() override { return keptChangePoints; }
    LONG GetOutputs(CBlockOutput** slots, LONG capacity) override
    {
        // Returns the full number even when fewer slots were filled, so a caller can tell its
        // array was too short: 11 outputs with room for 8 fill 8 slots and return 11.
        const LONG n = LONG(outputs.size());
        for (LONG i = 0; i < n && i < capacity; ++i) slots[i] = outputs[i].get();
        return n;
    }

    // The filter's parts the rig does not have.
    HRESULT AddOutputPin(const char*, LONG*) override { return E_NOTIMPL; }
    HRESULT RemoveOutputPin(LONG) override { return E_NOTIMPL; }
    HRESULT RemoveAllOutputPins() override { return S_OK; }
    IPin* FindOutputPin(LONG) override { return nullptr; }
    LONG GetOutputPinCount() override { return LONG(outputs.size()); }
    LONG GetOutputPinId(LONG) override { return -1; }
    // A fixed number of samples per host time unit, without a host.
    LONGLONG HostTimeToSamples(LONG hostTime) override { return hostTime; }
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    HRESULT constructResult = S_OK;
    LONGLONG streamPosition = 0;
    std::vector<LONGLONG>* keptChangePoints = nullptr; // none: each call uses its own list
    std::vector<std::unique_ptr<CFakeOutput>> outputs;
    std::vector<ProcessCall> calls;
    LONG admitResult = 0;
    LONG retainResult = 0;
    int retainCalls = 0;

private:
    CProcessorLink<CSchedulerRig> link{this, this};
    NullOwner nullOwner;
};

// An input sample of `frames` frames of `channels` channels; the floats are
// 1, 2, 3, ... so every frame is recognisable downstream.
inline ComPtr<CMemorySample> Input(DWORD frames, WORD channels = 2, bool offerSilence = false)
{
    ComPtr<CMemorySample> s = CMemorySample::Create(LONG(frames * channels * 4), offerSilence);
    for (DWORD i = 0; i < frames * channels; ++i) {
        // With several channels, frame k starts at k * channels + 1, so stereo frame 882 starts
        // with 1765. A float holds whole numbers exactly up to 16777216, far above what the tests
        // need.
        const float v = float(i + 1);
        std::memcpy(s->Data() + i * 4, &v, 4);
    }
    return s;
}

// sampleTime is on the event timeline, not the parameter timeline. The tests pass a duration of -1
// for a note that stays active until its note off.
inline SynthEvent NoteEvent(uint8_t key, int32_t duration, LONGLONG sampleTime)
{
    SynthEvent e{};
    e.kind = EventKind::Note;
    e.data1 = key;
    e.data2 = 100;
    e.duration = duration;
    e.sampleTime = sampleTime;
    return e;
}

// A sample that reports whatever actual data length a test gives it, over a
// real memory sample: how a careless host's sample looks to the filter.
class CLyingSample final : public IMediaSample {
public:
    CLyingSample(ComPtr<CMemorySample> inner, LONG reportedLength) : inner(std::move(inner)), length(reportedLength) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMediaSample) {
            *ppv = static_cast<IMediaSample*>(this);
            // Hands out the wrapper and not the inner sample, so the caller keeps seeing the false
            // length.
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        // ISilenceFlag is refused too, even if the inner sample offers it.
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; } // lives on the test's stack
    STDMETHODIMP GetPointer(BYTE** p) override { return inner->GetPointer(p); }
    STDMETHODIMP_(LONG) GetSize() override { return inner->GetSize(); }
    STDMETHODIMP GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override { return inner->GetTime(s, e); }
    STDMETHODIMP SetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override { return inner->SetTime(s, e); }
    STDMETHODIMP IsSyncPoint() override { return inner->IsSyncPoint(); }
    STDMETHODIMP SetSyncPoint(BOOL b) override { return inner->SetSyncPoint(b); }
    STDMETHODIMP IsPreroll() override { return inner->IsPreroll(); }
    STDMETHODIMP SetPreroll(BOOL b) override { return inner->SetPreroll(b); }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return length; }
    // Refused, so the reported length stays the one the test chose.
    STDMETHODIMP SetActualDataLength(LONG) override { return E_INVALIDARG; }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** t) override { return inner->GetMediaType(t); }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* t) override { return inner->SetMediaType(t); }
    STDMETHODIMP IsDiscontinuity() override { return inner->IsDiscontinuity(); }
    STDMETHODIMP SetDiscontinuity(BOOL b) override { return inner->SetDiscontinuity(b); }
    STDMETHODIMP GetMediaTime(LONGLONG* s, LONGLONG* e) override { return inner->GetMediaTime(s, e); }
    STDMETHODIMP SetMediaTime(LONGLONG* s, LONGLONG* e) override { return inner->SetMediaTime(s, e); }

private:
    ComPtr<CMemorySample> inner;
    LONG length;
    ULONG refs = 1;
};

inline MP_ENVELOPE_SEGMENT Segment(REFERENCE_TIME start, REFERENCE_TIME end, float from, float to,
                                   MP_CURVE_TYPE curve = MP_CURVE_LINEAR)
{
    MP_ENVELOPE_SEGMENT s{};
    s.rtStart = start;
    s.rtEnd = end;
    s.valStart = from;
    s.valEnd = to;
    s.iCurve = curve;
    // The standard flag makes the curve start at valStart as given, instead of at the parameter's
    // current or neutral value.
    s.flags = MPF_ENVLP_STANDARD;
    return s;
}

} // namespace schedtest
