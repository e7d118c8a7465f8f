// Reading Standard MIDI Files: chunks, tracks, events, and the pairing of notes.
#include "host/files/MidiFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <map>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "host/files/FileFlags.h"

// Reads a Standard MIDI File into one list of channel events ordered by tick, plus tempos, time
// signatures and track facts. Load brings the file into memory and hands it to Parse, which runs a
// CMidiParser over the bytes: the header first, then each track chunk, whose events are appended
// to shared lists and merged at the end. The result is moved to the caller only when everything
// succeeded. PairNotes works later on the merged list and matches note-ons with note-offs. The
// size computed here drives both the reading and the building of channel messages.
BYTE MidiMessageSize(BYTE status)
{
    // Values below 0x80 are data bytes and those from 0xF0 up are system messages; neither has a
    // channel message size, and 0 says so.
    if (status < 0x80 || status >= 0xF0) return 0;
    BYTE kind = status & 0xF0;
    // The low four bits are the channel and do not affect the size: 0xC5, a program change, gives
    // 2 with its status byte, while 0x93, a note-on, gives 3.
    return (kind == 0xC0 || kind == 0xD0) ? 2 : 3;
}

MidiEvent MakeMidiEvent(LONGLONG tick, BYTE status, BYTE data1, BYTE data2, WORD track)
{
    MidiEvent e;
    e.tick = tick;
    e.track = track;
    e.status = status;
    e.data1 = data1;
    e.size = MidiMessageSize(status);
    // Depends on `size` being set just above. A two-byte message gets 0 whatever the caller
    // passed, so equal messages compare equal in this field.
    e.data2 = e.size == 3 ? data2 : 0;
    return e;
}

namespace {

std::string Hex(unsigned v)
{
    char buf[8];
    // The mask keeps the text at four characters, well within the buffer.
    std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFFu);
    return buf;
}

// A chunk id as the user would want to see it: printable text, or hex bytes.
std::string ChunkName(const BYTE* id)
{
    std::string text = "'";
    for (int i = 0; i < 4; ++i) text += static_cast<char>(id[i]);
    return text + "'";
}

// Run asks this before it puts an id into a message as text, so control bytes never reach the
// user's terminal by way of ChunkName.
bool PrintableId(const BYTE* id)
{
    for (int i = 0; i < 4; ++i)
        if (id[i] < 0x20 || id[i] > 0x7E) return false;
    return true;
}

uint32_t Be32(const BYTE* p)
{
    // Each byte is widened before the shift; as a plain int, a first byte of 0x80 or more would be
    // shifted into the sign bit.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint16_t Be16(const BYTE* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// The largest tick a track may reach: far past anything real (a 28-bit delta
// per byte pair of a 64 MiB file stays below 2^53), it only keeps the sums
// from ever overflowing, whatever buffer Parse is handed.
constexpr LONGLONG kTickCeiling = LONGLONG{1} << 62;

} // namespace

// Walks one file image. Every read is checked against the end of the chunk
// it belongs to, so a lying length can only produce an error.
class CMidiParser {
public:
    // Keeps the pointers without copying, so the bytes must outlive the parser. `error` may be
    // null.
    CMidiParser(const BYTE* data, size_t size, FileError* error) : data(data), size(size), error(error) {}

