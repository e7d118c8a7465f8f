// MIDI intake: the host's event lists and short-message lists become
// SynthEvents stamped with a sample position on the event timeline and wait
// in pendingEvents. Also the operations that restart the timeline or empty
// the queues.
#include "synth/SynthBase.h"

#include "platform/com/TaskMem.h"
#include "platform/win32/CheckedMath.h"
#include "platform/win32/CritSec.h"

#include <new>

namespace {

// Decodes one packed short message into `e` (whose other fields are already
// filled). False for a message that is not a channel message (a data byte
// in the status position, or a system message such as timing clock): it is
// skipped without a hook call.
bool DecodeShortMessage(uint32_t message, SynthEvent& e)
{
    const uint8_t status = static_cast<uint8_t>(message);
    const uint8_t d1 = static_cast<uint8_t>(message >> 8);
    const uint8_t d2 = static_cast<uint8_t>(message >> 16);
    switch (status & 0xF0) {
    case 0x90:
    case 0x80:
        e.kind = Note;
        e.data1 = d1 & 0x7F;
        e.data2 = d2 & 0x7F;
        // A note on with velocity 0 is a note off.
        e.duration = ((status & 0xF0) == 0x90 && d2 != 0) ? -1 : 0;
        return true;
    case 0xA0:
        e.kind = KeyPressure;
        e.data1 = d1 & 0x7F;
        e.data2 = d2 & 0x7F;
        return true;
    case 0xB0:
        e.kind = Controller;
        e.data1 = d1 & 0x7F;
        e.data2 = d2 & 0x7F;
        return true;
    case 0xC0:
        e.kind = Program;
        e.data1 = d1 & 0x7F;
        e.data2 = d2 & 0x7F;
        e.SetProgramMark();
        return true;
    case 0xD0:
        e.kind = ChannelPressure;
        e.data2 = d1 & 0x7F;
        return true;
    case 0xE0:
        // 14 bits, centre 0. The data bytes are masked like every other
        // kind's, so a malformed byte cannot leave the -8192..8191 range.
        e.kind = PitchWheel;
        e.wheel = static_cast<int16_t>((d2 & 0x7F) * 128 + (d1 & 0x7F) - 8192);
        return true;
    default: return false;
    }
}

} // namespace

HRESULT CSynthBase::InsertPending(const SynthEvent& event)
{
    // The countdown lets tests fail this insertion as if the node could not be had.
    if (NdxAllocationShouldFail()) return E_OUTOFMEMORY;
    if (pendingEvents.size() + activeEvents.size() >= eventCapacity) {
        // Full queues: a host thread may wait while the storage doubles; the
        // streaming thread gets the refusal instead.
        if (OnStreamingThread()) return E_OUTOFMEMORY;
        if (!pendingArena.Grow(PendingBytes(eventCapacity)) || !activeArena.Grow(ActiveBytes(eventCapacity)))
            return E_OUTOFMEMORY;
        eventCapacity *= 2;
    }
    try {
        // Hinted at the end: in-order arrival costs constant time, and an equal
        // time still lands after every queued event of that time.
        pendingEvents.insert(pendingEvents.end(), event);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY; // a failed insert leaves the multiset unchanged
    }
    ++queuedCount;
    return S_OK;
}

STDMETHODIMP CSynthBase::QueueEvents(LONG, LONG, LONG sourceId, IHostEventList* list)
{
    return QueueEvents(sourceId, list);
}

HRESULT CSynthBase::QueueEvents(LONG sourceId, IHostEventList* list)
{
    CAutoLock guard(FilterLock());
    if (list == nullptr) return E_POINTER;
    if (timeConverter == nullptr) return E_UNEXPECTED;
    LONG count = 0;
    HRESULT hr = list->GetCount(&count);
    if (FAILED(hr)) return hr;

    // One work record serves every item; the host writes its first 20 bytes.
    SynthEvent record{};
    for (LONG index = 0; index < count; ++index) {
        record.aux = 0;
        record.channel = 0;
        hr = list->GetEvent(index, &record);
        if (FAILED(hr)) break;
        // The host's bytes 17..19 are not ours to read; byte 17 becomes the pairing mark.
        record.ClearPairingMark();
        record.sampleTime = WrapSub64(WrapAdd64(HostTimeToSamples(record.hostTime), loopOffset), startSamples);
        record.sourceId = sourceId;
        record.ClearHoldCut();
        record.origin = OriginEventList;
        hr = processor->AcceptEvent(&record);
        if (hr < 0) break;
        if (hr > 0) continue;
        hr = InsertPending(record);
        if (FAILED(hr)) break;
    }
    return hr;
}

STDMETHODIMP CSynthBase::QueueShortMessages(LONG sourceId, IHostMessageList* list)
{
    CAutoLock guard(FilterLock());
    if (list == nullptr) return E_POINTER;
    if (timeConverter == nullptr) return E_UNEXPECTED;
    LONG count = 0;
    HRESULT hr = list->GetCount(&count);
    if (FAILED(hr)) return hr;

    // The list's times only count relative to its first item, which is due
    // at the start of the next sub-block.
    LONG t0 = 0;
    for (LONG index = 0; index < count; ++index) {
        ShortMessage message{};
        hr = list->GetMessage(index, &message);
        if (FAILED(hr)) break;
        if (index == 0) t0 = message.time; // also when this first message is then skipped

        SynthEvent record{};
        record.sampleTime = WrapAdd64(position, HostTimeToSamples(WrapSub32(message.time, t0)));
        record.hostTime = message.time;
        record.channel = static_cast<uint8_t>(message.message & 0x0F);
        record.releaseVelocity = 64;
        record.sourceId = sourceId;
        record.origin = OriginShortMessage;
        if (!DecodeShortMessage(message.message, record)) continue;

        hr = processor->AcceptEvent(&record);
        if (hr < 0) break;
        if (hr > 0) continue;
        hr = InsertPending(record);
        if (FAILED(hr)) break;
    }
    return hr;
}

void CSynthBase::EmptyQueues()
{
    // The flush notice comes first; its answer never stops the emptying.
    EndSubBlock(1);
    flushedCount += pendingEvents.size();
    pendingEvents.clear();
    activeEvents.clear();
}

STDMETHODIMP CSynthBase::SetStartTime(LONG hostTime)
{
    CAutoLock guard(FilterLock());
    EmptyQueues();
    startSamples = HostTimeToSamples(hostTime);
    position = 0;
    loopOffset = 0;
    return S_OK;
}

STDMETHODIMP CSynthBase::AddLoopSpan(LONG loopStart, LONG loopEnd)
{
    CAutoLock guard(FilterLock());
    // The loop start is converted first.
    LONGLONG start = HostTimeToSamples(loopStart);
    LONGLONG end = HostTimeToSamples(loopEnd);
    loopOffset = WrapAdd64(loopOffset, WrapSub64(end, start));
    return S_OK;
}

STDMETHODIMP CSynthBase::FlushEvents(LONG)
{
    return FlushEvents();
}

HRESULT CSynthBase::FlushEvents()
{
    CAutoLock guard(FilterLock());
    EmptyQueues();
    return S_OK;
}
