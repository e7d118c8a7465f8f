// Per-sub-block dispatch: due events move to activeEvents with their
// source's settings applied, note offs close sounding notes, and the active
// list is pruned after each sub-block. Held keys are read back from the real
// processor, which derives them from activeEvents.
#include "tests/synth/SynthFixture.h"

namespace {

class EventDispatchTest : public SynthTest {
protected:
    // Sub-blocks of 441 samples = 10 ms each: an event at host time 10*k ms
    // falls due in sub-block k.
    static constexpr LONG kBlock = 441;
    HRESULT Run(int blocks = 1)
    {
        for (int i = 0; i < blocks; ++i) {
            HRESULT hr = synth->RunSubBlock(kBlock);
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }
};

TEST_F(EventDispatchTest, NoteOnAndOffInOneSubBlockIsNeverHeld)
{
    ASSERT_EQ(Queue(1, {NoteEvent(1, 60, 100, -1), NoteEvent(5, 60, 0, 0)}), S_OK);
    ASSERT_EQ(synth->BeginSubBlock(kBlock), S_OK);
    EXPECT_EQ(ActiveNotes(), (std::vector<std::pair<int, int>>{{60, 0}})); // closed at once, the off removed
    BufferRecord input{kBlock, 0, 0, nullptr, FALSE};
    synth->Process(0, &input, nullptr, 0, synth->Position(), &synth->Active());
    EXPECT_FALSE(synth->KeyHeld(60));
    EXPECT_EQ(synth->HeldCount(), 0);
}

TEST_F(EventDispatchTest, NoteHeldFromItsSubBlockUntilItsNoteOff)
{
    // On in sub-block 2, off in sub-block 5.
    ASSERT_EQ(Queue(1, {NoteEvent(20, 60, 100, -1), NoteEvent(50, 60, 0, 0)}), S_OK);
    ASSERT_EQ(Run(2), S_OK);
    EXPECT_EQ(synth->HeldCount(), 0);
    for (int k = 2; k < 5; ++k) {
        ASSERT_EQ(Run(), S_OK);
        EXPECT_TRUE(synth->KeyHeld(60)) << k;
    }
    ASSERT_EQ(Run(), S_OK); // sub-block 5: released
    EXPECT_FALSE(synth->KeyHeld(60));
    EXPECT_EQ(ActiveNotes(), (std::vector<std::pair<int, int>>{{60, 0}}));
    ASSERT_EQ(synth->BeginSubBlock(kBlock), S_OK); // sub-block 6 takes the closed record out
    EXPECT_TRUE(synth->Active().empty());
}

TEST_F(EventDispatchTest, OneNoteOffClosesTheOldestOfTwoSoundingNotes)
{
    ASSERT_EQ(Queue(1, {NoteEvent(0, 60, 100, -1), NoteEvent(10, 60, 90, -1), NoteEvent(20, 60, 0, 0)}), S_OK);
    ASSERT_EQ(Run(3), S_OK);
    ASSERT_EQ(synth->Active().size(), 2u);
    EXPECT_EQ(Val(synth->Active()[0].duration), 0); // the older one
    EXPECT_EQ(synth->Active()[0].data2, 100);
    EXPECT_EQ(Val(synth->Active()[1].duration), -1);
    EXPECT_TRUE(synth->KeyHeld(60));
    // The closed record leaves without closing the younger note a sub-block late.
    ASSERT_EQ(Run(3), S_OK);
    EXPECT_EQ(ActiveNotes(), (std::vector<std::pair<int, int>>{{60, -1}}));
    EXPECT_TRUE(synth->KeyHeld(60));
}

TEST_F(EventDispatchTest, TwoSoundingNotesReleasedTogetherBothClose)
{
    // A chord note doubled on two channels: both note offs fall in one sub-block.
    ASSERT_EQ(Queue(1, {NoteEvent(0, 64, 100, -1, 0), NoteEvent(0, 64, 100, -1, 1), NoteEvent(0, 67, 100, -1, 0),
                        NoteEvent(30, 64, 0, 0, 0), NoteEvent(32, 64, 0, 0, 1), NoteEvent(30, 67, 0, 0, 0)}),
              S_OK);
    ASSERT_EQ(Run(3), S_OK);
    EXPECT_TRUE(synth->KeyHeld(64));
    ASSERT_EQ(Run(), S_OK);
    EXPECT_FALSE(synth->KeyHeld(64));
    EXPECT_FALSE(synth->KeyHeld(67));
    EXPECT_EQ(synth->HeldCount(), 0);
    ASSERT_EQ(Run(), S_OK);
    EXPECT_TRUE(synth->Active().empty());
}

TEST_F(EventDispatchTest, SurplusNoteOffsCloseOnlyWhatSounds)
{
    ASSERT_EQ(Queue(1, {NoteEvent(0, 60, 100, -1), NoteEvent(10, 60, 0, 0), NoteEvent(12, 60, 0, 0)}), S_OK);
    ASSERT_EQ(Run(2), S_OK);
    EXPECT_EQ(ActiveNotes(), (std::vector<std::pair<int, int>>{{60, 0}}));
    // The spare note off is not kept for a note on that comes later.
    ASSERT_EQ(Queue(1, {NoteEvent(20, 60, 100, -1)}), S_OK);
    ASSERT_EQ(Run(), S_OK);
    EXPECT_EQ(ActiveNotes(), (std::vector<std::pair<int, int>>{{60, -1}}));
    EXPECT_TRUE(synth->KeyHeld(60));
}

// Within one sub-block a note off closes only a note of its number that
// arrived before it: real files open chords with note offs that close
// nothing, right before the chord's own note ons.
TEST_F(EventDispatchTest, ANoteOffClosesOnlyNotesThatArrivedBeforeIt)
{
    const auto on = [](int velocity) { return NoteEvent(10, 60, uint8_t(velocity), -1); };
    const SynthEvent off = NoteEvent(10, 60, 0, 0);
    struct Case {
        const char* name;
        bool soundingBefore;                    // a note on of 60 from the sub-block before, velocity 1
        std::vector<SynthEvent> events;         // in arrival order, all in one sub-block
        std::vector<std::pair<int, int>> notes; // (velocity, duration) after the pairing
    };
    const Case cases[] = {
        {"an orphan off, then a note on", false, {off, on(90)}, {{90, -1}}},
        {"an orphan off, a note on, its off", false, {off, on(90), off}, {{90, 0}}},
        {"the off closes the note before it, not the one after", true, {off, on(90)}, {{1, 0}, {90, -1}}},
        {"a surplus off before a note on", true, {off, off, on(90)}, {{1, 0}, {90, -1}}},
        {"on, off, off, on", false, {on(80), off, off, on(90)}, {{80, 0}, {90, -1}}},
        {"two ons, then two offs between later ons",
         false,
         {on(70), on(80), off, on(90), off},
         {{70, 0}, {80, 0}, {90, -1}}},
        {"an orphan off of another number", false, {NoteEvent(10, 61, 0, 0), on(90)}, {{90, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        synth->FlushEvents();
        synth->Position() = 0;
        if (c.soundingBefore) {
            ASSERT_EQ(Queue(1, {NoteEvent(0, 60, 1, -1)}), S_OK);
        }
        ASSERT_EQ(Queue(1, c.events), S_OK);
        ASSERT_EQ(Run(2), S_OK);
        std::vector<std::pair<int, int>> notes;
        bool sounding = false;
        for (const SynthEvent& e : synth->Active()) {
            if (e.kind != Note) continue;
            notes.emplace_back(int(e.data2), int(e.duration));
            sounding = sounding || e.duration == -1;
        }
        EXPECT_EQ(notes, c.notes);
        EXPECT_EQ(synth->KeyHeld(60), sounding);
    }
}

TEST_F(EventDispatchTest, NoteOffAfterAFailedDispatchStillClosesItsNote)
{
    // A dispatch that stops early leaves its note offs unpaired; the next
    // call pairs them.
    ASSERT_EQ(Queue(1, {NoteEvent(0, 60, 100, -1), NoteEvent(10, 60, 0, 0), NoteEvent(11, 61, 100, -1)}), S_OK);
    ASSERT_EQ(Run(), S_OK);
    synth->admitResult = [](const SynthEvent& e) -> std::optional<LONG> {
        if (e.data1 == 61) return E_ABORT;
        return std::nullopt;
    };
    EXPECT_EQ(synth->BeginSubBlock(kBlock), E_ABORT);
    synth->admitResult = nullptr;
    ASSERT_EQ(synth->BeginSubBlock(0), S_OK);
    EXPECT_EQ(ActiveNotes(), (std::vector<std::pair<int, int>>{{60, 0}}));
}

TEST_F(EventDispatchTest, TimedNotesAreNeverPaired)
{
    ASSERT_EQ(Queue(1, {NoteEvent(0, 60, 100, 480), NoteEvent(5, 60, 0, 0)}), S_OK);
    ASSERT_EQ(Run(), S_OK);
    EXPECT_EQ(ActiveNotes(), (std::vector<std::pair<int, int>>{{60, 480}}));
}

// A timed note leaves activeEvents after the last sub-block it holds the
// gate for, so the list does not grow with the notes played so far; held
// notes and timed notes still sounding stay.
TEST_F(EventDispatchTest, TimedNotesLeaveOnceTheyCanNoLongerHoldTheGate)
{
    // 20 ms = 882 samples = two sub-blocks; the second note is longer.
    ASSERT_EQ(Queue(1, {NoteEvent(0, 60, 100, 20), NoteEvent(0, 61, 100, 1000), NoteEvent(0, 62, 100, -1)}), S_OK);
    ASSERT_EQ(Run(), S_OK);
    EXPECT_EQ(ActiveNotes(), (std::vector<std::pair<int, int>>{{60, 20}, {61, 1000}, {62, -1}}));
    ASSERT_EQ(Run(), S_OK); // sub-block 1 starts at 441, before the end at 882: the note still holds it
    EXPECT_TRUE(synth->TimedSounding());
    EXPECT_EQ(ActiveNotes(), (std::vector<std::pair<int, int>>{{61, 1000}, {62, -1}}));

    // Many short notes, one after another: only the sounding one is kept.
    synth->FlushEvents();
    synth->Position() = 0;
    std::vector<SynthEvent> notes;
    for (LONG ms = 0; ms < 10000; ms += 10) notes.push_back(NoteEvent(ms, uint8_t(ms % 128), 100, 5));
    ASSERT_EQ(Queue(1, notes), S_OK);
    for (int k = 0; k < 1000; ++k) {
        ASSERT_EQ(Run(), S_OK);
        ASSERT_LE(synth->Active().size(), 1u) << "sub-block " << k;
    }
}

// A timeline that jumps back without an emptying clears the timed end; notes
// that already left do not open the gate again, a note still sounding does.
TEST_F(EventDispatchTest, AfterAJumpBackEndedTimedNotesStayGone)
{
    ASSERT_EQ(Queue(1, {NoteEvent(0, 60, 100, 20)}), S_OK); // ends at 882
    ASSERT_EQ(Run(3), S_OK);
    EXPECT_FALSE(synth->TimedSounding());
    synth->Position() = 0;
    ASSERT_EQ(Run(), S_OK);
    EXPECT_EQ(messages, 1);
    EXPECT_FALSE(synth->TimedSounding());

    ASSERT_EQ(Queue(1, {NoteEvent(0, 61, 100, 1000)}), S_OK); // at 441, ends at 44541
    ASSERT_EQ(Run(2), S_OK);
    synth->Position() = 0;
    ASSERT_EQ(Run(), S_OK);
    EXPECT_EQ(messages, 2);
    EXPECT_TRUE(synth->TimedSounding());
}

TEST_F(EventDispatchTest, SubBlockBoundaries)
{
    synth->Position() = 441;
    // 441 is the start: dispatched; 882 is the end: stays; 440 is behind: stays until an emptying.
    ASSERT_EQ(Queue(1, {ControllerEvent(10, 1, 1), ControllerEvent(20, 2, 2)}), S_OK);
    synth->Position() = 0;
    ASSERT_EQ(QueueShort(1, {Short(0, 0xB0, 3, 3)}), S_OK); // at 0
    synth->Position() = 441;
    ASSERT_EQ(QueueShort(1, {Short(0, 0xB0, 4, 4)}), S_OK); // at 441
    ASSERT_EQ(synth->BeginSubBlock(kBlock), S_OK);
    std::vector<int> active;
    for (const SynthEvent& e : synth->Active()) active.push_back(e.data1);
    EXPECT_EQ(active, (std::vector<int>{1, 4}));
    EXPECT_EQ(synth->Pending().size(), 2u);

    // Later sub-blocks dispatch the one at 882 but never the one left behind.
    synth->Position() += kBlock;
    ASSERT_EQ(synth->EndSubBlock(0), S_OK);
    EXPECT_TRUE(synth->Active().empty()); // non-notes live for one sub-block
    ASSERT_EQ(Run(5), S_OK);
    ASSERT_EQ(synth->Pending().size(), 1u);
    EXPECT_EQ(synth->Pending().begin()->data1, 3);
    synth->FlushEvents();
    EXPECT_TRUE(synth->Pending().empty());
}

TEST_F(EventDispatchTest, MuteWithPassShortMessages)
{
    ASSERT_EQ(Set(1, 1, 0x08 | 0x01), S_OK);
    ASSERT_EQ(Queue(1, {NoteEvent(0, 60, 100, -1), ControllerEvent(0, 7, 100)}), S_OK);
    ASSERT_EQ(QueueShort(1, {Short(0, 0x90, 61, 100), Short(0, 0xB0, 8, 100)}), S_OK);
    ASSERT_EQ(synth->BeginSubBlock(kBlock), S_OK);
    std::vector<std::pair<int, int>> seen; // (kind, data1)
    for (const SynthEvent& e : synth->Active()) seen.emplace_back(int(e.kind), int(e.data1));
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{Controller, 7}, {Note, 61}, {Controller, 8}}));
    EXPECT_EQ(synth->admitted.size(), 1u); // the discarded note never reaches the hook

    // Without bit 0x08 the short-message note is muted too.
    synth->FlushEvents();
    ASSERT_EQ(Set(1, 1, 0x00, 0x08), S_OK);
    EXPECT_EQ(synth->Settings().at(1).muteFlags, 0x01);
    ASSERT_EQ(QueueShort(1, {Short(0, 0x90, 61, 100), Short(0, 0xB0, 8, 100)}), S_OK);
    ASSERT_EQ(synth->BeginSubBlock(kBlock), S_OK);
    ASSERT_EQ(synth->Active().size(), 1u);
    EXPECT_EQ(Val(synth->Active()[0].kind), Controller);
}

TEST_F(EventDispatchTest, MutedSourcesSoundingNoteIsStillReleased)
{
    ASSERT_EQ(Queue(1, {NoteEvent(0, 60, 100, -1), NoteEvent(20, 60, 0, 0), NoteEvent(20, 62, 100, -1),
                        NoteEvent(20, 63, 0, 0)}),
              S_OK);
    ASSERT_EQ(Run(), S_OK);
    EXPECT_TRUE(synth->KeyHeld(60));
    ASSERT_EQ(Set(1, 1, 0x02), S_OK); // mute while the note sounds
    ASSERT_EQ(Run(2), S_OK);
    EXPECT_FALSE(synth->KeyHeld(60));
    EXPECT_FALSE(synth->KeyHeld(62)); // the new note on is muted; the stray note off does nothing
    EXPECT_EQ(synth->HeldCount(), 0);
}

TEST_F(EventDispatchTest, MuteUpdateEventMutesLaterNotesOfTheSameSubBlock)
{
    ASSERT_EQ(Queue(5, {NoteEvent(1, 60, 100, -1), MuteEvent(2, 0x01, 0x00), NoteEvent(3, 61, 100, -1)}), S_OK);
    ASSERT_EQ(synth->BeginSubBlock(kBlock), S_OK);
    EXPECT_EQ(ActiveNotes(), (std::vector<std::pair<int, int>>{{60, -1}}));
    EXPECT_EQ(synth->Settings().at(5).muteFlags, 0x01);
    ASSERT_EQ(synth->Active().size(), 2u);
    EXPECT_EQ(Val(synth->Active()[1].kind), MuteUpdate); // dispatched like any event

    // Set and clear act in one update: clear first, then set.
    ASSERT_EQ(Queue(5, {MuteEvent(10, 0x04, 0xFF)}), S_OK);
    synth->Position() += kBlock;
    ASSERT_EQ(Run(), S_OK);
    EXPECT_EQ(synth->Settings().at(5).muteFlags, 0x04);
}

TEST_F(EventDispatchTest, KeyAndVelocityOffsetsClamp)
{
    ASSERT_EQ(Set(1, 4, 60), S_OK);
    ASSERT_EQ(Set(1, 5, 40), S_OK); // 60 + 100 = 160 -> 127
    ASSERT_EQ(Set(1, 2, static_cast<uint8_t>(-60)), S_OK);
    ASSERT_EQ(Set(1, 3, static_cast<uint8_t>(-40)), S_OK); // 64 - 100 -> 0
    ASSERT_EQ(Queue(1, {NoteEvent(0, 60, 64, -1), NoteEvent(0, 0x7F, 0x7F, 0)}), S_OK);
    ASSERT_EQ(synth->BeginSubBlock(kBlock), S_OK);
    ASSERT_EQ(synth->admitted.size(), 1u);
    EXPECT_EQ(synth->admitted[0].data1, 127);
    EXPECT_EQ(synth->admitted[0].data2, 0);
    EXPECT_EQ(Val(synth->admitted[0].duration), -1); // still a note on, with velocity 0
    // The note off is shifted the same way, so it closes its note on.
    EXPECT_EQ(ActiveNotes(), (std::vector<std::pair<int, int>>{{127, 0}}));

    const SourceSettings& s = synth->Settings().at(1);
    EXPECT_EQ(s.keyOffset1, 60);
    EXPECT_EQ(s.velocityOffset1, -60);
}

TEST_F(EventDispatchTest, ChannelOverrideAppliesToEveryKind)
{
    ASSERT_EQ(Set(2, 0, 0x13), S_OK);
    ASSERT_EQ(Queue(2, {NoteEvent(0, 60, 100, -1, 9), ControllerEvent(0, 7, 1, 12)}), S_OK);
    ASSERT_EQ(Queue(3, {ControllerEvent(0, 7, 1, 12)}), S_OK);
    ASSERT_EQ(synth->BeginSubBlock(kBlock), S_OK);
    ASSERT_EQ(synth->Active().size(), 3u);
    EXPECT_EQ(synth->Active()[0].channel, 3);
    EXPECT_EQ(synth->Active()[1].channel, 3);
    EXPECT_EQ(synth->Active()[2].channel, 12); // another source is left alone
}

TEST_F(EventDispatchTest, SettingsApplyAtDispatchNotAtQueueing)
{
    ASSERT_EQ(Queue(1, {NoteEvent(0, 60, 100, -1)}), S_OK);
    ASSERT_EQ(Set(1, 4, 2), S_OK);
    ASSERT_EQ(synth->BeginSubBlock(kBlock), S_OK);
    EXPECT_EQ(ActiveNotes(), (std::vector<std::pair<int, int>>{{62, -1}}));
}

TEST_F(EventDispatchTest, SetSourceSettingTable)
{
    EXPECT_EQ(synth->SetSourceSetting(nullptr), E_POINTER);
    EXPECT_EQ(Set(9, 6, 1), S_OK);
    EXPECT_EQ(Set(9, -1, 1), S_OK);
    EXPECT_TRUE(synth->Settings().empty()); // ignored settings make no entry

    ASSERT_EQ(Set(-4, 1, 0xF0), S_OK);
    ASSERT_EQ(Set(-4, 1, 0x01, 0x30), S_OK);
    EXPECT_EQ(synth->Settings().at(-4).muteFlags, 0xC1);
    EXPECT_EQ(synth->Settings().at(-4).channelOverride, 0xFF);
    ASSERT_EQ(Set(-4, 0, 5), S_OK);
    EXPECT_EQ(synth->Settings().at(-4).channelOverride, 5);
}

TEST_F(EventDispatchTest, NoMemoryForASettingsEntry)
{
    NdxFailAllocationAfter(0);
    EXPECT_EQ(Set(1, 4, 3), E_OUTOFMEMORY);
    NdxFailAllocationAfter(-1);
    EXPECT_TRUE(synth->Settings().empty());
    EXPECT_TRUE(LockIsFree(synth->FilterLockForTest()));
    // An existing entry needs no memory.
    ASSERT_EQ(Set(1, 4, 3), S_OK);
    NdxFailAllocationAfter(0);
    EXPECT_EQ(Set(1, 4, 4), S_OK);
    NdxFailAllocationAfter(-1);
}

TEST_F(EventDispatchTest, NoMemoryForANewSourceDuringDispatch)
{
    ASSERT_EQ(Queue(42, {NoteEvent(0, 60, 100, -1)}), S_OK);
    NdxFailAllocationAfter(0);
    HRESULT hr = synth->BeginSubBlock(kBlock);
    NdxFailAllocationAfter(-1);
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_TRUE(LockIsFree(synth->FilterLockForTest()));
    EXPECT_EQ(synth->Pending().size(), 1u);
    EXPECT_TRUE(synth->Active().empty());
    EXPECT_EQ(synth->Settings().count(42), 0u);
    ASSERT_EQ(synth->BeginSubBlock(kBlock), S_OK);
    EXPECT_EQ(ActiveNotes(), (std::vector<std::pair<int, int>>{{60, -1}}));
}

TEST_F(EventDispatchTest, NoMemoryForAnActiveSlotLeavesTheEventPending)
{
    ASSERT_EQ(Set(1, 4, 0), S_OK); // the source's entry exists: each event needs only its slot
    for (int failing = 0; failing < 3; ++failing) {
        synth->FlushEvents();
        ASSERT_EQ(Queue(1, {NoteEvent(0, 60, 100, -1), NoteEvent(1, 60, 0, 0), ControllerEvent(2, 7, 7)}), S_OK);
        NdxFailAllocationAfter(failing);
        HRESULT hr = synth->BeginSubBlock(kBlock);
        NdxFailAllocationAfter(-1);
        EXPECT_EQ(hr, E_OUTOFMEMORY) << failing;
        EXPECT_TRUE(LockIsFree(synth->FilterLockForTest()));
        EXPECT_EQ(synth->Active().size(), static_cast<size_t>(failing)) << failing;
        EXPECT_EQ(synth->Pending().size(), static_cast<size_t>(3 - failing)) << failing;
        // Nothing was lost or doubled: the next try dispatches the rest and pairs the note.
        ASSERT_EQ(synth->BeginSubBlock(kBlock), S_OK);
        EXPECT_TRUE(synth->Pending().empty());
        EXPECT_EQ(ActiveNotes(), (std::vector<std::pair<int, int>>{{60, 0}})) << failing;
        EXPECT_EQ(synth->Active().size(), 2u);
    }
}

TEST_F(EventDispatchTest, AdmitNoteResults)
{
    synth->admitResult = [](const SynthEvent& e) -> std::optional<LONG> {
        if (e.data1 == 61) return 1; // discard
        if (e.data1 == 63) return E_FAIL;
        return std::nullopt;
    };
    ASSERT_EQ(Queue(1, {NoteEvent(0, 60, 1, -1), NoteEvent(0, 61, 1, -1), NoteEvent(0, 62, 1, 0),
                        NoteEvent(0, 62, 1, -1), NoteEvent(0, 63, 1, -1), NoteEvent(0, 64, 1, -1)}),
              S_OK);
    EXPECT_EQ(synth->BeginSubBlock(kBlock), E_FAIL);
    // Note offs bypass the hook; the failing note is lost, later ones stay
    // pending, and the pairing did not run (the note off of 62 is still there).
    EXPECT_EQ(synth->admitted.size(), 4u);
    EXPECT_EQ(ActiveNotes(), (std::vector<std::pair<int, int>>{{60, -1}, {62, 0}, {62, -1}}));
    ASSERT_EQ(synth->Pending().size(), 1u);
    EXPECT_EQ(synth->Pending().begin()->data1, 64);
}

TEST_F(EventDispatchTest, EndSubBlockRetainResults)
{
    ASSERT_EQ(Queue(1, {NoteEvent(0, 60, 1, 100), ControllerEvent(0, 7, 7), NoteEvent(0, 61, 1, 100),
                        NoteEvent(0, 62, 1, 100), ControllerEvent(0, 8, 8)}),
              S_OK);
    ASSERT_EQ(synth->BeginSubBlock(kBlock), S_OK);
    synth->Position() += kBlock;
    synth->retainResult = [](const SynthEvent& e, LONG) -> std::optional<LONG> {
        if (e.data1 == 60) return 0; // remove
        if (e.data1 == 62) return E_FAIL;
        return 1;
    };
    EXPECT_EQ(synth->EndSubBlock(0), E_FAIL);
    // 60 removed, the first controller pruned, 61 kept, the walk stopped at 62.
    std::vector<int> left;
    for (const SynthEvent& e : synth->Active()) left.push_back(e.data1);
    EXPECT_EQ(left, (std::vector<int>{61, 62, 8}));
    EXPECT_EQ(synth->retained.size(), 3u);
    EXPECT_EQ(synth->retained[0].flushing, 0);

    synth->retainResult = nullptr;
    EXPECT_EQ(synth->EndSubBlock(0), 1); // the processor's own answer
    EXPECT_EQ(synth->Active().size(), 2u);
    synth->Active().clear();
    EXPECT_EQ(synth->EndSubBlock(0), 0); // no note asked
}

TEST_F(EventDispatchTest, EmptyingReleasesHeldKeysInTheProcessor)
{
    ASSERT_EQ(Queue(1, {NoteEvent(0, 60, 100, -1), NoteEvent(0, 61, 100, -1)}), S_OK);
    ASSERT_EQ(Run(), S_OK);
    EXPECT_EQ(synth->HeldCount(), 2);
    synth->FlushEvents();
    ASSERT_EQ(Run(), S_OK);
    EXPECT_EQ(synth->HeldCount(), 0);

    ASSERT_EQ(Queue(1, {NoteEvent(0, 60, 100, -1)}), S_OK);
    synth->Position() = 0;
    ASSERT_EQ(Run(), S_OK);
    EXPECT_EQ(synth->HeldCount(), 1);
    synth->SetStartTime(0);
    ASSERT_EQ(Run(), S_OK);
    EXPECT_EQ(synth->HeldCount(), 0);
    EXPECT_EQ(messages, 1); // the processor saw the timeline restart
}

} // namespace

namespace {

// Host threads queue while the streaming thread renders: the filter lock
// keeps the queues whole, and every note that was queued is seen once.
TEST_F(EventDispatchTest, IntakeFromHostThreadsWhileSubBlocksRun)
{
    constexpr int kPerThread = 500;
    std::atomic<bool> done{false};
    auto feed = [&](LONG source) {
        for (int i = 0; i < kPerThread; ++i) {
            SynthEvent on = NoteEvent(0, uint8_t(i % 128), 100, -1);
            SynthEvent off = NoteEvent(0, uint8_t(i % 128), 0, 0);
            EXPECT_EQ(QueueShortList(source, {Short(0, 0x90, on.data1, 100), Short(1, 0x80, off.data1, 0)}), S_OK);
        }
    };
    std::thread a(feed, 1);
    std::thread b(feed, 2);
    std::thread streaming([&] {
        while (!done) EXPECT_EQ(Run(), S_OK);
    });
    a.join();
    b.join();
    done = true;
    streaming.join();
    ASSERT_EQ(Run(2), S_OK);
    EXPECT_TRUE(synth->Pending().empty());
    EXPECT_EQ(synth->accepted.size(), size_t(4 * kPerThread));
    EXPECT_EQ(synth->admitted.size(), size_t(2 * kPerThread)); // every note on, once
    EXPECT_EQ(synth->HeldCount(), 0);
}

} // namespace