    // Everything is gathered in a local CMidiFile, so a failure at any point leaves `*out` as it
    // was.
    HRESULT Run(CMidiFile* out)
    {
        CMidiFile file;
        HRESULT hr = Header();
        if (FAILED(hr)) return hr;
        size_t pos = headerEnd;
        std::vector<MidiTempo> tempos;
        // Only "MTrk" chunks count towards the announced number. Other chunks are stepped over,
        // and whatever follows the last announced track is not looked at.
        while (file.tracks.size() < trackCount) {
            // `pos` can reach `size` but not pass it, since each chunk length is checked below;
            // the subtractions that follow therefore cannot wrap around.
            if (pos == size)
                return Bad("the header announces " + std::to_string(trackCount) + " tracks, the file ends after " +
                               std::to_string(file.tracks.size()),
                           pos);
            if (size - pos < 8) return Bad("chunk header cut off by the end of the file", pos);
            const BYTE* id = data + pos;
            if (!PrintableId(id))
                return Bad("bad chunk id (bytes " + Hex(id[0]) + " " + Hex(id[1]) + " " + Hex(id[2]) + " " +
                               Hex(id[3]) + ")",
                           pos);
            uint32_t length = Be32(data + pos + 4);
            // Compares with the bytes left instead of adding to `pos`, which could overflow. In a
            // 100-byte file a chunk at byte 14 may hold at most 78 bytes.
            if (length > size - pos - 8)
                return Bad("chunk " + ChunkName(id) + " is " + std::to_string(length) +
                               " bytes long, past the end of the " + std::to_string(size) + "-byte file",
                           pos + 4);
            size_t body = pos + 8;
            if (Be32(id) == 0x4D54726B) { // "MTrk"; the header's count keeps the index within a WORD
                MidiTrackInfo info;
                // Points at the chunk's id, not at its first event.
                info.offset = pos;
                hr = Track(static_cast<WORD>(file.tracks.size()), body, body + length, &info, &file.events, &tempos,
                           &file.timeSignatures);
                if (FAILED(hr)) return hr;
                file.tracks.push_back(info);
            }
            // Moves on by the declared length, even if End of Track came earlier in the chunk, so
            // leftover bytes in a track do no harm to the next one.
            pos = body + length;
        }

        // Takes in the ticks of End of Track events too, so the file may last longer than its last
        // channel message.
        for (const MidiTrackInfo& t : file.tracks) file.lastTick = std::max(file.lastTick, t.endTick);

        // The tracks lie end to end in `events`, each in tick order; a stable
        // sort by tick is the merge rule.
        auto byTick = [](const auto& a, const auto& b) { return a.tick < b.tick; };
        // Stability decides ties: at the same tick, track 0 comes before track 1, and a note-off
        // written before a note-on in one track stays before it.
        std::stable_sort(file.events.begin(), file.events.end(), byTick);
        std::stable_sort(tempos.begin(), tempos.end(), byTick);
        std::stable_sort(file.timeSignatures.begin(), file.timeSignatures.end(), byTick);

        // Header has let through only 1 to 32767 ticks per quarter note, and MetaEvent only
        // nonzero tempos.
        hr = CMidiTempoMap::Build(static_cast<WORD>(division), tempos, &file.tempoMap);
        if (FAILED(hr)) // every value was checked on the way in
            return hostfiles::Fail(error, hr, "cannot build the tempo map");
        file.format = format;
        *out = std::move(file);
        return S_OK;
    }

private:
    // The position goes both into the text and into FileError::offset, so callers pass the place
    // of the fault and leave it out of the wording.
    HRESULT Bad(const std::string& what, size_t offset)
    {
        return hostfiles::Fail(error, VFW_E_INVALID_FILE_FORMAT, what + " at byte " + std::to_string(offset),
                               static_cast<int64_t>(offset));
    }

