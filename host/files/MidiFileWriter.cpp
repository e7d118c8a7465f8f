// Standard MIDI File encoding.
#include "host/files/MidiFileWriter.h"

#include "host/files/AtomicFile.h"

#include <algorithm>
#include <new>

namespace {

// Writes the most significant byte first, the byte order MIDI files use for their numbers: 6 goes
// out as 00 00 00 06.
void Put32(std::vector<BYTE>* out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<BYTE>(v >> shift));
}

void Put16(std::vector<BYTE>* out, uint16_t v)
{
    out->push_back(static_cast<BYTE>(v >> 8));
    out->push_back(static_cast<BYTE>(v));
}

// Encodes a variable-length quantity. The first loop collects 7-bit groups from the low end; the
// second writes them highest first, with bit 7 set on every byte but the last. 200 splits into
// 0x48 and 1 and is written 81 48, while 0 still gives one byte, 00. Four groups hold 28 bits, so
// the caller must keep v within kMaxDelta.
void PutVlq(std::vector<BYTE>* out, uint32_t v)
{
    BYTE bytes[4];
    int n = 0;
    do {
        bytes[n++] = static_cast<BYTE>(v & 0x7F);
        v >>= 7;
    } while (v && n < 4);
    while (n-- > 0) out->push_back(static_cast<BYTE>(bytes[n] | (n ? 0x80 : 0)));
}

constexpr LONGLONG kMaxDelta = 0x0FFFFFFF;

// One item of a track: a tempo or a channel message, at its tick.
struct Item {
    LONGLONG tick;
    bool tempo;
    // Position in options.tempos when tempo is true, otherwise in the events.
    size_t index;
};

using hostfiles::Fail;

// What can be written: the options in range and every event a channel
// message; *trackCount is the tracks the events need.
HRESULT CheckRequest(const std::vector<MidiEvent>& events, const MidiWriteOptions& options, size_t* trackCount,
                     FileError* error)
{
    if (options.format > 1) return Fail(error, E_INVALIDARG, "only formats 0 and 1 can be written");
    if (options.ppq == 0 || options.ppq > 0x7FFF)
        return Fail(error, E_INVALIDARG, "ticks per quarter note must be 1 to 32767");
    // The first delta of a track counts from 0, so a negative tick has no encoding, and the tempo
    // must fit the three bytes PutTrack gives it.
    for (const MidiTempo& t : options.tempos)
        if (t.tick < 0 || t.microsPerQuarter == 0 || t.microsPerQuarter > CMidiTempoMap::kMaxMicrosPerQuarter)
            return Fail(error, E_INVALIDARG, "tempo at tick " + std::to_string(t.tick) + " is out of range");
    *trackCount = 1;
    // The track count is the highest track index plus one: a single event on track 3 gives four
    // tracks. It starts at 1 so that the tempos have a track even when there are no events.
    for (size_t i = 0; i < events.size(); ++i) {
        const MidiEvent& e = events[i];
        std::string which = "event " + std::to_string(i);
        if (MidiMessageSize(e.status) == 0)
            return Fail(error, E_INVALIDARG, which + ": status byte is not a channel message");
        // A data byte with its high bit set would be read back as a status byte.
        if (e.data1 & 0x80 || e.data2 & 0x80)
            return Fail(error, E_INVALIDARG, which + ": data bytes must be below 0x80");
        if (e.tick < 0) return Fail(error, E_INVALIDARG, which + ": negative tick");
        if (options.format == 0 && e.track != 0)
            return Fail(error, E_INVALIDARG, which + ": a format 0 file has only track 0");
        *trackCount = std::max<size_t>(*trackCount, size_t{e.track} + 1);
    }
    return S_OK;
}

// The items of one track in tick order: the tempos go in track 0.
void TrackItems(size_t track, const std::vector<MidiEvent>& events, const MidiWriteOptions& options,
                std::vector<Item>* items)
{
    items->clear();
    if (track == 0)
        for (size_t i = 0; i < options.tempos.size(); ++i) items->push_back({options.tempos[i].tick, true, i});
    // Events are gathered in the order given, which the stable sort below then keeps among equal
    // ticks.
    for (size_t i = 0; i < events.size(); ++i)
        if (events[i].track == track) items->push_back({events[i].tick, false, i});
    // Tempos were placed first, so at equal ticks they stay first.
    std::stable_sort(items->begin(), items->end(), [](const Item& a, const Item& b) { return a.tick < b.tick; });
}

