// A MIDI file as the player sends it: held and timed notes, the frames the
// instrument will give each event (through the same tempo map as the host's
// converters), the cut frames of sample-accurate rendering, and files whose
// times the host's 32-bit host time cannot carry.
#include "host/player/MidiSchedule.h"

#include "host/files/MidiFileWriter.h"

#include <gtest/gtest.h>

namespace {

constexpr DWORD kRate = 44100;

// SynthEvent is packed: its fields are read by value, never bound to a reference.
template <class T>
T Copy(T value)
{
    return value;
}

CMidiFile Parse(const std::vector<MidiEvent>& events, std::vector<MidiTempo> tempos = {{0, 500000}})
{
    MidiWriteOptions options;
    options.ppq = 480;
    options.tempos = std::move(tempos);
    std::vector<BYTE> bytes;
    FileError error;
    EXPECT_EQ(EncodeMidiFile(events, options, &bytes, &error), S_OK) << error.message;
    CMidiFile file;
    EXPECT_EQ(CMidiFile::Parse(bytes.data(), bytes.size(), &file, &error), S_OK) << error.message;
    return file;
}

CMidiSchedule Build(const CMidiFile& file, NoteMode mode)
{
    CMidiSchedule s;
    std::string error;
    EXPECT_EQ(CMidiSchedule::Build(file, mode, kRate, &s, &error), S_OK) << error;
    return s;
}

TEST(PlayerSchedule, HeldNotesGoAsNoteOnAndNoteOff)
{
    const CMidiFile file = Parse({
        MakeMidiEvent(480, 0x91, 60, 100, 1), // 0.5 s, track 1, channel 1
        MakeMidiEvent(600, 0xB1, 1, 64, 1),   // modulation
        MakeMidiEvent(960, 0x81, 60, 30, 1),  // 1.0 s
        MakeMidiEvent(1440, 0x91, 62, 0, 2),  // a velocity-0 note on is a note off
        MakeMidiEvent(1440, 0xE0, 0, 64, 2),  // pitch wheel centre
    });
    const CMidiSchedule s = Build(file, NoteMode::Held);
    ASSERT_EQ(s.Events().size(), 5u);
    const auto& e = s.Events();

    EXPECT_EQ(e[0].frame, 22050);
    EXPECT_EQ(Copy(e[0].event.hostTime), 480) << "host time is the file's ticks";
    EXPECT_EQ(Copy(e[0].event.kind), Note);
    EXPECT_EQ(Copy(e[0].event.duration), -1);
    EXPECT_EQ(Copy(e[0].event.data1), 60);
    EXPECT_EQ(Copy(e[0].event.data2), 100);
    EXPECT_EQ(Copy(e[0].event.channel), 1);
    EXPECT_EQ(Copy(e[0].event.sourceId), 1) << "the source is the track";

    EXPECT_EQ(Copy(e[1].event.kind), Controller);
    EXPECT_EQ(Copy(e[1].event.data1), 1);
    EXPECT_EQ(Copy(e[1].event.data2), 64);

    EXPECT_EQ(e[2].frame, 44100);
    EXPECT_EQ(Copy(e[2].event.duration), 0);
    EXPECT_EQ(Copy(e[2].event.data2), 30);

    EXPECT_EQ(Copy(e[3].event.kind), Note);
    EXPECT_EQ(Copy(e[3].event.duration), 0);
    EXPECT_EQ(Copy(e[4].event.kind), PitchWheel);
    EXPECT_EQ(Copy(e[4].event.wheel), 0);

    EXPECT_EQ(s.NoteCount(), 1u);
    EXPECT_EQ(s.NotesBefore(22050), 0u);
    EXPECT_EQ(s.NotesBefore(22051), 1u);
    const std::vector<LONGLONG> cuts{22050, 27562, 44100, 66150};
    EXPECT_EQ(s.CutFrames(), cuts) << "every event's frame, once";
}

TEST(PlayerSchedule, TimedNotesCarryTheirLength)
{
    const CMidiFile file = Parse({
        MakeMidiEvent(480, 0x90, 60, 100), MakeMidiEvent(960, 0x80, 60, 64),
        MakeMidiEvent(960, 0x90, 64, 90), // never released: ends where the file ends
        MakeMidiEvent(1200, 0xB0, 7, 100), MakeMidiEvent(1440, 0x90, 67, 90),
        MakeMidiEvent(1440, 0x80, 67, 64), // no length: not sent
    });
    const CMidiSchedule s = Build(file, NoteMode::Timed);
    ASSERT_EQ(s.Events().size(), 3u);
    EXPECT_EQ(Copy(s.Events()[0].event.duration), 480);
    EXPECT_EQ(s.Events()[0].frame, 22050);
    EXPECT_EQ(Copy(s.Events()[1].event.data1), 64);
    EXPECT_EQ(Copy(s.Events()[1].event.duration), 480) << "to the end of the file at tick 1440";
    EXPECT_EQ(Copy(s.Events()[2].event.kind), Controller);
    EXPECT_EQ(s.NoteCount(), 3u);
    const std::vector<LONGLONG> cuts{22050, 44100, 55125, 66150};
    EXPECT_EQ(s.CutFrames(), cuts) << "starts and ends of the notes, and the controller";
}

// The instrument turns a timed note's length into frames as if it were a
// time from tick 0, so under a tempo change its end is not the file's end
// tick: the cut goes where the instrument will end the note.
TEST(PlayerSchedule, TimedNoteEndsWhereTheInstrumentEndsIt)
{
    const CMidiFile file = Parse({MakeMidiEvent(480, 0x90, 60, 100), MakeMidiEvent(960, 0x80, 60, 64)},
                                 {{0, 500000}, {480, 250000}}); // twice as fast from 0.5 s
    const CMidiSchedule held = Build(file, NoteMode::Held);
    ASSERT_EQ(held.Events().size(), 2u);
    EXPECT_EQ(held.Events()[1].frame, 33075) << "0.5 s + 480 ticks at 240 bpm";

    const CMidiSchedule timed = Build(file, NoteMode::Timed);
    const std::vector<LONGLONG> cuts{22050, 44100};
    EXPECT_EQ(timed.CutFrames(), cuts) << "start + the length converted from tick 0";
}

TEST(PlayerSchedule, TimesBeyondTheHostsRangeAreRefused)
{
    std::vector<MidiEvent> events;
    for (LONGLONG i = 1; i <= 9; ++i) events.push_back(MakeMidiEvent(i * ((1 << 28) - 1), 0xB0, 7, 100));
    const CMidiFile file = Parse(events);
    ASSERT_GT(file.LastTick(), INT32_MAX);
    CMidiSchedule s;
    std::string error;
    EXPECT_EQ(CMidiSchedule::Build(file, NoteMode::Held, kRate, &s, &error), E_INVALIDARG);
    EXPECT_NE(error.find("too long for the host's 32-bit time"), std::string::npos) << error;
}

} // namespace
