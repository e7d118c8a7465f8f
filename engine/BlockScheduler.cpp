// The block scheduler: Receive and EndOfStream of the input pin, and the
// preparation and delivery of output buffers.
#include "engine/BlockScheduler.h"

#include "platform/com/ComPtr.h"
#include "platform/win32/CheckedMath.h"
#include "synth/SynthBase.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr DWORD kUnitsPerSecond = 10000000; // REFERENCE_TIME is in 100 ns

// start x rate / 10^7, truncating towards zero, on the exact product so that
// no time stamp a host sends can overflow; the result saturates at the 64-bit
// range.
LONGLONG SampleAtTime(REFERENCE_TIME start, DWORD rate)
{
    return MulDiv(start, rate, kUnitsPerSecond).Saturated();
}

// Whole frames in `bytes` (blockAlign is not 0). The block alignment is
// nearly always a power of two, and a shift costs far less than a division.
DWORD FramesIn(DWORD bytes, DWORD blockAlign)
{
    if ((blockAlign & (blockAlign - 1)) == 0) return bytes >> std::countr_zero(blockAlign);
    return bytes / blockAlign;
}

BOOL IsSet(HRESULT queryResult)
{
    return queryResult == S_OK ? TRUE : FALSE;
}

// The whole input buffer, silent when the sample says so.
BufferRecord InputRecord(IMediaSample* sample, DWORD frames)
{
    BufferRecord input{frames, 0, 0, sample, FALSE};
    ComPtr<ISilenceFlag> flag;
    if (SUCCEEDED(sample->QueryInterface(IID_ISilenceFlag, flag.PutVoid())) && flag) input.silent = flag->GetSilent();
    else flag.Detach();
    return input;
}

// Lends a caller's kept list to `local` for one call: the room it grew to
// serves again, and it goes back emptied on every way out. A call nested
// inside another finds it lent already and grows a list of its own, which
// then goes back in its place.
class CBorrowedList {
public:
    static constexpr size_t kKeepAtMost = 4096;

    CBorrowedList(std::vector<LONGLONG>* kept, std::vector<LONGLONG>& local) : kept(kept), local(local)
    {
        if (kept) local.swap(*kept);
        local.clear();
    }
    ~CBorrowedList()
    {
        // Room for an unusually long buffer is given back, not kept.
        if (!kept || local.capacity() > kKeepAtMost) return;
        local.clear();
        local.swap(*kept);
    }
    CBorrowedList(const CBorrowedList&) = delete;
    CBorrowedList& operator=(const CBorrowedList&) = delete;

private:
    std::vector<LONGLONG>* kept;
    std::vector<LONGLONG>& local;
};

} // namespace

// The output slots of one call: every pin of the list, and one record per
// connected pin in list order. Up to kInline pins live on the stack; more
// take one allocation. Whatever buffer a record still holds when the call
// ends is released undelivered, so an early exit can never leak one.
class CBlockScheduler::OutputSet {
public:
    static constexpr LONG kInline = 8;

    OutputSet() = default;
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;
    ~OutputSet()
    {
        for (LONG i = 0; i < count; ++i) {
            if (IMediaSample* s = records[i].sample) {
                records[i].sample = nullptr;
                s->Release();
            }
        }
    }

    HRESULT Gather(ISchedulerSite& list)
    {
        LONG n = list.GetOutputs(inlinePins, kInline);
        if (n <= kInline) {
            pinCount = std::max<LONG>(n, 0);
            return S_OK;
        }
        heapPins.reset(new (std::nothrow) CBlockOutput*[n]);
        heapOwners.reset(new (std::nothrow) CBlockOutput*[n]);
        heapRecords.reset(new (std::nothrow) BufferRecord[n]);
        if (!heapPins || !heapOwners || !heapRecords) return E_OUTOFMEMORY;
        pins = heapPins.get();
        owners = heapOwners.get();
        records = heapRecords.get();
        pinCount = std::min(n, list.GetOutputs(pins, n));
        return S_OK;
    }

    LONG PinCount() const { return pinCount; }
    CBlockOutput* Pin(LONG i) const { return pins[i]; }