// Appends one track chunk holding `items` and End of Track.
HRESULT PutTrack(const std::vector<Item>& items, const std::vector<MidiEvent>& events, const MidiWriteOptions& options,
                 std::vector<BYTE>* file, FileError* error)
{
    Put32(file, 0x4D54726B); // "MTrk"
    // Remembered as an offset, not a pointer, because the vector may move its bytes as the track
    // grows. The zero written here is replaced once the length is known.
    size_t lengthAt = file->size();
    Put32(file, 0);
    LONGLONG tick = 0;
    // 0 is not a channel status, so the first message of a track is written with its status byte.
    BYTE running = 0;
    for (const Item& item : items) {
        // Ticks are ascending from 0 here, so the difference is neither negative nor able to
        // overflow. Items at ticks 0, 480 and 480 get the deltas 0, 480 and 0.
        if (item.tick - tick > kMaxDelta)
            return Fail(error, E_INVALIDARG, "gap of more than 2^28 ticks before tick " + std::to_string(item.tick));
        PutVlq(file, static_cast<uint32_t>(item.tick - tick));
        tick = item.tick;
        if (item.tempo) {
            DWORD us = options.tempos[item.index].microsPerQuarter;
            // The tempo is three bytes, highest first: 500000 is written 07 A1 20.
            const BYTE meta[] = {
                0xFF, 0x51, 0x03, static_cast<BYTE>(us >> 16), static_cast<BYTE>(us >> 8), static_cast<BYTE>(us)};
            file->insert(file->end(), meta, meta + sizeof meta);
            // The file format lets meta events cancel running status;
            // writing the next status out keeps every reader happy.
            running = 0;
            continue;
        }
        const MidiEvent& e = events[item.index];
        if (!options.runningStatus || e.status != running) file->push_back(e.status);
        running = e.status;
        file->push_back(e.data1);
        if (MidiMessageSize(e.status) == 3) file->push_back(e.data2);
    }
    // The leading zero delta ends the track at the tick of its last item.
    const BYTE endOfTrack[] = {0x00, 0xFF, 0x2F, 0x00};
    file->insert(file->end(), endOfTrack, endOfTrack + sizeof endOfTrack);
    // The length leaves out its own four bytes; a track without items counts 4, the End of Track
    // event alone.
    uint32_t length = static_cast<uint32_t>(file->size() - lengthAt - 4);
    for (int i = 0; i < 4; ++i) (*file)[lengthAt + i] = static_cast<BYTE>(length >> (24 - 8 * i));
    return S_OK;
}

} // namespace

// Checks the whole request first, then writes the header chunk and one chunk per track, sorting
// the items of a track just before they are encoded.
HRESULT EncodeMidiFile(const std::vector<MidiEvent>& events, const MidiWriteOptions& options, std::vector<BYTE>* out,
                       FileError* error)
{
    if (!out) return Fail(error, E_POINTER, "no place for the MIDI file");
    size_t trackCount = 0;
    HRESULT hr = CheckRequest(events, options, &trackCount, error);
    if (FAILED(hr)) return hr;

    try {
        // Built in a local vector, so *out keeps its old contents if a later step fails.
        std::vector<BYTE> file;
        Put32(&file, 0x4D546864); // "MThd"
        Put32(&file, 6);
        Put16(&file, options.format);
        Put16(&file, static_cast<uint16_t>(trackCount));
        Put16(&file, options.ppq);

        std::vector<Item> items;
        // A track without events still gets its chunk, since the header has already promised
        // trackCount of them.
        for (size_t track = 0; track < trackCount; ++track) {
            TrackItems(track, events, options, &items);
            hr = PutTrack(items, events, options, &file, error);
            if (FAILED(hr)) return hr;
        }
        *out = std::move(file);
    } catch (const std::bad_alloc&) {
        return Fail(error, E_OUTOFMEMORY, "out of memory writing a MIDI file");
    }
    return S_OK;
}

// The file is encoded in memory before Create, so a refused request does not touch the path.
// Commit runs only if the whole write succeeded.
HRESULT WriteMidiFile(const std::string& path, const std::vector<MidiEvent>& events, const MidiWriteOptions& options,
                      FileError* error)
{
    std::vector<BYTE> bytes;
    HRESULT hr = EncodeMidiFile(events, options, &bytes, error);
    if (FAILED(hr)) return hr;
    CAtomicFile file;
    hr = file.Create(path, error);
    if (SUCCEEDED(hr)) hr = file.Write(bytes.data(), bytes.size(), error);
    if (SUCCEEDED(hr)) hr = file.Commit(error);
    return hr;
}
