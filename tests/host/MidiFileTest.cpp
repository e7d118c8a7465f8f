// Reading and writing Standard MIDI Files: events and merge order, running
// status, tempo map conversions, note pairing, the malformed files the reader
// must refuse (with what and where), and the files a Debian package ships.
#include "host/files/MidiFile.h"
#include "host/files/MidiFileWriter.h"

#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<BYTE>;

// Binds the shared helper to a name for the tests here that need real files; the parser tests work
// on bytes in memory.
class ScratchDir : public testsupport::CScratchDir {
public:
    ScratchDir() : CScratchDir("midifile") {}
};

// Taking ints lets the tests mix hex, decimal and character literals without narrowing errors.
// Only the low 8 bits of each value are kept.
void Append(Bytes* out, std::initializer_list<int> bytes)
{
    for (int b : bytes) out->push_back(static_cast<BYTE>(b));
}

// Writes the four id characters, the body length as 32 bits with the high byte first, and then the
// body. A body of 300 bytes gets the length 00 00 01 2C. Tests that need a wrong length build or
// patch the bytes by hand.
Bytes Chunk(const char* id, const Bytes& body)
{
    Bytes c(id, id + 4);
    uint32_t n = static_cast<uint32_t>(body.size());
    Append(&c, {int(n >> 24), int((n >> 16) & 0xFF), int((n >> 8) & 0xFF), int(n & 0xFF)});
    c.insert(c.end(), body.begin(), body.end());
    return c;
}

// Makes the standard 6-byte body of three 16-bit values, high byte first. Nothing is checked, so
// the tests can ask for formats, counts and divisions that the reader must refuse.
Bytes Header(int format, int tracks, int division)
{
    Bytes body;
    Append(&body, {format >> 8, format & 0xFF, tracks >> 8, tracks & 0xFF, (division >> 8) & 0xFF, division & 0xFF});
    return Chunk("MThd", body);
}

// A whole file from a header and the bodies of its track chunks.
Bytes Smf(int format, int division, const std::vector<Bytes>& tracks)
{
    Bytes file = Header(format, static_cast<int>(tracks.size()), division);
    for (const Bytes& t : tracks) {
        Bytes c = Chunk("MTrk", t);
        file.insert(file.end(), c.begin(), c.end());
    }
    return file;
}

// An end-of-track meta event with its delta time of 0 in front, so appending it does not move the
// track's last tick.
const Bytes kEnd = {0x00, 0xFF, 0x2F, 0x00};

// Returns only the body; Smf or Chunk adds the chunk header. The caller writes the delta time
// before each event. Pass false for end to get a track that is cut off or lacks its end-of-track
// event.
Bytes Track(std::initializer_list<int> events, bool end = true)
{
    Bytes t;
    Append(&t, events);
    if (end) t.insert(t.end(), kEnd.begin(), kEnd.end());
    return t;
}

// An ASSERT cannot be used in a function that returns a value, so a refusal is recorded as a
// failure and the test goes on with whatever file holds.
CMidiFile ParseOk(const Bytes& bytes)
{
    CMidiFile file;
    FileError error;
    HRESULT hr = CMidiFile::Parse(bytes.data(), bytes.size(), &file, &error);
    EXPECT_EQ(hr, S_OK) << error.message;
    return file;
}

// Pairs the file's notes and, like ParseOk, records a failure without stopping the test.
std::vector<MidiNote> Notes(const CMidiFile& file)
{
    std::vector<MidiNote> notes;
    EXPECT_EQ(file.PairNotes(&notes), S_OK);
    return notes;
}

// Event identity for comparisons: tick, track and the raw bytes.
std::vector<std::tuple<LONGLONG, int, int, int, int, int>> Flat(const std::vector<MidiEvent>& events)
{
    std::vector<std::tuple<LONGLONG, int, int, int, int, int>> out;
    for (const MidiEvent& e : events) out.emplace_back(e.tick, e.track, e.status, e.data1, e.data2, e.size);
    return out;
}

} // namespace

// ---------------------------------------------------------------- events