    // The next free record, bound to pin.
    BufferRecord* Take(CBlockOutput* pin)
    {
        owners[count] = pin;
        records[count] = BufferRecord{};
        return &records[count++];
    }
    // The record just taken did not get a buffer.
    void Untake() { --count; }

    LONG Count() const { return count; }
    BufferRecord* Records() { return records; }
    BufferRecord& Record(LONG i) { return records[i]; }
    CBlockOutput* Owner(LONG i) const { return owners[i]; }

private:
    // Filled before they are read (Gather, Take), so left uninitialised.
    CBlockOutput* inlinePins[kInline];
    CBlockOutput* inlineOwners[kInline];
    BufferRecord inlineRecords[kInline];
    std::unique_ptr<CBlockOutput*[]> heapPins;
    std::unique_ptr<CBlockOutput*[]> heapOwners;
    std::unique_ptr<BufferRecord[]> heapRecords;
    CBlockOutput** pins = inlinePins;
    CBlockOutput** owners = inlineOwners;
    BufferRecord* records = inlineRecords;
    LONG pinCount = 0;
    LONG count = 0;
};

HRESULT CBlockScheduler::PrepareOutput(CBlockOutput* pin, BufferRecord* record, const REFERENCE_TIME* start,
                                       BOOL syncPoint, BOOL discontinuity, BOOL preroll)
{
    if (pin == nullptr || record == nullptr) return E_POINTER;
    if (!pin->IsOutputConnected()) return E_UNEXPECTED;
    const DWORD outAlign = site.Processor().GetOutputFormat()->nBlockAlign;
    // An output without a format cannot say how many frames a buffer holds.
    if (outAlign == 0) return E_UNEXPECTED;

    IMediaSample* raw = nullptr;
    const HRESULT hr = pin->GetOutputBuffer(&raw);
    if (FAILED(hr)) return hr; // a failed request hands over no reference
    if (raw == nullptr) return E_FAIL;
    ComPtr<IMediaSample> sample = ComPtr<IMediaSample>::Attach(raw);

    REFERENCE_TIME time = start ? *start : 0;
    sample->SetTime(start ? &time : nullptr, nullptr);
    sample->SetSyncPoint(syncPoint);
    sample->SetDiscontinuity(discontinuity);
    sample->SetPreroll(preroll);

    const LONG size = sample->GetSize();
    *record = BufferRecord{size > 0 ? FramesIn(DWORD(size), outAlign) : 0, 0, pin->OutputPinId(), nullptr, TRUE};
    ComPtr<ISilenceFlag> flag;
    if (SUCCEEDED(sample->QueryInterface(IID_ISilenceFlag, flag.PutVoid())) && flag) flag->SetSilent(1);
    else flag.Detach();
    record->sample = sample.Detach();
    return S_OK;
}

HRESULT CBlockScheduler::DeliverOutput(CBlockOutput* pin, BufferRecord* record, LONG mode, BOOL release)
{
    if (record == nullptr || record->sample == nullptr) return E_POINTER;
    HRESULT hr = S_OK;
    if (pin == nullptr) {
        hr = E_POINTER;
    } else if (!pin->IsOutputConnected()) {
        hr = E_UNEXPECTED;
    } else if (mode == kDeliverEndOfStream) {
        hr = pin->DeliverOutputEnd();
    } else if (mode == kDeliverData) {
        const DWORD outAlign = site.Processor().GetOutputFormat()->nBlockAlign;
        // Never written: silence, as zeros where the sample has no flag for it.
        if (record->silent) WritableData(record, outAlign);
        const ULONGLONG bytes = ULONGLONG(record->frameCount) * outAlign;
        hr = bytes > ULONGLONG(std::numeric_limits<LONG>::max()) ? E_FAIL
                                                                 : record->sample->SetActualDataLength(LONG(bytes));
        if (SUCCEEDED(hr)) hr = pin->DeliverOutputSample(record->sample);
    }
    // Released on every way out when asked, so that a refused delivery does
    // not keep the buffer from its allocator.
    if (release) {
        IMediaSample* s = record->sample;
        record->sample = nullptr;
        s->Release();
    }
    return hr;
}

CCritSec* CBlockScheduler::FilterLock()
{
    return &site.Processor().lock;
}

