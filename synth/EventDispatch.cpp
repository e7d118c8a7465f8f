// Per-sub-block dispatch: due events move from pendingEvents to the back of
// activeEvents with their source's settings applied, note offs are paired
// with sounding notes, and after the sub-block the active list is pruned.
// Also the per-source settings table.
#include "synth/SynthBase.h"

#include "platform/com/TaskMem.h"
#include "platform/win32/CheckedMath.h"
#include "platform/win32/CritSec.h"

#include <algorithm>
#include <array>
#include <new>

SourceSettings* CSynthBase::SettingsFor(int32_t sourceId)
{
    auto found = sourceSettings.find(sourceId);
    if (found != sourceSettings.end()) return &found->second;
    if (NdxAllocationShouldFail()) return nullptr;
    try {
        return &sourceSettings.try_emplace(sourceId).first->second;
    } catch (const std::bad_alloc&) {
        return nullptr; // the map is unchanged
    }
}

bool CSynthBase::ApplySettings(SourceSettings& s, SynthEvent& e)
{
    const int32_t kind = e.kind;
    if (kind == MuteUpdate) s.muteFlags = static_cast<uint8_t>((s.muteFlags & ~e.channel) | e.aux);
    if (kind == Note) {
        // Mute silences a source's note ons and timed notes. Its note offs
        // still pass: a note that was sounding when the mute came must still
        // be released, or the gate would stay open for ever. A note off with
        // nothing to close does nothing.
        const bool fromEventList = (e.origin & OriginEventList) != 0;
        const bool muted = s.muteFlags != 0 && (fromEventList || (s.muteFlags & PassShortMessages) == 0);
        if (muted && e.duration != 0) return false;
        // Offsets apply to note ons and note offs alike, so the two of a pair
        // keep meeting on the same number.
        e.data1 = static_cast<uint8_t>(std::clamp(int(e.data1) + s.keyOffset1 + s.keyOffset2, 0, 127));
        e.data2 = static_cast<uint8_t>(std::clamp(int(e.data2) + s.velocityOffset1 + s.velocityOffset2, 0, 127));
    }
    if (s.channelOverride != 0xFF) e.channel = s.channelOverride & 0x0F;
    return true;
}

void CSynthBase::NoteStreamingThread()
{
    const std::thread::id self = std::this_thread::get_id();
    for (const std::thread::id& t : streamingThreads)
        if (t == self) return;
    streamingThreads[nextStreamingThread] = self;
    nextStreamingThread = (nextStreamingThread + 1) % kStreamingThreads;
}

bool CSynthBase::OnStreamingThread() const
{
    const std::thread::id self = std::this_thread::get_id();
    for (const std::thread::id& t : streamingThreads)
        if (t == self) return true;
    return false;
}

HRESULT CSynthBase::BeginSubBlock(LONG n)
{
    CAutoLock guard(FilterLock());
    NoteStreamingThread();
    const LONGLONG end = WrapAdd64(position, n);
    auto it = pendingEvents.begin();
    while (it != pendingEvents.end()) {
        const LONGLONG t = it->sampleTime;
        if (t >= end) break; // the queue is ordered: nothing later is due
        if (t < position) {
            // Left behind by a restarted or looped timeline; it waits for the next emptying.
            ++it;
            continue;
        }
        // Everything that needs memory comes before any change, so that a
        // shortage leaves the event pending and both queues as they were.
        SourceSettings* settings = SettingsFor(it->sourceId);
        if (settings == nullptr) return E_OUTOFMEMORY;
        if (NdxAllocationShouldFail()) return E_OUTOFMEMORY;
        try {
            activeEvents.push_back(*it); // reserves the slot the event will fill
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY; // a failed push_back changes nothing
        }
        SynthEvent e = *it;
        it = pendingEvents.erase(it);

        bool keep = ApplySettings(*settings, e);
        if (keep && e.kind == Note && e.duration != 0) {
            LONG admit = processor->AdmitNote(&e);
            if (admit < 0) {
                activeEvents.pop_back(); // the refused note is lost; the pairing passes do not run
                ++discardedCount;
                return admit;
            }
            keep = admit == 0;
        }
        if (keep) {
            activeEvents.back() = e;
            ++dispatchedCount;
        } else {
            activeEvents.pop_back();
            ++discardedCount;
        }
    }
    PairNoteOffs();
    return S_OK;
}

