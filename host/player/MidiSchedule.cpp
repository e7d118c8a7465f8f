// A MIDI file as the instrument's event list.
#include "host/player/MidiSchedule.h"

#include "host/services/HostEvents.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <new>

namespace {

// Translates one channel message into an instrument event without a known length: a note on
// carries length -1 and a note off length 0. A real note off passes on its release velocity, while
// a 0x90 message that is no note on gets 64.
SynthEvent EventFor(const MidiEvent& e, LONG tick)
{
    const uint8_t channel = e.Channel();
    switch (e.Kind()) {
    case 0x90:
    case 0x80:
        if (e.IsNoteOn()) return hostevents::NoteEvent(tick, e.data1, e.data2, -1, channel);
        return hostevents::NoteEvent(tick, e.data1, e.data2, 0, channel, e.Kind() == 0x80 ? e.data2 : 64);
    case 0xA0: return hostevents::Make(tick, KeyPressure, channel, e.data1, e.data2);
    case 0xB0: return hostevents::ControllerEvent(tick, e.data1, e.data2, channel);
    case 0xC0: return hostevents::Make(tick, Program, channel, e.data1, 0);
    case 0xD0: return hostevents::Make(tick, ChannelPressure, channel, 0, e.data1);
    default: {
        SynthEvent w = hostevents::Make(tick, PitchWheel, channel);
        // Joins two 7-bit halves and centres them on zero: data2 64 with data1 0 gives 0, both 127
        // give 8191, both 0 give -8192.
        w.wheel = static_cast<int16_t>(e.data2 * 128 + e.data1 - 8192);
        return w;
    }
    }
}

bool TakesOf(const MidiSelection& s, BYTE channel, WORD track)
{
    // A zero mask takes every channel. Otherwise bit n stands for channel n, so 0x201 takes
    // channels 0 and 9. An empty track list likewise takes every track.
    if (s.channels != 0 && (s.channels & (1u << channel)) == 0) return false;
    return s.tracks.empty() || std::find(s.tracks.begin(), s.tracks.end(), track) != s.tracks.end();
}

} // namespace

bool MidiSelection::Takes(const MidiEvent& e) const
{
    return TakesOf(*this, e.Channel(), e.track);
}
bool MidiSelection::TakesNote(const MidiNote& n) const
{
    return TakesOf(*this, n.channel, n.track);
}

HRESULT CMidiSchedule::Build(const CMidiFile& file, NoteMode mode, DWORD sampleRate, CMidiSchedule* out,
                             std::string* error)
{
    return Build(file, mode, MidiSelection{}, sampleRate, out, error);
}