    // Must succeed before any track is read, as it sets `headerEnd` and `trackCount`. The size
    // checks come first because the fixed fields are read without further tests.
    HRESULT Header()
    {
        if (size < 4 || Be32(data) != 0x4D546864) // "MThd"
            return Bad("not a Standard MIDI File: no 'MThd'", 0);
        // 14 bytes are the id, the length and the three two-byte fields.
        if (size < 14) return Bad("header chunk cut off: the file ends", size);
        uint32_t length = Be32(data + 4);
        if (length < 6) return Bad("header chunk is " + std::to_string(length) + " bytes long, shorter than 6", 4);
        if (length > size - 8)
            return Bad("header chunk is " + std::to_string(length) + " bytes long, past the end of the " +
                           std::to_string(size) + "-byte file",
                       4);
        format = Be16(data + 8);
        trackCount = Be16(data + 10);
        division = Be16(data + 12);
        if (format == 2) return Bad("format 2 (independent sequences) is not supported, only formats 0 and 1", 8);
        if (format > 2) return Bad("unknown format " + std::to_string(format), 8);
        if (trackCount == 0) return Bad("the header announces no tracks", 10);
        if (format == 0 && trackCount != 1)
            return Bad("a format 0 file holds one track, the header announces " + std::to_string(trackCount), 10);
        if (division & 0x8000) {
            // The high byte is the negated frame rate in two's complement: for 0xE728, 0xE7 is
            // -25, so the message says 25 frames per second and 0x28 gives 40 ticks per frame.
            int fps = -static_cast<int>(static_cast<int8_t>(division >> 8));
            return Bad("SMPTE time division (" + std::to_string(fps) + " frames per second, " +
                           std::to_string(division & 0xFF) +
                           " ticks per frame) is not supported, only ticks per quarter note",
                       12);
        }
        if (division == 0) return Bad("time division of 0 ticks per quarter note", 12);
        // Uses the declared length, so a longer header is accepted and its extra bytes skipped: a
        // length of 8 puts the first chunk at byte 16.
        headerEnd = 8 + static_cast<size_t>(length);
        return S_OK;
    }

    // A variable-length quantity at *pos within [.., end): at most 4 bytes.
    HRESULT Vlq(size_t* pos, size_t end, WORD track, uint32_t* value)
    {
        // Faults are reported where the quantity begins, not where reading stopped.
        size_t start = *pos;
        uint32_t v = 0;
        // Four bytes of seven bits each give at most 0x0FFFFFFF, so `v` cannot overflow.
        for (int i = 0; i < 4; ++i) {
            if (*pos >= end)
                return Bad("variable-length quantity in track " + std::to_string(track) +
                               " cut off by the end of the track chunk",
                           start);
            BYTE b = data[(*pos)++];
            // The high bit only says that more follows. 0x81 0x48 gives 1 after the first byte,
            // then 1 * 128 + 72 = 200.
            v = (v << 7) | (b & 0x7F);
            if (!(b & 0x80)) {
                *value = v;
                return S_OK;
            }
        }
        return Bad("variable-length quantity in track " + std::to_string(track) + " longer than 4 bytes", start);
    }

    // Where the reading of one track chunk stands.
    struct TrackCursor {
        WORD track;
        // The next unread byte. Each handler gets the cursor by reference and must leave this just
        // past its event; `end` is one past the chunk's last byte.
        size_t pos;
        size_t end;
        std::string where; // " in track N", for the messages
        // Counted from the start of the track: the sum of all deltas so far.
        LONGLONG tick = 0;
        // Set by ChannelEvent alone; meta and system exclusive events leave it unchanged.
        BYTE running = 0; // the running status; 0 before the first channel message
    };

    // Appends to the shared lists and fills in `info`. Reads delta and event in turn until End of
    // Track or the end of the chunk; a chunk that simply ends between events is accepted, without
    // setting hasEndOfTrack.
    HRESULT Track(WORD track, size_t pos, size_t end, MidiTrackInfo* info, std::vector<MidiEvent>* out,
                  std::vector<MidiTempo>* tempos, std::vector<MidiTimeSignature>* signatures)
    {
        TrackCursor c{track, pos, end, " in track " + std::to_string(track)};
        while (c.pos < c.end) {
            uint32_t delta = 0;
            HRESULT hr = Vlq(&c.pos, c.end, track, &delta);
            if (FAILED(hr)) return hr;
            c.tick += delta;
            // Tested after every addition. The sum was at most 2^62 before and a delta is below
            // 2^28, so the addition itself cannot overflow.
            if (c.tick > kTickCeiling) return Bad("tick count beyond 2^62" + c.where, c.pos);
            // Ensures that the handlers find at least one byte at c.pos.
            if (c.pos >= c.end) return Bad("delta time without an event" + c.where + " (the track chunk ends)", c.pos);
            const BYTE b = data[c.pos];
            if (b == 0xFF) {
                bool endOfTrack = false;
                hr = MetaEvent(c, tempos, signatures, &endOfTrack);
                if (FAILED(hr)) return hr;
                // Recorded before the return below, so the delta in front of End of Track counts
                // towards the track's length.
                info->endTick = c.tick;
                if (endOfTrack) {
                    info->hasEndOfTrack = true;
                    return S_OK;
                }
                continue;
            }
            if (b == 0xF0 || b == 0xF7) hr = SysExEvent(c);
            else hr = ChannelEvent(c, out, info);
            if (FAILED(hr)) return hr;
            info->endTick = c.tick;
        }
        return S_OK;
    }

