// Which notes hold the gate open, sub-block by sub-block: held keys, releases,
// all-notes-off, records that vanish, stream resets, timed notes, the
// modulation override and the restarted timeline.
#include "platform/framework/ModuleState.h"
#include "tests/engine/GateFixture.h"

using namespace gatetest;

namespace {

constexpr DWORD kBlock = 64;

// A processor with one stereo input and output buffer of kBlock frames,
// stepped one sub-block at a time.
struct Gate {
    TestProcessor processor;
    Buffer in = MakeBuffer(kBlock, 2);
    Buffer out = MakeBuffer(kBlock, 2);
    ActiveEventList events;
    LONGLONG position = 0;

    explicit Gate(CSynthBase* owner = nullptr) : processor(owner) { Fill(in, TestSignal(kBlock * 2, 2, false)); }

    // One sub-block at the current position; the position then advances.
    void Step(DWORD frames = kBlock)
    {
        BufferRecord input = in.record;
        input.frameCount = std::min(frames, kBlock);
        BufferRecord output = out.record;
        output.frameCount = input.frameCount;
        ASSERT_EQ(0, processor.Process(0, &input, &output, 1, position, &events));
        position += frames;
    }
    // Steps until `frames` frames have passed.
    void Run(DWORD frames)
    {
        for (DWORD done = 0; done < frames; done += kBlock) Step();
    }
    // Drops the non-note records after their sub-block, as dispatch does.
    void PruneControllers()
    {
        std::erase_if(events, [](const SynthEvent& e) { return e.kind != Note; });
    }
};

} // namespace