HRESULT CMidiSchedule::AddCutFrames(const std::vector<LONGLONG>& frames)
{
    try {
        // Works on a sorted copy because the merge needs both lists in order; Build leaves
        // cutFrames sorted. Adding {150, 100} to {0, 100, 200} gives {0, 100, 150, 200}.
        std::vector<LONGLONG> added = frames;
        std::sort(added.begin(), added.end());
        std::vector<LONGLONG> merged;
        merged.reserve(cutFrames.size() + added.size());
        std::merge(cutFrames.begin(), cutFrames.end(), added.begin(), added.end(), std::back_inserter(merged));
        merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
        // Replaced only after all allocations have succeeded, so running out of memory leaves the
        // old cuts in place.
        cutFrames = std::move(merged);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CMidiSchedule::Build(const CMidiFile& file, NoteMode mode, const MidiSelection& selection, DWORD sampleRate,
                             CMidiSchedule* out, std::string* error)
{
    if (out == nullptr) return E_POINTER;
    if (sampleRate == 0) {
        *error = "no sample rate";
        return E_INVALIDARG;
    }
    // Host time is a signed 32-bit tick count: the whole file must fit.
    if (file.LastTick() > INT32_MAX) {
        *error = "the MIDI file is too long for the host's 32-bit time: it ends at tick " +
                 std::to_string(file.LastTick()) + ", beyond " + std::to_string(INT32_MAX);
        return E_INVALIDARG;
    }
    try {
        std::vector<TempoChange> changes;
        for (const MidiTempo& t : file.TempoMap().Changes())
            changes.push_back(TempoChange{static_cast<LONG>(t.tick), static_cast<LONG>(t.microsPerQuarter)});
        // Everything is built in a local schedule and moved to *out at the end, so a failure
        // leaves the caller's schedule as it was.
        CMidiSchedule s;
        HRESULT hr = CTempoMap::Build(file.Ppq(), changes, &s.tempoMap);
        if (FAILED(hr)) {
            *error = "the MIDI file's tempo map cannot be used";
            return hr;
        }
        s.sampleRate = sampleRate;
        s.mode = mode;

        std::vector<MidiNote> notes;
        // Only timed mode needs lengths. Otherwise notes stays empty and note ons and offs are
        // sent separately.
        if (mode == NoteMode::Timed) {
            hr = file.PairNotes(&notes);
            if (FAILED(hr)) {
                *error = "the notes of the MIDI file cannot be paired";
                return hr;
            }
        }
        // AddEvents converts ticks with the tempo map, rate and mode set above, so it has to run
        // after them.
        hr = s.AddEvents(file, notes, selection, error);
        if (FAILED(hr)) return hr;
        // Ticks only grow along the merged list, and frames with them.
        std::stable_sort(s.events.begin(), s.events.end(),
                         [](const ScheduledEvent& a, const ScheduledEvent& b) { return a.frame < b.frame; });
        // Cuts arrive out of order, as each note adds its end before later events add their
        // starts. Sorting also brings equal frames together, which unique needs.
        std::sort(s.cutFrames.begin(), s.cutFrames.end());
        s.cutFrames.erase(std::unique(s.cutFrames.begin(), s.cutFrames.end()), s.cutFrames.end());
        // Duplicates stay here, unlike in the cuts: each note of a chord must count in
        // NotesBefore.
        std::sort(s.noteFrames.begin(), s.noteFrames.end());
        s.endFrame = s.tempoMap.TicksToSamples(static_cast<LONG>(file.LastTick()), sampleRate);
        *out = std::move(s);
    } catch (const std::bad_alloc&) {
        *error = "out of memory";
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CMidiSchedule::AddEvents(const CMidiFile& file, const std::vector<MidiNote>& notes,
                                 const MidiSelection& selection, std::string* error)
{
    // Index of the pairing that belongs to the next note on. Every note on in timed mode has to
    // advance it, taken or not, or later notes would get another note's key and length.
    size_t nextNote = 0; // notes[] is in the order of the note ons
    for (const MidiEvent& e : file.Events()) {
        const LONG tick = static_cast<LONG>(e.tick);
        const LONGLONG frame = tempoMap.TicksToSamples(tick, sampleRate);
        if (!selection.Takes(e)) {
            // Its note still has its place in the pairing's order.
            if (mode == NoteMode::Timed && e.IsNoteOn()) ++nextNote;
            continue;
        }
        if (e.IsNoteOn()) {
            // Counted before the length check below, so a note of no length is in the count
            // although no event is sent for it.
            ++noteCount;
            noteFrames.push_back(frame);
        }
        SynthEvent ev{};
        if (mode == NoteMode::Timed && (e.IsNoteOn() || e.IsNoteOff())) {
            if (e.IsNoteOff()) continue; // the note on carries the length
            if (nextNote >= notes.size()) {
                *error = "the notes of the MIDI file cannot be paired";
                return E_UNEXPECTED;
            }
            const MidiNote& n = notes[nextNote++];
            const LONGLONG length = n.endTick - n.startTick;
            // A note of no length would read as a note off; it is not heard.
            if (length <= 0) continue;
            ev = hostevents::NoteEvent(tick, n.key, n.velocity, static_cast<int32_t>(length), n.channel,
                                       n.releaseVelocity);
            // Where the instrument ends it: the length converted as a host
            // time, added to the start (not the file's own end tick, which
            // differs when the tempo changes under the note).
            cutFrames.push_back(frame + tempoMap.TicksToSamples(static_cast<LONG>(length), sampleRate));
        } else {
            // Reached by every message in the untimed mode, and in timed mode by those that are
            // not notes.
            ev = EventFor(e, tick);
        }
        ev.sourceId = e.track;
        // The start is a cut as well, so in timed mode a sounding note contributes two cut frames
        // and any other event one.
        events.push_back(ScheduledEvent{frame, ev});
        cutFrames.push_back(frame);
    }
    return S_OK;
}

size_t CMidiSchedule::NotesBefore(LONGLONG frames) const
{
    // Counts note ons strictly before the given frame, by binary search in the sorted list. With
    // notes at 0, 0 and 100, asking for 100 gives 2 and asking for 101 gives 3.
    return static_cast<size_t>(std::lower_bound(noteFrames.begin(), noteFrames.end(), frames) - noteFrames.begin());
}