    // A meta event at c.pos: tempos and time signatures are kept, End of
    // Track ends the track, every other kind is passed over.
    HRESULT MetaEvent(TrackCursor& c, std::vector<MidiTempo>* tempos, std::vector<MidiTimeSignature>* signatures,
                      bool* endOfTrack)
    {
        const size_t at = c.pos;
        // The 0xFF byte and the type must both be there; the length is checked by Vlq.
        if (c.end - c.pos < 2) return Bad("meta event cut off by the end of the track chunk" + c.where, at);
        const BYTE type = data[c.pos + 1];
        c.pos += 2;
        uint32_t length = 0;
        HRESULT hr = Vlq(&c.pos, c.end, c.track, &length);
        if (FAILED(hr)) return hr;
        // Vlq never moves past `end`, so the difference cannot go below zero.
        if (length > c.end - c.pos)
            return Bad("meta event " + Hex(type) + " of " + std::to_string(length) +
                           " bytes runs past the end of the track chunk" + c.where,
                       at);
        const BYTE* body = data + c.pos;
        // Moved on before the type is looked at, so kinds not handled below are skipped with no
        // code of their own.
        c.pos += length;
        if (type == 0x2F) {
            *endOfTrack = true;
        } else if (type == 0x51) {
            if (length != 3)
                return Bad("tempo meta event of " + std::to_string(length) + " bytes, not 3" + c.where, at);
            // Three bytes, high byte first: 07 A1 20 is 500000 microseconds per quarter note, or
            // 120 beats per minute.
            DWORD micros = (DWORD{body[0]} << 16) | (DWORD{body[1]} << 8) | DWORD{body[2]};
            if (micros == 0) return Bad("tempo of 0 microseconds per quarter note" + c.where, at);
            tempos->push_back({c.tick, micros});
        } else if (type == 0x58) {
            if (length != 4)
                return Bad("time signature meta event of " + std::to_string(length) + " bytes, not 4" + c.where, at);
            MidiTimeSignature sig;
            sig.tick = c.tick;
            sig.track = c.track;
            sig.numerator = body[0];
            // The exponent of a power of two, kept as stored: 6/8 time has 6 in the numerator and
            // 3 here.
            sig.denominatorPower = body[1];
            sig.clocksPerClick = body[2];
            sig.thirtySecondsPerQuarter = body[3];
            signatures->push_back(sig);
        }
        return S_OK;
    }

    // A system exclusive event at c.pos, passed over.
    HRESULT SysExEvent(TrackCursor& c)
    {
        const size_t at = c.pos;
        // Steps over the 0xF0 or 0xF7; in a file both are followed by a length, so one routine
        // serves for both.
        ++c.pos;
        uint32_t length = 0;
        HRESULT hr = Vlq(&c.pos, c.end, c.track, &length);
        if (FAILED(hr)) return hr;
        if (length > c.end - c.pos)
            return Bad("system exclusive event of " + std::to_string(length) +
                           " bytes runs past the end of the track chunk" + c.where,
                       at);
        c.pos += length;
        return S_OK;
    }