HRESULT CBlockScheduler::TakeOutputBuffers(OutputSet& outputs, const REFERENCE_TIME* start, BOOL syncPoint,
                                           BOOL discontinuity, BOOL preroll)
{
    HRESULT hr = outputs.Gather(site);
    if (FAILED(hr)) return hr;
    for (LONG i = 0; i < outputs.PinCount(); ++i) {
        CBlockOutput* pin = outputs.Pin(i);
        if (!pin || !pin->IsOutputConnected()) continue;
        BufferRecord* record = outputs.Take(pin);
        hr = PrepareOutput(pin, record, start, syncPoint, discontinuity, preroll);
        if (FAILED(hr)) {
            outputs.Untake();
            return hr;
        }
    }
    return S_OK;
}

// A discontinuity moves the parameter timeline to the sample's time stamp;
// any other sample keeps counting, whatever its stamp says.
CBlockScheduler::Stamp CBlockScheduler::StampTimeline(IMediaSample* sample)
{
    Stamp stamp;
    stamp.discontinuity = IsSet(sample->IsDiscontinuity());
    if (stamp.discontinuity) {
        REFERENCE_TIME stop = 0;
        const HRESULT hr = sample->GetTime(&stamp.start, &stop);
        if (hr == S_OK || hr == VFW_S_NO_STOP_TIME) {
            site.StreamPosition() = SampleAtTime(stamp.start, site.Processor().GetInputFormat()->nSamplesPerSec);
            stamp.timed = true;
        }
    }
    return stamp;
}

// One buffer per connected output, stamped and flagged like the input, and
// holding at least the input's frames.
HRESULT CBlockScheduler::PrepareOutputs(IMediaSample* sample, const Stamp& stamp, DWORD frames, OutputSet& outputs)
{
    const BOOL sync = IsSet(sample->IsSyncPoint());
    const BOOL preroll = IsSet(sample->IsPreroll());
    HRESULT hr = TakeOutputBuffers(outputs, stamp.timed ? &stamp.start : nullptr, sync, stamp.discontinuity, preroll);
    if (FAILED(hr)) return hr;
    const DWORD outAlign = site.Processor().GetOutputFormat()->nBlockAlign;
    for (LONG i = 0; i < outputs.Count(); ++i) {
        BufferRecord& r = outputs.Record(i);
        if (r.frameCount < frames) return E_FAIL;
        r.frameCount = frames;
        // The output holds the same frames in its own layout, which may
        // differ from the input's in channel count.
        r.sample->SetActualDataLength(LONG(frames * outAlign));
    }
    return S_OK;
}

// The parameters in force for a sub-block are those at the change point that
// ends it; the frames after the last change point keep its values. The buffer
// starts at the stream position, which moves only once it is delivered.
HRESULT CBlockScheduler::RunSubBlocks(const std::vector<LONGLONG>& points, DWORD frames, DWORD inAlign,
                                      BufferRecord& input, OutputSet& outputs)
{
    const DWORD outAlign = site.Processor().GetOutputFormat()->nBlockAlign;
    LONGLONG last = site.StreamPosition();
    DWORD done = 0;
    for (const LONGLONG c : points) {
        HRESULT hr = site.UpdateValuesAt(c);
        if (FAILED(hr)) return hr;
        if (c == last) continue;
        const LONGLONG gap = WrapSub64(c, last);
        const DWORD len = gap > 0 ? DWORD(std::min<LONGLONG>(gap, frames - done)) : 0;
        if (len == 0) continue;
        hr = RunSubBlock(c, len, input, outputs, inAlign, outAlign);
        if (FAILED(hr)) return hr;
        done += len;
        last = c;
    }
    if (done < frames)
        return RunSubBlock(points.empty() ? 0 : points.back(), frames - done, input, outputs, inAlign, outAlign);
    return S_OK;
}

