// CMidiSchedule: a MIDI file turned into what the player hands the
// instrument: event-list records stamped with host time (the file's ticks)
// and, beside each, the frame of the stream at which the instrument will
// place it. Frames come from the same tempo map and sample rate as the
// host's time converters, so the player's idea of "inside this buffer" is
// exactly the instrument's.
//
// Notes go as held notes (a note on with duration -1, a note off with
// duration 0), or, timed, as one note on carrying its length in ticks.
// Every other channel message goes as it is. The source of an event is its
// track, as a sequencer numbers them.
#pragma once

#include "host/files/MidiFile.h"
#include "host/services/TempoMap.h"
#include "platform/softsynth/SynthEvent.h"

#include <string>
#include <vector>

enum class NoteMode { Held, Timed };

// Which of the file's events go to the instrument: those of the listed
// channels (0-based, bit n for channel n; 0 takes every channel) and of the
// listed tracks (0-based track chunks; empty takes every track).
struct MidiSelection {
    uint16_t channels = 0;
    std::vector<WORD> tracks;

    bool Takes(const MidiEvent& e) const;
    bool TakesNote(const MidiNote& n) const;
};

struct ScheduledEvent {
    LONGLONG frame = 0; // where the instrument will put it
    SynthEvent event{}; // the first 20 bytes as the host writes them, and sourceId
};

class CMidiSchedule {
public:
    // E_INVALIDARG with a sentence in *error when the file holds a time the
    // host's 32-bit host times cannot carry or a tempo map the host cannot
    // use; E_OUTOFMEMORY.
    static HRESULT Build(const CMidiFile& file, NoteMode mode, DWORD sampleRate, CMidiSchedule* out,
                         std::string* error);
    static HRESULT Build(const CMidiFile& file, NoteMode mode, const MidiSelection& selection, DWORD sampleRate,
                         CMidiSchedule* out, std::string* error);

    const CTempoMap& TempoMap() const { return tempoMap; }
    DWORD SampleRate() const { return sampleRate; }
    NoteMode Mode() const { return mode; }
    // In frame order; at equal frames in the file's merged order.
    const std::vector<ScheduledEvent>& Events() const { return events; }
    // Ascending, without repeats: the frames where something changes for
    // the gate — every event, and in timed mode every note's end.
    const std::vector<LONGLONG>& CutFrames() const { return cutFrames; }
    // More frames where buffers are to be cut (automation's segment
    // boundaries); the list stays ascending and without repeats.
    HRESULT AddCutFrames(const std::vector<LONGLONG>& frames);
    // Note ons in the file (each is one note however it is sent).
    size_t NoteCount() const { return noteCount; }
    // Notes that start before `frames`.
    size_t NotesBefore(LONGLONG frames) const;
    // The frame at which the file's last track ends.
    LONGLONG EndFrame() const { return endFrame; }

private:
    // Stamps every event of the file with its frame (timed notes paired
    // beforehand into `notes`), in the file's merged order.
    HRESULT AddEvents(const CMidiFile& file, const std::vector<MidiNote>& notes, const MidiSelection& selection,
                      std::string* error);

    CTempoMap tempoMap;
    DWORD sampleRate = 0;
    NoteMode mode = NoteMode::Held;
    std::vector<ScheduledEvent> events;
    std::vector<LONGLONG> cutFrames;
    std::vector<LONGLONG> noteFrames; // start frame of every note, ascending
    size_t noteCount = 0;
    LONGLONG endFrame = 0;
};
