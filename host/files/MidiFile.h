// CMidiFile: our reader of Standard MIDI Files (format 0 and 1, ticks per
// quarter note). It keeps every channel message as its raw bytes with its
// absolute tick, channel and track, merges the tracks into one list in the
// order a sequencer plays them, and builds the tempo map from the tempo meta
// events. Any malformed file is refused with what is wrong and the byte
// offset where it is; nothing in a file can make the reader crash, hang or
// take memory out of proportion to the file (every event costs at least two
// bytes of file and takes 16 bytes, twice that while the tracks are merged).
//
// Merge rule: events are ordered by tick; at one tick, track 0's events come
// first, then track 1's, and so on, each track's in file order (a stable
// sort of the tracks laid end to end).
//
// What the reader tolerates, because real files do it: a track chunk that
// ends without an end-of-track event (it ends at its last event), bytes after
// an end-of-track event (ignored), chunks of unknown type (skipped), a header
// chunk longer than 6 bytes (the rest skipped), data after the last track
// (ignored), and a running status that survives sysex and meta events
// (within a track; every track starts without one).
#pragma once

#include "host/files/FileError.h"
#include "host/files/MidiTempoMap.h"

#include <cstddef>
#include <string>
#include <vector>

// One channel message: status byte (kind in the high nibble, channel in the
// low one) and its data bytes, as in the file (running status written out).
struct MidiEvent {
    LONGLONG tick = 0; // absolute, from the start of its track
    WORD track = 0;    // index of its track chunk, from 0
    BYTE status = 0;   // 0x80 .. 0xEF
    BYTE data1 = 0;
    BYTE data2 = 0; // 0 for program change and channel pressure
    BYTE size = 0;  // bytes of the message with its status: 2 or 3

    BYTE Kind() const { return static_cast<BYTE>(status & 0xF0); }
    BYTE Channel() const { return static_cast<BYTE>(status & 0x0F); }
    bool IsNoteOn() const { return Kind() == 0x90 && data2 != 0; }
    // A note on with velocity 0 is a note off, as the MIDI standard says.
    bool IsNoteOff() const { return Kind() == 0x80 || (Kind() == 0x90 && data2 == 0); }
};

// A channel message from its parts; the size follows from the status byte.
MidiEvent MakeMidiEvent(LONGLONG tick, BYTE status, BYTE data1, BYTE data2 = 0, WORD track = 0);
// Bytes of a channel message with this status (2 or 3), 0 for no channel status.
BYTE MidiMessageSize(BYTE status);

struct MidiTimeSignature {
    LONGLONG tick = 0;
    WORD track = 0;
    BYTE numerator = 4;
    BYTE denominatorPower = 2; // the denominator is 2 to this power
    BYTE clocksPerClick = 24;  // MIDI clocks per metronome click
    BYTE thirtySecondsPerQuarter = 8;
};

struct MidiTrackInfo {
    size_t offset = 0;     // of the chunk's 'MTrk'
    LONGLONG endTick = 0;  // end-of-track event, or the last event
    size_t eventCount = 0; // channel messages in the track
    bool hasEndOfTrack = false;
};

// A note from its note on to its note off.
struct MidiNote {
    LONGLONG startTick = 0;
    LONGLONG endTick = 0;
    WORD track = 0;
    BYTE channel = 0;
    BYTE key = 0;
    BYTE velocity = 0;
    BYTE releaseVelocity = 0; // of the note off; 64 for a velocity-0 note on or a note never released
    bool released = true;     // false: the file never ends it
};

class CMidiFile {
public:
    // Larger files are refused by Load before anything is read; ordinary
    // MIDI files are well under a megabyte.
    static constexpr size_t kMaxFileSize = 64u << 20;

    // Reads `size` bytes of a file image. On failure *out is unchanged and
    // *error (when given) says what and where: VFW_E_INVALID_FILE_FORMAT for
    // a malformed or unsupported file, E_OUTOFMEMORY, E_POINTER.
    static HRESULT Parse(const BYTE* data, size_t size, CMidiFile* out, FileError* error);
    // Reads the file at `path` (a regular file of at most kMaxFileSize
    // bytes) and parses it; errors name the path.
    static HRESULT Load(const std::string& path, CMidiFile* out, FileError* error);

    WORD Format() const { return format; }
    WORD Ppq() const { return tempoMap.Ppq(); }
    const std::vector<MidiTrackInfo>& Tracks() const { return tracks; }
    // All tracks' channel messages, merged as the header comment says.
    const std::vector<MidiEvent>& Events() const { return events; }
    const std::vector<MidiTimeSignature>& TimeSignatures() const { return timeSignatures; }
    const CMidiTempoMap& TempoMap() const { return tempoMap; }
    // The latest end of any track: where the file ends.
    LONGLONG LastTick() const { return lastTick; }

    double TicksToSeconds(LONGLONG ticks) const { return tempoMap.TicksToSeconds(ticks); }
    LONGLONG SecondsToTicks(double seconds) const { return tempoMap.SecondsToTicks(seconds); }

    // Pairs note ons with note offs of the same track, channel and key, in
    // the merged order. Overlapping notes of one key are closed first in,
    // first out: a note off ends the earliest note of that key still
    // sounding. A note off with no sounding note is ignored. Notes never
    // released end at LastTick(). Notes come in the order of their note ons.
    HRESULT PairNotes(std::vector<MidiNote>* notes) const;

private:
    WORD format = 1;
    std::vector<MidiTrackInfo> tracks;
    std::vector<MidiEvent> events;
    std::vector<MidiTimeSignature> timeSignatures;
    CMidiTempoMap tempoMap;
    LONGLONG lastTick = 0;

    friend class CMidiParser;
};