TEST(MidiFileRead, Format1MergesByTickThenTrackThenFileOrder)
{
    // Track 0: tempo and a note at tick 0. Track 1 has two events at tick 0
    // (in file order C0 then B0) and one at 10; track 2 starts at 5.
    Bytes t0 = Track({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x90, 60, 100, 0x14, 0x80, 60, 0});
    // The delta 0x0A puts the last event at tick 10. Status 0xC1 takes one data byte, so it is
    // expected below with data2 as 0 and a size of 2.
    Bytes t1 = Track({0x00, 0xC1, 5, 0x00, 0xB1, 7, 90, 0x0A, 0xE1, 0x00, 0x40});
    Bytes t2 = Track({0x05, 0xD2, 33});
    CMidiFile file = ParseOk(Smf(1, 96, {t0, t1, t2}));

    EXPECT_EQ(file.Format(), 1);
    EXPECT_EQ(file.Ppq(), 96);
    ASSERT_EQ(file.Tracks().size(), 3u);
    // Three channel messages; the end-of-track event is not counted.
    EXPECT_EQ(file.Tracks()[1].eventCount, 3u);
    EXPECT_TRUE(file.Tracks()[2].hasEndOfTrack);
    EXPECT_EQ(file.Tracks()[0].endTick, 20);
    EXPECT_EQ(file.LastTick(), 20);
    using E = std::tuple<LONGLONG, int, int, int, int, int>;
    std::vector<E> expected = {
        {0, 0, 0x90, 60, 100, 3}, {0, 1, 0xC1, 5, 0, 2},     {0, 1, 0xB1, 7, 90, 3},
        {5, 2, 0xD2, 33, 0, 2},   {10, 1, 0xE1, 0, 0x40, 3}, {20, 0, 0x80, 60, 0, 3},
    };
    EXPECT_EQ(Flat(file.Events()), expected);
    // Channel is the low four bits of the status and Kind the high four left in place, so 0xC1
    // splits into 1 and 0xC0.
    EXPECT_EQ(file.Events()[1].Channel(), 1);
    EXPECT_EQ(file.Events()[1].Kind(), 0xC0);
}

TEST(MidiFileRead, RunningStatusAcrossMessagesAndMetaEvents)
{
    // 90 60 100, then running status for two more notes; a text meta event
    // in between does not end it (files in the wild rely on that).
    Bytes t = Track(
        {0x00, 0x90, 60, 100, 0x01, 62, 101, 0x00, 0xFF, 0x01, 0x02, 'h', 'i', 0x01, 64, 0, 0x00, 0xC3, 9, 0x02, 10});
    // The deltas 0, 1, 0, 1, 0 and 2 put the events at ticks 0, 1, 2, 2 and 4, the text event
    // taking one of the zeros. The final 10 has no status of its own and repeats 0xC3, which needs
    // a single data byte.
    CMidiFile file = ParseOk(Smf(0, 480, {t}));
    using E = std::tuple<LONGLONG, int, int, int, int, int>;
    std::vector<E> expected = {
        {0, 0, 0x90, 60, 100, 3}, {1, 0, 0x90, 62, 101, 3}, {2, 0, 0x90, 64, 0, 3},
        {2, 0, 0xC3, 9, 0, 2},    {4, 0, 0xC3, 10, 0, 2},
    };
    EXPECT_EQ(Flat(file.Events()), expected);
    // A note on with velocity 0 counts as a note off, while its stored status stays 0x90.
    EXPECT_TRUE(file.Events()[2].IsNoteOff());
    EXPECT_FALSE(file.Events()[2].IsNoteOn());
}

TEST(MidiFileRead, ToleratesWhatRealFilesDo)
{
    // A header longer than 6 bytes, an unknown chunk before the tracks,
    // bytes after an end of track, a last track that ends without an
    // end-of-track event, and data after the last track.
    Bytes header = Chunk("MThd", {0, 1, 0, 2, 0, 96, 0xAB, 0xCD});
    Bytes unknown = Chunk("XFIH", {1, 2, 3});
    Bytes t0Body = Track({0x00, 0x90, 1, 2});
    // Added after Track has already put in the end-of-track event, so this note lies inside the
    // chunk but past the track's end and must not be read.
    Append(&t0Body, {0x00, 0x90, 3, 4});
    Bytes t0 = Chunk("MTrk", t0Body);
    Bytes t1 = Chunk("MTrk", Track({0x30, 0x91, 5, 6}, false));
    Bytes file = header;
    for (const Bytes* part : {&unknown, &t0, &t1}) file.insert(file.end(), part->begin(), part->end());
    // Two bytes are too few for another chunk header. They are accepted only because both
    // announced tracks have been read by then.
    Append(&file, {0xDE, 0xAD});
    CMidiFile midi = ParseOk(file);
    ASSERT_EQ(midi.Tracks().size(), 2u);
    // One event from each track; the note behind the end of track 0 is missing, as it should be.
    EXPECT_EQ(midi.Events().size(), 2u);
    EXPECT_FALSE(midi.Tracks()[1].hasEndOfTrack);
    EXPECT_EQ(midi.Tracks()[1].endTick, 0x30);
    EXPECT_EQ(midi.LastTick(), 0x30);

    // Sysex in both forms is skipped, its delta times still count.
    CMidiFile sysex =
        ParseOk(Smf(0, 96, {Track({0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7, 0x08, 0xF7, 0x01, 0x42, 0x10, 0x90, 1, 2})}));
    ASSERT_EQ(sysex.Events().size(), 1u);
    // The deltas 0, 8 and 16 add up to 24, or 0x18. Dropping those of the skipped messages would
    // put the note at 16.
    EXPECT_EQ(sysex.Events()[0].tick, 0x18);
}