HRESULT CBlockScheduler::RunSubBlock(LONGLONG c, DWORD len, BufferRecord& input, OutputSet& outputs, DWORD inAlign,
                                     DWORD outAlign)
{
    input.frameCount = len;
    for (LONG i = 0; i < outputs.Count(); ++i) outputs.Record(i).frameCount = len;

    CGateProcessor& processor = site.Processor();
    const HRESULT hr = site.Synth().RunSubBlock(len, [&](LONGLONG position, ActiveEventList& events) {
        processor.Process(c, &input, outputs.Records(), DWORD(outputs.Count()), position, &events);
    });
    if (FAILED(hr)) return hr;

    // Each side steps by its own frame size: one channel in and two out
    // advance the output twice as far.
    input.byteOffset += LONG(len * inAlign);
    for (LONG i = 0; i < outputs.Count(); ++i) outputs.Record(i).byteOffset += LONG(len * outAlign);
    return S_OK;
}

// Every output buffer goes downstream whole; a downstream failure on one
// output does not keep the others from theirs.
void CBlockScheduler::Deliver(OutputSet& outputs, DWORD frames)
{
    for (LONG i = 0; i < outputs.Count(); ++i) {
        BufferRecord& r = outputs.Record(i);
        r.byteOffset = 0;
        r.frameCount = frames;
    }
    for (LONG i = 0; i < outputs.Count(); ++i) DeliverOutput(outputs.Owner(i), &outputs.Record(i), kDeliverData, TRUE);
}

HRESULT CBlockScheduler::Receive(IMediaSample* sample)
{
    CAutoLock guard(FilterLock());
    if (sample == nullptr) return E_POINTER;
    const DWORD inAlign = site.Processor().GetInputFormat()->nBlockAlign;
    // No input format yet: the pin was never connected.
    if (inAlign == 0) return VFW_E_NOT_CONNECTED;
    const LONG length = sample->GetActualDataLength();
    if (length < 0 || length > sample->GetSize()) return E_INVALIDARG;

    // Where the buffer lies on the parameter timeline, and where the
    // parameters change inside it.
    const Stamp stamp = StampTimeline(sample);
    const DWORD frames = FramesIn(DWORD(length), inAlign);
    BufferRecord input = InputRecord(sample, frames);
    const LONGLONG first = site.StreamPosition();
    std::vector<LONGLONG> points;
    CBorrowedList borrowed(site.KeptChangePoints(), points);
    HRESULT hr = site.GetChangePoints(first, SaturatingAdd(first, frames), points);
    if (FAILED(hr)) return hr;

    OutputSet outputs;
    hr = PrepareOutputs(sample, stamp, frames, outputs);
    if (FAILED(hr)) return hr;
    hr = RunSubBlocks(points, frames, inAlign, input, outputs);
    if (FAILED(hr)) return hr;
    Deliver(outputs, frames);
    site.StreamPosition() = SaturatingAdd(site.StreamPosition(), frames);

    // The buffer closes with one more EndSubBlock(0), after delivery: the
    // queue hooks get one more look at every note still active once the
    // buffer has gone downstream, and a failure they report is the answer
    // to Receive. Nothing falls due for pruning in between (`position` has
    // not moved since the last sub-block's call), so with the gate
    // processor's hooks, which keep every note, both queues stay as they
    // are. For a buffer of no frames it is the only call.
    hr = site.Synth().EndSubBlock(0);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CBlockScheduler::EndOfStream()
{
    CAutoLock guard(FilterLock());
    OutputSet outputs;
    HRESULT hr = TakeOutputBuffers(outputs, nullptr, FALSE, FALSE, FALSE);
    if (FAILED(hr)) return hr;
    if (outputs.Count() == 0) return S_OK;

    const DWORD n = outputs.Record(0).frameCount;
    for (LONG i = 1; i < outputs.Count(); ++i) {
        if (outputs.Record(i).frameCount < n) return E_FAIL;
    }
    for (LONG i = 0; i < outputs.Count(); ++i) outputs.Record(i).frameCount = n;

    // No input record: the processor answers that nothing further comes.
    CGateProcessor& processor = site.Processor();
    const LONGLONG streamPosition = site.StreamPosition();
    hr = site.Synth().RunEndOfStream(n, [&](LONGLONG position, ActiveEventList& events) {
        processor.Process(streamPosition, nullptr, outputs.Records(), DWORD(outputs.Count()), position, &events);
    });
    if (FAILED(hr)) return hr;

    for (LONG i = 0; i < outputs.Count(); ++i)
        hr = DeliverOutput(outputs.Owner(i), &outputs.Record(i), kDeliverEndOfStream, TRUE);
    return hr;
}