void CSynthBase::PairNoteOffs()
{
    // Most sub-blocks bring no note off, and then the pairing has nothing
    // to do. (A plain search: the library's search unrolls itself over deque
    // iterators, which costs more than the one or two records it meets.)
    bool anyOff = false;
    for (const SynthEvent& e : activeEvents) {
        if (e.kind == Note && e.duration == 0) {
            anyOff = true;
            break;
        }
    }
    if (!anyOff) return;

    // First walk, in arrival order: every note off leaves the list. A fresh
    // one closes the oldest sounding note of its number that arrived before
    // it and is still open; with none such (an orphan, or one off more than
    // there are notes) it closes nothing, and never a note that arrives after
    // it. A record that the second walk closed in an earlier sub-block leaves
    // without closing anything, or it would close a further note of its
    // number (the younger of two overlapping ones) a sub-block late.
    //
    // Each number's notes close oldest first, so the notes closed are always
    // the first `closes[key]` sounding notes of that number: counts are all
    // the walk needs to keep, and they take no memory that could run out.
    // The second walk then closes them.
    std::array<int32_t, 128> sounding{};
    std::array<int32_t, 128> closes{};
    int32_t totalCloses = 0;
    auto write = activeEvents.begin();
    for (auto read = activeEvents.begin(); read != activeEvents.end(); ++read) {
        if (read->kind == Note) {
            const int32_t duration = read->duration;
            const size_t key = read->data1 & 0x7F;
            if (duration == -1) {
                ++sounding[key];
            } else if (duration == 0) {
                if (!read->IsClosedByPairing() && closes[key] < sounding[key]) {
                    ++closes[key];
                    ++totalCloses;
                }
                continue; // leaves the list
            }
        }
        if (write != read) *write = *read;
        ++write;
    }
    activeEvents.erase(write, activeEvents.end());

    // Second walk: the counted notes of each number close, the oldest first.
    // They are heard as released in this sub-block, and the first walk of
    // the next pairing takes them out. Timed notes are never paired.
    for (auto e = activeEvents.begin(); totalCloses > 0 && e != activeEvents.end(); ++e) {
        if (e->kind != Note || e->duration != -1) continue;
        int32_t& count = closes[e->data1 & 0x7F];
        if (count == 0) continue;
        --count;
        --totalCloses;
        e->duration = 0;
        e->MarkClosedByPairing();
    }
}

HRESULT CSynthBase::EndSubBlock(LONG flushing)
{
    CAutoLock guard(FilterLock());
    HRESULT result = 0;
    // Stable compaction in one pass: kept records move down over removed ones.
    auto write = activeEvents.begin();
    auto read = activeEvents.begin();
    for (; read != activeEvents.end(); ++read) {
        bool keep;
        if (read->kind == Note) {
            result = processor->RetainNote(&*read, flushing);
            if (result < 0) break; // this record and the ones after it stay unexamined
            keep = result > 0;
        } else {
            // The sub-block that activated it is over: `position` has moved past it.
            keep = !(read->sampleTime < position);
        }
        if (keep) {
            if (write != read) *write = *read;
            ++write;
        }
    }
    if (write != read) write = std::move(read, activeEvents.end(), write);
    else write = activeEvents.end();
    if (write != activeEvents.end()) activeEvents.erase(write, activeEvents.end());
    return result;
}

HRESULT CSynthBase::FinishSubBlock(DWORD frames)
{
    position = WrapAdd64(position, frames);
    const HRESULT hr = EndSubBlock(0);
    return FAILED(hr) ? hr : S_OK;
}

STDMETHODIMP CSynthBase::SetSourceSetting(const SourceSettingChange* change)
{
    if (change == nullptr) return E_POINTER;
    CAutoLock guard(FilterLock());
    const int32_t setting = change->setting;
    if (setting < 0 || setting > 5) return S_OK; // ignored, and no entry is made
    SourceSettings* s = SettingsFor(change->sourceId);
    if (s == nullptr) return E_OUTOFMEMORY;
    const uint8_t value = change->value;
    switch (setting) {
    case 0: s->channelOverride = value; break;
    case 1: s->muteFlags = static_cast<uint8_t>((s->muteFlags & ~change->mask) | value); break;
    case 2: s->velocityOffset1 = static_cast<int8_t>(value); break;
    case 3: s->velocityOffset2 = static_cast<int8_t>(value); break;
    case 4: s->keyOffset1 = static_cast<int8_t>(value); break;
    case 5: s->keyOffset2 = static_cast<int8_t>(value); break;
    }
    return S_OK;
}