TEST(MidiFileRead, TimeSignaturesAreKept)
{
    CMidiFile file =
        ParseOk(Smf(1, 480, {Track({0x00, 0xFF, 0x58, 0x04, 6, 3, 36, 8, 0x83, 0x60, 0xFF, 0x58, 0x04, 3, 2, 24, 8})}));
    // The second event's delta 83 60 is 3 x 128 + 96 = 480. The denominator is stored as a power
    // of two, so 6 with power 3 means 6/8.
    ASSERT_EQ(file.TimeSignatures().size(), 2u);
    const MidiTimeSignature& second = file.TimeSignatures()[1];
    EXPECT_EQ(file.TimeSignatures()[0].numerator, 6);
    EXPECT_EQ(file.TimeSignatures()[0].denominatorPower, 3);
    EXPECT_EQ(file.TimeSignatures()[0].clocksPerClick, 36);
    EXPECT_EQ(second.tick, 480);
    EXPECT_EQ(second.numerator, 3);
}

// ---------------------------------------------------------------- tempo

TEST(MidiFileTempo, ChangeMidFileDrivesTickSecondConversion)
{
    // 480 ppq: 120 bpm for two quarters, then 240 bpm from tick 960 (set in
    // track 1, which a sequencer honours too), then 60 bpm from 1920.
    Bytes t0 = Track({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
    // The delta 87 40 is 7 x 128 + 64 = 960. The three-byte tempos are 250000 and 1000000
    // microseconds per quarter, against 500000 in track 0.
    Bytes t1 = Track({0x87, 0x40, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90, 0x87, 0x40, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40});
    CMidiFile file = ParseOk(Smf(1, 480, {t0, t1}));
    const CMidiTempoMap& map = file.TempoMap();
    ASSERT_EQ(map.Changes().size(), 3u);
    EXPECT_EQ(map.MicrosPerQuarterAt(1000), 250000u);

    struct Case {
        LONGLONG tick;
        double seconds;
    } cases[] = {{0, 0.0}, {480, 0.5}, {960, 1.0}, {1200, 1.125}, {1920, 1.5}, {2400, 2.5}, {-480, -0.5}};
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(file.TicksToSeconds(c.tick), c.seconds) << c.tick;
        EXPECT_EQ(file.SecondsToTicks(c.seconds), c.tick) << c.seconds;
        EXPECT_EQ(map.TicksToMicros(c.tick), std::llround(c.seconds * 1e6)) << c.tick;
    }
    // 1 us at 250000 us per quarter is 480/250000 of a tick: floor gives the
    // tick at or before, seconds give the nearest.
    EXPECT_EQ(map.MicrosToTicks(1000001), 960);
    // A tick lasts 520.83 us here, so tick 961 begins at 1000520.83 us: 1000520 still belongs to
    // tick 960 and 1000521 is the first whole microsecond in 961.
    EXPECT_EQ(map.MicrosToTicks(1000520), 960);
    EXPECT_EQ(map.MicrosToTicks(1000521), 961);
    EXPECT_EQ(file.SecondsToTicks(1.0003), 961); // 0.576 of a tick past 960
}

TEST(MidiFileTempo, DefaultBeforeFirstChangeAndLastOfEqualTicksWins)
{
    // No tempo until tick 480, where two tempo events follow each other.
    Bytes t = Track({0x83, 0x60, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90});
    CMidiFile file = ParseOk(Smf(0, 480, {t}));
    const auto& changes = file.TempoMap().Changes();
    ASSERT_EQ(changes.size(), 2u);
    // The file sets no tempo at tick 0, so the map starts with an entry of 500000, which is 120
    // bpm.
    EXPECT_EQ(changes[0].tick, 0);
    EXPECT_EQ(changes[0].microsPerQuarter, 500000u);
    EXPECT_EQ(changes[1].tick, 480);
    EXPECT_EQ(changes[1].microsPerQuarter, 250000u);
    // 0.5 s for the first quarter at the default tempo and 0.25 s for the second. Using the first
    // of the two tempos at tick 480 would give 1.5.
    EXPECT_DOUBLE_EQ(file.TicksToSeconds(960), 0.75);
}

TEST(MidiFileTempo, ConversionsMatchATickByTickSumAndSaturate)
{
    // An odd resolution and extreme tempos, so that no division is even.
    const WORD ppq = 7;
    // The tempos run from 1 to 0xFFFFFF, the limits of a three-byte value that may not be 0.
    const std::vector<MidiTempo> changes = {{0, 333333}, {5, 1}, {11, 0xFFFFFF}, {12, 777777}, {1000, 123457}};
    CMidiTempoMap map;
    ASSERT_EQ(CMidiTempoMap::Build(ppq, changes, &map), S_OK);

    // Reference: the exact time of tick t, in microseconds x ppq, summed one
    // tick at a time.
    std::vector<LONGLONG> scaled(1201, 0);
    for (LONGLONG t = 0; t < 1200; ++t) {
        DWORD tempo = 0;
        // The changes are sorted by tick, so the last one that matches is the tempo in force at t.
        for (const MidiTempo& c : changes)
            if (c.tick <= t) tempo = c.microsPerQuarter;
        scaled[t + 1] = scaled[t] + tempo;
    }
    for (LONGLONG t = 0; t < 1200; ++t) {
        LONGLONG us = map.TicksToMicros(t);
        EXPECT_EQ(us, scaled[t] / ppq) << t;
        // The tick of a time is the last tick at or before it.
        LONGLONG back = map.MicrosToTicks(us);
        EXPECT_LE(back, t);
        EXPECT_LE(scaled[back], us * ppq) << t;
        EXPECT_GT(scaled[back + 1], us * ppq) << t;
        // Seconds keep the fraction that whole microseconds lose, so this way back has to return
        // the exact tick.
        EXPECT_EQ(map.SecondsToTicks(map.TicksToSeconds(t)), t) << t;
        EXPECT_NEAR(map.TicksToSeconds(t), scaled[t] / (1e6 * ppq), 1e-12) << t;
    }
    // Before tick 0 the first tempo goes on backwards, rounding down.
    EXPECT_EQ(map.TicksToMicros(-1), -47619); // 333333 / 7 exactly
    // One microsecond earlier than tick -1, so rounding down gives -2. Rounding towards zero would
    // give -1 here, and 0 for the -1 us below.
    EXPECT_EQ(map.MicrosToTicks(-47620), -2);
    EXPECT_EQ(map.MicrosToTicks(-1), -1);

    const LONGLONG max = std::numeric_limits<LONGLONG>::max();
    const LONGLONG min = std::numeric_limits<LONGLONG>::min();
    // A tick lasts thousands of microseconds at the last tempo, so the true result does not fit in
    // 64 bits and has to stop at the limit instead of wrapping.
    EXPECT_EQ(map.TicksToMicros(max), max);
    EXPECT_EQ(map.TicksToMicros(min), min);
    // The result is smaller than the input and fits, so only a wrapped intermediate product could
    // make it negative.
    EXPECT_GT(map.MicrosToTicks(max), 0);
    EXPECT_EQ(map.SecondsToTicks(INFINITY), max);
    EXPECT_EQ(map.SecondsToTicks(-INFINITY), min);
    EXPECT_EQ(map.SecondsToTicks(NAN), 0);
    EXPECT_EQ(map.SecondsToTicks(1e300), max);
}

TEST(MidiFileTempo, BuildRefusesBadMaps)
{
    CMidiTempoMap map;
    // A valid map comes first, so that the checks after the loop can show that no refusal changed
    // it.
    ASSERT_EQ(CMidiTempoMap::Build(96, {{0, 400000}}, &map), S_OK);
    struct Case {
        // The ppq must be 1 to 0x7FFF, as the top bit of the division field marks SMPTE time. The
        // other cases break the tempo range, the ban on negative ticks and the ascending order.
        WORD ppq;
        std::vector<MidiTempo> changes;
    } cases[] = {
        {0, {}},
        {0x8000, {}},
        {96, {{0, 0}}},
        {96, {{0, 0x1000000}}},
        {96, {{-1, 500000}}},
        {96, {{10, 500000}, {5, 500000}}},
    };
    for (const Case& c : cases) EXPECT_EQ(CMidiTempoMap::Build(c.ppq, c.changes, &map), E_INVALIDARG);
    EXPECT_EQ(map.Ppq(), 96); // unchanged by the refusals
    EXPECT_EQ(map.MicrosPerQuarterAt(0), 400000u);
}

// ---------------------------------------------------------------- notes

TEST(MidiFileNotes, PairingRules)
{
    // Track 0, channel 0, key 60: two overlapping notes (FIFO), then a note
    // ended by velocity-0 note on. Key 61 is never released. Track 1 has a
    // note off for key 60 that must not end track 0's notes, and its own
    // note on channel 2 with a note off velocity.
    Bytes t0 = Track({0x00, 0x90, 60,   100,  0x0A, 0x90, 60,   90,   0x0A, 0x80, 60,   30,   0x0A, 0x80,
                      60,   31,   0x00, 0x90, 60,   80,   0x05, 0x90, 60,   0,    0x00, 0x90, 61,   70});
    Bytes t1 = Track({0x05, 0x80, 60, 0, 0x00, 0x92, 60, 50, 0x64, 0x82, 60, 12});
    CMidiFile file = ParseOk(Smf(1, 96, {t0, t1}));
    // Track 1 ends last, at 5 + 0x64 = 105, and that is where the unreleased key 61 is expected to
    // end.
    ASSERT_EQ(file.LastTick(), 105);
    std::vector<MidiNote> notes = Notes(file);
    // The notes are expected in order of start tick. The release velocity is 64 when no real note
    // off supplied one: for the note ended by velocity 0 and for the one never released.
    struct Expect {
        LONGLONG start, end;
        int track, channel, key, velocity, release;
        bool released;
    } expected[] = {
        {0, 20, 0, 0, 60, 100, 30, true}, {5, 105, 1, 2, 60, 50, 12, true},   {10, 30, 0, 0, 60, 90, 31, true},
        {30, 35, 0, 0, 60, 80, 64, true}, {35, 105, 0, 0, 61, 70, 64, false},
    };
    ASSERT_EQ(notes.size(), std::size(expected));
    for (size_t i = 0; i < notes.size(); ++i) {
        const MidiNote& n = notes[i];
        const Expect& x = expected[i];
        EXPECT_EQ(n.startTick, x.start) << i;
        EXPECT_EQ(n.endTick, x.end) << i;
        EXPECT_EQ(n.track, x.track) << i;
        EXPECT_EQ(n.channel, x.channel) << i;
        EXPECT_EQ(n.key, x.key) << i;
        EXPECT_EQ(n.velocity, x.velocity) << i;
        EXPECT_EQ(n.releaseVelocity, x.release) << i;
        EXPECT_EQ(n.released, x.released) << i;
    }
}

// ---------------------------------------------------------------- malformed

TEST(MidiFileRead, MalformedFilesAreRefusedWithWhatAndWhere)
{
    const Bytes header = Header(0, 1, 96); // 14 bytes: a track body starts at 22
    // Wraps the body in a correct header and chunk, so that the fault inside the track is the only
    // one.
    auto withTrack = [&](const Bytes& body) { return Smf(0, 96, {body}); };
    auto withChunk = [&](const Bytes& chunk) {
        Bytes f = header;
        f.insert(f.end(), chunk.begin(), chunk.end());
        return f;
    };
    Bytes lengthPastEnd = withChunk({'M', 'T', 'r', 'k', 0, 0, 0, 100, 0x00, 0xFF, 0x2F, 0x00});
    Bytes twoAnnounced = Smf(1, 96, {Track({})});
    // Byte 11 is the low byte of the track count: 8 bytes of chunk header and 2 of format come
    // before the count. The file holds 14 + 8 + 4 = 26 bytes, so the missing track is reported at
    // 26.
    twoAnnounced[11] = 2;
    Bytes cutChunkHeader = withChunk({'M', 'T', 'r', 'k', 0});

    struct Case {
        const char* name;
        Bytes bytes;
        // Where the fault is reported. In a track body that starts at 22, a bad delta time is at
        // 22 and a bad event at 23, its first byte, even when the event is cut off later. A wrong
        // data byte is reported at its own place, such as 25.
        int64_t offset;
        const char* words;
    } cases[] = {
        {"empty", {}, 0, "no 'MThd'"},
        {"not midi", {'R', 'I', 'F', 'F', 0, 0, 0, 4, 'W', 'A', 'V', 'E', 0, 0}, 0, "no 'MThd'"},
        {"truncated header", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1}, 10, "header chunk cut off"},
        {"header length 3", {'M', 'T', 'h', 'd', 0, 0, 0, 3, 0, 0, 0, 1, 0, 96}, 4, "shorter than 6"},
        {"header length past end", {'M', 'T', 'h', 'd', 0, 0, 1, 0, 0, 0, 0, 1, 0, 96}, 4, "past the end"},
        {"format 2", Smf(2, 96, {Track({})}), 8, "format 2"},
        {"format 7", Smf(7, 96, {Track({})}), 8, "unknown format 7"},
        {"no tracks", Header(1, 0, 96), 10, "no tracks"},
        {"format 0 with two tracks", Smf(0, 96, {Track({}), Track({})}), 10, "format 0"},
        {"SMPTE division", Smf(1, 0xE728, {Track({})}), 12, "SMPTE time division (25 frames per second, 40 ticks"},
        {"division 0", Smf(1, 0, {Track({})}), 12, "0 ticks per quarter"},
        {"bad chunk id", withChunk({0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0}), 14, "bad chunk id"},
        {"chunk header cut off", cutChunkHeader, 14, "chunk header cut off"},
        {"length past end", lengthPastEnd, 18, "past the end of the 26-byte file"},
        {"fewer tracks than announced", twoAnnounced, 26, "announces 2 tracks"},
        {"VLQ too long", withTrack(Track({0x81, 0x81, 0x81, 0x81, 0x00, 0x90, 1, 1})), 22, "longer than 4 bytes"},
        {"VLQ cut off", withTrack(Track({0x81}, false)), 22, "cut off by the end of the track"},
        {"running status with none before", withTrack(Track({0x00, 0x40, 0x40})), 23, "no running status"},
        {"delta without event", withTrack(Track({0x00}, false)), 23, "delta time without an event"},
        {"status where data belongs", withTrack(Track({0x00, 0x90, 0x40, 0x90, 0x40})), 25, "expects a data byte"},
        {"channel message cut off", withTrack(Track({0x00, 0x90, 0x40}, false)), 23, "cut off"},
        {"system message in file", withTrack(Track({0x00, 0xF2, 0x00, 0x00})), 23, "system message 0xF2"},
        {"meta length past chunk", withTrack(Track({0x00, 0xFF, 0x01, 0x7F})), 23, "runs past the end of the track"},
        {"meta cut off", withTrack(Track({0x00, 0xFF}, false)), 23, "meta event cut off"},
        {"sysex length past chunk", withTrack(Track({0x00, 0xF0, 0x40, 0x01})), 23, "system exclusive"},
        {"tempo of 2 bytes", withTrack(Track({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1})), 23, "tempo meta event of 2"},
        {"tempo 0", withTrack(Track({0x00, 0xFF, 0x51, 0x03, 0, 0, 0})), 23, "tempo of 0"},
        {"time signature of 2 bytes", withTrack(Track({0x00, 0xFF, 0x58, 0x02, 4, 2})), 23, "time signature"},
    };
    CMidiFile kept = ParseOk(Smf(0, 123, {Track({0x00, 0x90, 1, 2})}));
    for (const Case& c : cases) {
        FileError error;
        // Each case starts from a fresh copy with 123 ppq and one event, so a parser that stored
        // anything before refusing would be caught below.
        CMidiFile file = kept;
        EXPECT_EQ(CMidiFile::Parse(c.bytes.data(), c.bytes.size(), &file, &error), VFW_E_INVALID_FILE_FORMAT) << c.name;
        EXPECT_EQ(error.hr, VFW_E_INVALID_FILE_FORMAT) << c.name;
        EXPECT_EQ(error.offset, c.offset) << c.name << ": " << error.message;
        EXPECT_NE(error.message.find(c.words), std::string::npos) << c.name << ": " << error.message;
        EXPECT_NE(error.message.find("at byte " + std::to_string(c.offset)), std::string::npos) << error.message;
        EXPECT_EQ(file.Ppq(), 123) << c.name << ": a refused file leaves the result as it was";
        EXPECT_EQ(file.Events().size(), 1u) << c.name;
    }
}

