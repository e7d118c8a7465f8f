// Writing small Standard MIDI Files from a list of channel messages and a
// tempo: for tests and for the demo. Format 0 puts everything in one track;
// format 1 puts the tempo in track 0 and each event in the track it names.
#pragma once

#include "host/files/FileError.h"
#include "host/files/MidiFile.h"

#include <string>
#include <vector>

struct MidiWriteOptions {
    WORD format = 1; // 0 or 1
    WORD ppq = 480;  // 1 .. 0x7FFF
    // Written as tempo meta events in track 0, before the channel messages of
    // the same tick. Empty: no tempo event (the file plays at 120 bpm).
    std::vector<MidiTempo> tempos{{0, CMidiTempoMap::kDefaultMicrosPerQuarter}};
    // Leave out a status byte that repeats the one before, as most
    // sequencers write; false writes every status byte.
    bool runningStatus = true;
};

// The bytes of the file. Events may come in any order; each track's are
// written in tick order, equal ticks in the order given. E_INVALIDARG (with
// a message) for a bad status or data byte, a negative tick or a delta of
// more than 28 bits, a track index other than 0 in format 0, bad options.
HRESULT EncodeMidiFile(const std::vector<MidiEvent>& events, const MidiWriteOptions& options, std::vector<BYTE>* out,
                       FileError* error);

// Encodes and writes the file at `path` whole or not at all (CAtomicFile).
HRESULT WriteMidiFile(const std::string& path, const std::vector<MidiEvent>& events, const MidiWriteOptions& options,
                      FileError* error);