    // A channel message at c.pos, with its own status or the running one.
    HRESULT ChannelEvent(TrackCursor& c, std::vector<MidiEvent>* out, MidiTrackInfo* info)
    {
        const size_t at = c.pos;
        const BYTE b = data[c.pos];
        // Track has already taken 0xF0, 0xF7 and 0xFF, so what is caught here are the remaining
        // system messages, which have no form in a file.
        if (b > 0xF0) return Bad("system message " + Hex(b) + " has no place in a MIDI file" + c.where, at);
        BYTE status = c.running;
        // A new status is stored for the messages after it. Otherwise `b` is already the first
        // data byte and c.pos stays on it: after 90 3C 40, the event bytes 3E 40 are another
        // note-on, for key 62.
        if (b & 0x80) {
            status = b;
            c.running = b;
            ++c.pos;
        } else if (c.running == 0) {
            return Bad("data byte " + Hex(b) + " with no running status" + c.where, at);
        }
        BYTE bytes[2] = {0, 0};
        // `status` lies in 0x80 to 0xEF here, so the size is 2 or 3 and the count 1 or 2, never
        // negative.
        int count = MidiMessageSize(status) - 1;
        for (int i = 0; i < count; ++i) {
            if (c.pos >= c.end)
                return Bad("channel message " + Hex(status) + " cut off by the end of the track chunk" + c.where, at);
            // A set high bit marks a status byte. Taking it as data would lose step with the
            // stream and put keys above 127 into the events.
            if (data[c.pos] & 0x80)
                return Bad("channel message " + Hex(status) + " expects a data byte, found " + Hex(data[c.pos]) +
                               c.where,
                           c.pos);
            bytes[i] = data[c.pos++];
        }
        out->push_back(MakeMidiEvent(c.tick, status, bytes[0], bytes[1], c.track));
        ++info->eventCount;
        return S_OK;
    }

    // Borrowed from the caller of Parse, not owned.
    const BYTE* data;
    size_t size;
    FileError* error;
    // This and the three fields below are set by Header and only read afterwards.
    size_t headerEnd = 0;
    WORD format = 0;
    WORD trackCount = 0;
    WORD division = 0;
};

HRESULT CMidiFile::Parse(const BYTE* data, size_t size, CMidiFile* out, FileError* error)
{
    // Null data is allowed with size 0; it then fails in Header as not being a MIDI file, not as a
    // bad pointer.
    if (!out || (!data && size)) return hostfiles::Fail(error, E_POINTER, "no MIDI data or no place for the result");
    // The parser's vectors and strings may throw, while callers expect an HRESULT.
    try {
        CMidiParser parser(data ? data : reinterpret_cast<const BYTE*>(""), size, error);
        return parser.Run(out);
    } catch (const std::bad_alloc&) {
        return hostfiles::Fail(error, E_OUTOFMEMORY, "out of memory reading the MIDI file");
    }
}