TEST(MidiFileRead, TrackErrorsNameTheTrack)
{
    FileError error;
    CMidiFile file;
    // Tracks are numbered from 0, so the fault in the second one is reported as track 1.
    Bytes bytes = Smf(1, 96, {Track({}), Track({0x00, 0x40})});
    EXPECT_EQ(CMidiFile::Parse(bytes.data(), bytes.size(), &file, &error), VFW_E_INVALID_FILE_FORMAT);
    EXPECT_NE(error.message.find("in track 1"), std::string::npos) << error.message;
}

// ---------------------------------------------------------------- files

TEST(MidiFileLoad, FileProblemsAreNamed)
{
    ScratchDir dir;
    ASSERT_FALSE(dir.path.empty());
    CMidiFile file;
    FileError error;
    std::string missing = dir.File("missing.mid");
    EXPECT_EQ(CMidiFile::Load(missing, &file, &error), HRESULT_FILE_NOT_FOUND);
    EXPECT_NE(error.message.find(missing), std::string::npos) << error.message;

    EXPECT_EQ(CMidiFile::Load(dir.path.string(), &file, &error), E_INVALIDARG);
    EXPECT_NE(error.message.find("not a regular file"), std::string::npos) << error.message;

    std::string fifo = dir.File("pipe.mid");
    // Nothing has this FIFO open for writing, so an ordinary blocking open for reading would hang
    // the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(CMidiFile::Load(fifo, &file, &error), E_INVALIDARG) << "a FIFO must be refused, not waited on";

    // Sparse: costs no disk, but the reader must refuse it by its size alone.
    std::string huge = dir.File("huge.mid");
    {
        std::ofstream(huge) << "MThd";
    }
    // One byte over the limit, the smallest size that has to be refused.
    fs::resize_file(huge, CMidiFile::kMaxFileSize + 1);
    EXPECT_EQ(CMidiFile::Load(huge, &file, &error), VFW_E_INVALID_FILE_FORMAT);
    EXPECT_NE(error.message.find("64 MiB"), std::string::npos) << error.message;

    std::string broken = dir.File("broken.mid");
    {
        // The explicit length is needed because the literal contains zero bytes, and a plain C
        // string would stop at the first.
        std::ofstream(broken) << std::string("MThd\0\0", 6);
    }
    EXPECT_EQ(CMidiFile::Load(broken, &file, &error), VFW_E_INVALID_FILE_FORMAT);
    // Finding the text at position 0 means the message starts with it: a parse error has to be
    // preceded by the path when it comes from Load.
    EXPECT_EQ(error.message.rfind(broken + ": ", 0), 0u) << error.message;
}