TEST(NoteState, AKeyCountsOnceAndAReleaseOfAnUnheldKeyChangesNothing)
{
    struct Case {
        const char* name;
        std::vector<SynthEvent> records;
        int held;
    };
    const Case cases[] = {
        {"two note-ons of one key", {NoteOn(60), NoteOn(60)}, 1},
        {"two keys", {NoteOn(60), NoteOn(64)}, 2},
        {"release of a key never held", {Closed(61)}, 0},
        {"release of another key", {NoteOn(60), Closed(61)}, 1},
        {"closed then sounding", {Closed(60), NoteOn(60)}, 1},
        {"key out of range", {NoteOn(200)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gate g;
        g.events.assign(c.records.begin(), c.records.end());
        g.Step();
        EXPECT_EQ(c.held, g.processor.HeldCount());
        g.Step(); // records presented again: still counted once
        EXPECT_EQ(c.held, g.processor.HeldCount());
    }
}

// All-notes-off while a key is held: the record stays in the queue until its
// note-off, but no longer counts; a fresh note-on of the same key does, and
// releasing both never takes the count below zero.
TEST(NoteState, AllNotesOffCutsTheHoldsBeforeIt)
{
    Gate g;
    g.events = {NoteOn(60, 0)};
    g.Run(256);
    EXPECT_EQ(1, g.processor.HeldCount());
    EXPECT_EQ(1.0f, g.processor.Fade());

    g.events.push_back(ControllerEvent(123, 0, g.position));
    g.Step();
    EXPECT_EQ(0, g.processor.HeldCount());
    g.PruneControllers(); // the note-on record is still there
    g.Run(256);
    EXPECT_EQ(0, g.processor.HeldCount());
    EXPECT_EQ(0.0f, g.processor.Fade()) << "the gate closed";

    g.events.push_back(NoteOn(60, g.position));
    g.Step();
    EXPECT_EQ(1, g.processor.HeldCount()) << "a note-on after the all-notes-off counts";

    // The first note-off closes the older, cut record: the new one holds on.
    g.events[0].duration = 0;
    g.Step();
    EXPECT_EQ(1, g.processor.HeldCount());
    g.events.pop_front();
    g.events[0].duration = 0;
    g.Step();
    EXPECT_EQ(0, g.processor.HeldCount());
    g.events.clear();
    g.Step();
    EXPECT_EQ(0, g.processor.HeldCount());
}

TEST(NoteState, NoteOnAfterAllNotesOffInTheSameSubBlockCounts)
{
    Gate g;
    g.events = {NoteOn(60), ControllerEvent(123, 0), NoteOn(62), ControllerEvent(1, 10)};
    g.Step();
    EXPECT_EQ(1, g.processor.HeldCount());
    EXPECT_FALSE(g.processor.Held(60));
    EXPECT_TRUE(g.processor.Held(62));
    EXPECT_FALSE(g.processor.ModOverride()) << "a held note clears the modulation override";
}

// The queues emptied by a relocation or a loop: the notes whose records (and
// note-offs) are gone stop holding the gate.
TEST(NoteState, VanishedRecordsStopCounting)
{
    Gate g;
    g.events = {NoteOn(60), NoteOn(67)};
    g.Run(256);
    EXPECT_EQ(2, g.processor.HeldCount());

    g.events.clear(); // FlushEvents
    g.Run(256);
    EXPECT_EQ(0, g.processor.HeldCount());
    EXPECT_EQ(0.0f, g.processor.Fade());

    g.events = {NoteOn(60, g.position)};
    g.Step();
    EXPECT_EQ(1, g.processor.HeldCount()) << "the same key counts again";
}

// SetStartTime empties the queues and restarts the timeline at 0: "Looped!"
// once, the timed end cleared, and the gate closes.
TEST(NoteState, RestartedTimelineShowsLoopedOnceAndClears)
{
    RecordingPresenter presenter;
    // The caption is the application's title; this program's framework state
    // carries the module's name, as the module sets it at load.
    AfxGetStaticModuleState()->SetModuleName("PqDxi2Nodrix");
    TestProcessor processor;
    TimedSynth synth(&processor, 10);
    Gate g(&synth);
    g.events = {NoteOn(60, 0), NoteEvent(70, 1000, 0)};
    g.Run(512);
    EXPECT_EQ(10000, g.processor.TimedEnd());
    EXPECT_TRUE(presenter.Messages().empty());

    g.events.clear();
    g.position = 0;
    g.Step();
    ASSERT_EQ(1u, presenter.Messages().size());
    EXPECT_EQ("Looped!|PqDxi2Nodrix|0", presenter.Messages()[0]);
    EXPECT_EQ(0, g.processor.TimedEnd());
    EXPECT_EQ(0, g.processor.TimedActive());
    EXPECT_EQ(0, g.processor.HeldCount());
    g.Run(256);
    EXPECT_EQ(1u, presenter.Messages().size());
    EXPECT_EQ(0.0f, g.processor.Fade());
}

// Stop and Pause clear the note state; the note-on records still queued no
// longer count, a note-on admitted after the restart does.
TEST(NoteState, StreamResetsCutTheQueuedHolds)
{
    for (bool bypassedFirst : {false, true}) {
        SCOPED_TRACE(bypassedFirst ? "first sub-block after the restart bypassed" : "processed");
        Gate g;
        g.events = {NoteOn(60, 0)};
        g.Run(256);
        ASSERT_EQ(1, g.processor.HeldCount());

        EXPECT_EQ(S_OK, g.processor.OnStreamStop());
        EXPECT_EQ(0, g.processor.HeldCount());
        EXPECT_EQ(0, g.processor.LastPosition());
        EXPECT_EQ(S_OK, g.processor.OnStreamStart());
        EXPECT_EQ(1.0f, g.processor.Fade()) << "the fade survives a stop";

        if (bypassedFirst) {
            g.processor.SetParam(Enabled, 0.0f);
            g.events.push_back(NoteOn(64, g.position)); // arrives while bypassed
            g.Step();
            g.processor.SetParam(Enabled, 1.0f);
        }
        g.Step();
        EXPECT_FALSE(g.processor.Held(60));
        EXPECT_EQ(bypassedFirst ? 1 : 0, g.processor.HeldCount());

        g.events.push_back(NoteOn(65, g.position));
        g.Step();
        EXPECT_TRUE(g.processor.Held(65));
        EXPECT_EQ(bypassedFirst ? 2 : 1, g.processor.HeldCount());

        // The old key's note-off arrives late: nothing goes negative.
        g.events[0].duration = 0;
        g.Step();
        EXPECT_EQ(bypassedFirst ? 2 : 1, g.processor.HeldCount());
    }
}

// A timed note holds the gate for every sub-block that starts before its end;
// a later timed note with an earlier end does not shorten that.
TEST(NoteState, TimedNotesKeepTheirOwnEnd)
{
    TestProcessor owner;
    TimedSynth synth(&owner, 10);
    Gate g(&synth);
    g.events = {NoteEvent(70, 100, 0)}; // 1000 samples
    for (LONGLONG start = 0; start < 1000; start += kBlock) {
        g.Step();
        ASSERT_EQ(1, g.processor.TimedActive()) << start;
        if (start == 320) g.events.push_back(NoteEvent(71, 10, 320)); // ends at 420
    }
    EXPECT_EQ(1000, g.processor.TimedEnd());
    EXPECT_EQ(1.0f, g.processor.Fade());
    g.position = 1000;
    g.Step();
    EXPECT_EQ(0, g.processor.TimedActive());
    EXPECT_EQ(0, g.processor.HeldCount());
    EXPECT_GT(synth.conversions, 0);

    // Far into the stream the end is still exact: no 32-bit wrap.
    g.events = {NoteEvent(72, 100, (LONGLONG(1) << 40) + 5)};
    g.position = LONGLONG(1) << 40;
    g.Step();
    EXPECT_EQ((LONGLONG(1) << 40) + 1005, g.processor.TimedEnd());
    EXPECT_EQ(1, g.processor.TimedActive());

    // A duration that converts beyond the 64-bit range saturates.
    TimedSynth huge(&owner, LONGLONG(1) << 32);
    Gate h(&huge);
    h.events = {NoteEvent(73, 0x7FFFFFFF, LONGLONG(1) << 62)};
    h.Step();
    EXPECT_EQ(INT64_MAX, h.processor.TimedEnd());
}

// Modulation drives the fade to value / 128 and holds it there, within one
// step at or above; a note then takes over.
TEST(NoteState, ModulationIsAManualCrossfaderUntilANoteIsHeld)
{
    Gate g;
    g.events = {ControllerEvent(1, 64)};
    g.Step();
    EXPECT_TRUE(g.processor.ModOverride());
    EXPECT_EQ(0.5f, g.processor.ModTarget());
    g.PruneControllers();
    g.Run(320);
    const float settled = g.processor.Fade();
    EXPECT_GE(settled, 0.5f);
    EXPECT_LT(settled, 0.5f + ref::Step());
    g.Run(256);
    EXPECT_EQ(settled, g.processor.Fade());

    g.events.push_back(NoteOn(60, g.position));
    g.Step();
    EXPECT_FALSE(g.processor.ModOverride());
    g.Run(256);
    EXPECT_EQ(1.0f, g.processor.Fade());

    // The override stays clear after the release until the next controller.
    g.events.clear();
    g.Run(320);
    EXPECT_EQ(0.0f, g.processor.Fade());

    g.events = {ControllerEvent(1, 127)};
    g.Step();
    EXPECT_EQ(0.9921875f, g.processor.ModTarget());
}

// A silent input gives a silent output whatever the modes; no event is read
// and the fade stays.
TEST(NoteState, SilentInputGivesSilentOutput)
{
    for (bool flagged : {true, false}) {
        SCOPED_TRACE(flagged ? "sample with a silence flag" : "plain sample");
        TestProcessor p;
        p.SetParam(Passive, float(Normal));
        p.SetParam(Active, float(Mono));
        p.SetFade(0.25f);
        Buffer in = MakeBuffer(kBlock, 2);
        Fill(in, TestSignal(kBlock * 2, 8, false));
        in.record.silent = TRUE;
        Buffer out = MakeBuffer(kBlock, 2, flagged);
        ActiveEventList events{NoteOn(60)};
        ASSERT_EQ(0, p.Process(0, &in.record, &out.record, 1, 0, &events));
        EXPECT_TRUE(out.record.silent);
        if (flagged) {
            EXPECT_EQ(1, out.sample->GetSilent());
        }
        for (DWORD i = 0; i < kBlock * 2; ++i) ASSERT_EQ(0.0f, out.Floats()[i]);
        EXPECT_EQ(0, p.HeldCount());
        EXPECT_EQ(0.25f, p.Fade());
    }
}

// Enabled exactly 0.5 (an envelope half way from 0 to 1) processes; just
// below it the block is copied and the events meanwhile are not counted.
TEST(NoteState, EnabledAtHalfProcessesAndJustBelowCopies)
{
    for (LONGLONG at : {LONGLONG(22050), LONGLONG(22049)}) {
        SCOPED_TRACE(at);
        TestProcessor p;
        MP_ENVELOPE_SEGMENT rise{0, 10000000, 0.0f, 1.0f, MP_CURVE_LINEAR, 0};
        ASSERT_EQ(S_OK, p.Store()->AddEnvelope(Enabled, 1, &rise));
        ASSERT_EQ(S_OK, p.Store()->UpdateValuesAt(at)); // 0.5 s at 44100 Hz is rt 5,000,000
        const float enabled = p.Store()->EffectiveValue(Enabled);
        const bool processed = at == 22050;
        if (processed) {
            EXPECT_EQ(0.5f, enabled);
        } else {
            EXPECT_TRUE(enabled < 0.5f && enabled > 0.4999f) << enabled;
        }

        Buffer in = MakeBuffer(kBlock, 2);
        const std::vector<float> signal = TestSignal(kBlock * 2, 13, false);
        Fill(in, signal);
        Buffer out = MakeBuffer(kBlock, 2);
        ActiveEventList events{NoteOn(60)};
        ASSERT_EQ(0, p.Process(0, &in.record, &out.record, 1, 0, &events));
        if (processed) {
            EXPECT_EQ(1, p.HeldCount());
            EXPECT_GT(p.Fade(), 0.0f);
            std::vector<float> expected(kBlock * 2);
            float f = 0.0f;
            ref::Mix(Silence, Normal, ref::Rule::Rise, 0, &f, signal.data(), 2, expected.data(), 2, kBlock);
            EXPECT_EQ(-1, FirstDifference(out.Floats(), expected.data(), expected.size()));
        } else {
            EXPECT_EQ(0, p.HeldCount());
            EXPECT_EQ(0.0f, p.Fade());
            EXPECT_EQ(signal, out.Copy());
        }
    }
}

TEST(NoteState, InitializeResetsEverything)
{
    Gate g;
    g.events = {NoteOn(60), ControllerEvent(1, 30)};
    g.Run(128);
    EXPECT_EQ(S_OK, g.processor.Initialize());
    EXPECT_EQ(0.0f, g.processor.Fade());
    EXPECT_EQ(0, g.processor.HeldCount());
    EXPECT_FALSE(g.processor.ModOverride());
    EXPECT_EQ(0, g.processor.LastPosition());
    g.Step();
    EXPECT_EQ(0, g.processor.HeldCount()) << "records from before the reset do not count";
}

// The end of the stream: no input record, answer 1, touch nothing.
TEST(NoteState, EndOfStreamReturnsOne)
{
    Gate g;
    g.events = {NoteOn(60)};
    BufferRecord output = g.out.record;
    EXPECT_EQ(1, g.processor.Process(0, nullptr, &output, 1, 0, &g.events));
    EXPECT_EQ(0, g.processor.HeldCount());
    EXPECT_EQ(0.0f, g.processor.Fade());
    EXPECT_EQ(1, g.processor.Process(0, nullptr, nullptr, 0, 0, nullptr));
}