HRESULT CMidiFile::Load(const std::string& path, CMidiFile* out, FileError* error)
{
    if (!out) return hostfiles::Fail(error, E_POINTER, "no place for the result");
    // O_NONBLOCK: opening a FIFO must not wait for a writer; the regular-file
    // check below refuses it anyway.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return hostfiles::FailErrno(error, "open", path, errno);
    // Closes the descriptor on every way out, including the early returns and exceptions below.
    struct FdCloser {
        int fd;
        ~FdCloser() { close(fd); }
    } closer{fd};
    struct stat st {};
    // Asks about the open descriptor, not the path, so the checks apply to the very file that is
    // read even if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0) return hostfiles::FailErrno(error, "read", path, errno);
    if (!S_ISREG(st.st_mode))
        return hostfiles::Fail(error, E_INVALIDARG, "cannot read " + path + ": not a regular file");
    if (static_cast<unsigned long long>(st.st_size) > kMaxFileSize)
        return hostfiles::Fail(error, VFW_E_INVALID_FILE_FORMAT,
                               path + " is " + std::to_string(st.st_size) +
                                   " bytes; MIDI files larger than 64 MiB are refused");
    std::vector<BYTE> bytes;
    try {
        bytes.resize(static_cast<size_t>(st.st_size));
        // The file may change while we read it: read to its real end, but
        // never past the limit.
        size_t got = 0;
        for (;;) {
            // A full buffer does not prove the end of the file. For a 1000-byte file it grows to
            // 4096 here and the next read returns 0, which ends the loop.
            if (got == bytes.size()) {
                if (bytes.size() > kMaxFileSize)
                    return hostfiles::Fail(error, VFW_E_INVALID_FILE_FORMAT,
                                           path + " grew past 64 MiB while being read; refused");
                // Doubles, with 4096 as the least size, so an empty or growing file makes
                // progress. The cap lies one byte above the limit: filling that byte is enough to
                // show that the file is too large.
                bytes.resize(std::min(std::max<size_t>(bytes.size() * 2, 4096), kMaxFileSize + 1));
            }
            ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0) {
                // A signal interrupted the call before anything was read, so it is simply
                // repeated.
                if (errno == EINTR) continue;
                return hostfiles::FailErrno(error, "read", path, errno);
            }
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        if (got > kMaxFileSize)
            return hostfiles::Fail(error, VFW_E_INVALID_FILE_FORMAT,
                                   path + " grew past 64 MiB while being read; refused");
        // Drops the unused tail, so the parser sees only bytes that were read, also when the file
        // shrank in the meantime.
        bytes.resize(got);
    } catch (const std::bad_alloc&) {
        return hostfiles::Fail(error, E_OUTOFMEMORY, "out of memory reading " + path);
    }
    HRESULT hr = Parse(bytes.data(), bytes.size(), out, error);
    // Parse knows no path, so it is put in front here; hr and offset stay as the parser set them.
    if (FAILED(hr) && error) error->message = path + ": " + error->message;
    return hr;
}

// Matches first in, first out among notes of the same track, channel and key. The result is in
// order of note-ons, and `*notes` is replaced only on success.
HRESULT CMidiFile::PairNotes(std::vector<MidiNote>* notes) const
{
    if (!notes) return E_POINTER;
    try {
        std::vector<MidiNote> result;
        // Per (track, channel, key): indexes into `result` of the notes still
        // sounding, earliest first.
        std::map<uint32_t, std::deque<size_t>> sounding;
        for (const MidiEvent& e : events) {
            if (!e.IsNoteOn() && !e.IsNoteOff()) continue;
            // Packs key, channel and track into one number: 7 bits, 4 bits, and the track from bit
            // 11 up. Track 1, channel 2, key 60 gives 2048 + 256 + 60 = 2364.
            uint32_t slot = (uint32_t{e.track} << 11) | (uint32_t{e.Channel()} << 7) | e.data1;
            if (e.IsNoteOn()) {
                MidiNote n;
                n.startTick = e.tick;
                // Provisional, until a note-off or the loop at the end sets the real one.
                n.endTick = e.tick;
                n.track = e.track;
                n.channel = e.Channel();
                n.key = e.data1;
                n.velocity = e.data2;
                n.releaseVelocity = 64;
                n.released = false;
                // Must come before the push below, while the size is still the new note's index.
                // Indexes are kept because pointers would dangle when `result` grows.
                sounding[slot].push_back(result.size());
                result.push_back(n);
                continue;
            }
            auto it = sounding.find(slot);
            // A note-off with nothing sounding is ignored and produces no note.
            if (it == sounding.end() || it->second.empty()) continue;
            // The earliest open note ends first: note-ons at ticks 0 and 10 with note-offs at 20
            // and 30 give 0 to 20 and 10 to 30.
            MidiNote& n = result[it->second.front()];
            it->second.pop_front();
            n.endTick = e.tick;
            n.released = true;
            // Only a real note-off message carries a release velocity; a note ended in another way
            // keeps the default of 64.
            n.releaseVelocity = e.Kind() == 0x80 ? e.data2 : 64;
        }
        // Notes never released last until the end of the whole file, not of their own track, and
        // `released` stays false to tell them apart.
        for (MidiNote& n : result)
            if (!n.released) n.endTick = lastTick;
        *notes = std::move(result);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}