TEST(MidiFileWrite, ExactBytesOfASmallFile)
{
    // Format 0, 96 ppq, tempo 500000, note on at 0 and note off at 200
    // (delta 200 is the two-byte quantity 81 48), running status off.
    MidiWriteOptions options;
    options.format = 0;
    options.ppq = 96;
    options.runningStatus = false;
    std::vector<BYTE> bytes;
    // The note off is passed before the note on, so the encoder has to sort by tick itself. The
    // null error pointer must be accepted.
    ASSERT_EQ(
        EncodeMidiFile({MakeMidiEvent(200, 0x80, 60, 0), MakeMidiEvent(0, 0x90, 60, 100)}, options, &bytes, nullptr),
        S_OK);
    // The options set no tempo, yet the output is expected to open with a tempo event of 500000.
    Bytes expected =
        Smf(0, 96, {Track({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0x90, 60, 100, 0x81, 0x48, 0x80, 60, 0})});
    EXPECT_EQ(bytes, expected);
}

TEST(MidiFileWrite, RoundTripThroughAFileWithRunningStatus)
{
    ScratchDir dir;
    // The last argument is the track, and the events are deliberately out of tick order. Track 2
    // jumps from tick 0 to 300000000, while the largest delta time that four bytes can hold is
    // 268435455.
    std::vector<MidiEvent> events = {
        MakeMidiEvent(0, 0x90, 60, 100, 0),
        MakeMidiEvent(0, 0x90, 64, 100, 0),
        MakeMidiEvent(240, 0x90, 60, 0, 0),
        MakeMidiEvent(0, 0xC5, 12, 0, 2),
        MakeMidiEvent(300000000, 0xE5, 0x7F, 0x7F, 2),
        MakeMidiEvent(960, 0x80, 64, 40, 1),
    };
    MidiWriteOptions options;
    options.tempos = {{0, 600000}, {480, 300000}};
    std::string path = dir.File("round.mid");
    // A gap of more than 2^28 ticks cannot be one delta time.
    FileError error;
    EXPECT_EQ(WriteMidiFile(path, events, options, &error), E_INVALIDARG);
    EXPECT_TRUE(dir.Names().empty()) << "a refused write leaves nothing behind";
    // Brings the gap in track 2 within four bytes; everything else stays as it was in the refused
    // write.
    events[4].tick = 100000000;
    ASSERT_EQ(WriteMidiFile(path, events, options, &error), S_OK) << error.message;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"round.mid"});

    CMidiFile file;
    ASSERT_EQ(CMidiFile::Load(path, &file, &error), S_OK) << error.message;
    EXPECT_EQ(file.Tracks().size(), 3u);
    EXPECT_EQ(file.TempoMap().Changes().size(), 2u);
    using E = std::tuple<LONGLONG, int, int, int, int, int>;
    // The order in which the reader merges: by tick, and by track within a tick. The velocity-0
    // note on keeps its 0x90 status and is not turned into a 0x80.
    std::vector<E> expected = {
        {0, 0, 0x90, 60, 100, 3}, {0, 0, 0x90, 64, 100, 3},  {0, 2, 0xC5, 12, 0, 2},
        {240, 0, 0x90, 60, 0, 3}, {960, 1, 0x80, 64, 40, 3}, {100000000, 2, 0xE5, 0x7F, 0x7F, 3},
    };
    EXPECT_EQ(Flat(file.Events()), expected);

    // Running status leaves out the repeated 0x90 bytes: two per repeat.
    std::vector<BYTE> withRunning, without;
    ASSERT_EQ(EncodeMidiFile(events, options, &withRunning, nullptr), S_OK);
    options.runningStatus = false;
    ASSERT_EQ(EncodeMidiFile(events, options, &without, nullptr), S_OK);
    // Track 0 has three messages with status 0x90 in a row, and the second and third can drop it.
    // The other tracks never repeat a status, so they save nothing.
    EXPECT_EQ(without.size() - withRunning.size(), 2u);
}

TEST(MidiFileWrite, RefusesWhatCannotBeWritten)
{
    MidiWriteOptions format0;
    format0.format = 0;
    MidiWriteOptions badPpq;
    badPpq.ppq = 0;
    MidiWriteOptions badTempo;
    badTempo.tempos = {{0, 0}};
    MidiWriteOptions format2;
    format2.format = 2;
    // Each case breaks one rule and is otherwise valid, so the refusal can only come from that
    // rule.
    struct Case {
        const char* name;
        MidiEvent event;
        MidiWriteOptions options;
    } cases[] = {
        {"meta status", MakeMidiEvent(0, 0xFF, 0, 0), {}},
        {"data byte as status", MakeMidiEvent(0, 0x40, 0, 0), {}},
        {"data byte 0x80", MakeMidiEvent(0, 0x90, 0x80, 1), {}},
        {"negative tick", MakeMidiEvent(-1, 0x90, 1, 1), {}},
        {"track 1 in format 0", MakeMidiEvent(0, 0x90, 1, 1, 1), format0},
        {"ppq 0", MakeMidiEvent(0, 0x90, 1, 1), badPpq},
        {"tempo 0", MakeMidiEvent(0, 0x90, 1, 1), badTempo},
        {"format 2", MakeMidiEvent(0, 0x90, 1, 1), format2},
    };
    for (const Case& c : cases) {
        // Filled beforehand, so the size check below shows that a refused encode does not clear
        // the output or add to it.
        std::vector<BYTE> bytes = {1, 2, 3};
        FileError error;
        EXPECT_EQ(EncodeMidiFile({c.event}, c.options, &bytes, &error), E_INVALIDARG) << c.name;
        EXPECT_FALSE(error.message.empty()) << c.name;
        EXPECT_EQ(bytes.size(), 3u) << c.name;
    }
}

// The .mid files of a music set that Debian packages (openttd-openmsx):
// real files from several sequencers, all of which must read.
TEST(MidiFileRealFiles, EveryPackagedFileReads)
{
    const fs::path folder = "/usr/share/games/openttd/baseset/openmsx";
    if (!fs::is_directory(folder)) GTEST_SKIP() << folder << " is absent (apt-get install openttd-openmsx)";
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".mid") continue;
        ++count;
        std::string name = entry.path().filename().string();
        CMidiFile file;
        FileError error;
        ASSERT_EQ(CMidiFile::Load(entry.path().string(), &file, &error), S_OK) << error.message;
        std::vector<MidiNote> notes = Notes(file);
        EXPECT_GT(notes.size(), 50u) << name;
        size_t released = 0;
        for (const MidiNote& n : notes) {
            EXPECT_LE(n.startTick, n.endTick) << name;
            released += n.released;
        }
        // Allows a few notes that are never released, but requires over nine tenths to be. The
        // division is in integers: for 55 notes the limit is 49, so at least 50 must have been
        // released.
        EXPECT_GT(released, notes.size() * 9 / 10) << name;
        double seconds = file.TicksToSeconds(file.LastTick());
        EXPECT_GT(seconds, 10.0) << name;
        EXPECT_LT(seconds, 1200.0) << name;
        // Real tempo maps have to survive the trip to seconds and back without losing a tick, even
        // at the far end of the file.
        EXPECT_EQ(file.SecondsToTicks(seconds), file.LastTick()) << name;
        // Starts at 1 to compare neighbours. The check is fatal so that a badly merged file does
        // not report thousands of failures.
        for (size_t i = 1; i < file.Events().size(); ++i)
            ASSERT_LE(file.Events()[i - 1].tick, file.Events()[i].tick) << name;
    }
    // Keeps the test from passing when the folder exists but holds few or no MIDI files.
    EXPECT_GE(count, 20);
}
