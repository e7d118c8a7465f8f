// MIDI intake: event lists and short messages become time-stamped events in
// pendingEvents; the time base and the operations that empty the queues.
#include "tests/synth/SynthFixture.h"

#include <cstring>

namespace {

using EventIntakeTest = SynthTest;

// Lists data1 in queue order, so a test that gives each event its own key can check both which
// events were queued and how they sort.
std::vector<int> PendingKeys(CTestSynth& s)
{
    std::vector<int> keys;
    for (const SynthEvent& e : s.Pending()) keys.push_back(e.data1);
    return keys;
}

TEST_F(EventIntakeTest, EventListEventsAreStampedAndFilled)
{
    SynthEvent e = NoteEvent(1000, 60, 100, 480, 9, 33);
    e.aux = 0x5A;
    // Filling the unused bytes with 0xEE makes the zero check below mean something: the zero must
    // come from the intake, not from the host's record.
    std::memset(e.unused, 0xEE, sizeof e.unused);
    synth->AddLoopSpan(0, 500); // loopOffset 22050
    ASSERT_EQ(Queue(7, {e}), S_OK);
    ASSERT_EQ(synth->Pending().size(), 1u);
    const SynthEvent& q = *synth->Pending().begin();
    EXPECT_EQ(Val(q.hostTime), 1000);
    EXPECT_EQ(q.aux, 0x5A);
    EXPECT_EQ(q.channel, 9);
    EXPECT_EQ(Val(q.kind), Note);
    EXPECT_EQ(q.data1, 60);
    EXPECT_EQ(q.data2, 100);
    EXPECT_EQ(q.releaseVelocity, 33);
    EXPECT_EQ(Val(q.duration), 480);
    EXPECT_EQ(Val(q.sourceId), 7);
    // 1000 ms is 44100 samples at 44.1 kHz, and the 500 ms loop span adds 22050. The raw host time
    // stays 1000 in hostTime.
    EXPECT_EQ(Val(q.sampleTime), 44100 + 22050);
    EXPECT_EQ(Val(q.reserved), 0);
    EXPECT_EQ(Val(q.origin), OriginEventList);
    EXPECT_EQ(q.unused[0], 0); // the host's bytes there are not carried
    EXPECT_EQ(synth->accepted.size(), 1u);
}

TEST_F(EventIntakeTest, EqualTimesKeepArrivalOrderAcrossCalls)
{
    // Event times of 10 ms and 5 ms become samples 441 and 220. Key 3 therefore moves to the
    // front, while key 4 goes behind keys 1 and 2, which already hold 441.
    ASSERT_EQ(Queue(1, {NoteEvent(10, 1, 1, -1), NoteEvent(10, 2, 1, -1)}), S_OK);
    ASSERT_EQ(Queue(2, {NoteEvent(5, 3, 1, -1), NoteEvent(10, 4, 1, -1)}), S_OK);
    // Short messages at position 441 land between the list events of 10 ms.
    synth->Position() = 441;
    // Both messages carry time 0, so both are stamped with the current position, 441. They tie
    // with the 10 ms events and must queue behind those already there.
    ASSERT_EQ(QueueShort(1, {Short(0, 0x90, 5, 1), Short(0, 0x90, 6, 1)}), S_OK);
    ASSERT_EQ(Queue(1, {NoteEvent(10, 7, 1, -1)}), S_OK);
    EXPECT_EQ(PendingKeys(*synth), (std::vector<int>{3, 1, 2, 4, 5, 6, 7}));

    // Going back to 0 puts samples 220 and 441 inside the 1000-sample sub-block, so the seven
    // events fall due together. The loop below checks that the move to the active list keeps the
    // order among equal times.
    synth->Position() = 0;
    ASSERT_EQ(synth->BeginSubBlock(1000), S_OK);
    std::vector<int> order;
    for (const SynthEvent& a : synth->Active()) order.push_back(a.data1);
    EXPECT_EQ(order, (std::vector<int>{3, 1, 2, 4, 5, 6, 7}));
}

TEST_F(EventIntakeTest, ShortMessageTimesCountFromTheFirstItem)
{
    synth->Position() = 1000;
    // The first message's time, 100, becomes the zero point and maps to position 1000. The second
    // lies 50 ms later, which is 2205 samples.
    ASSERT_EQ(QueueShort(1, {Short(100, 0x90, 60, 90), Short(150, 0x80, 60, 0)}), S_OK);
    ASSERT_EQ(synth->Pending().size(), 2u);
    auto it = synth->Pending().begin();
    EXPECT_EQ(Val(it->sampleTime), 1000);
    // The increment moves the iterator on to the second event, so the two checks after this one
    // read that event too.
    EXPECT_EQ(Val((++it)->sampleTime), 1000 + synth->HostTimeToSamples(50));
    EXPECT_EQ(Val(it->sampleTime), 1000 + 2205);
    EXPECT_EQ(Val(it->hostTime), 150);
}

TEST_F(EventIntakeTest, ShortMessageDecodingTable)
{
    // The low four bits of the status give channel 3 in every row. In the masked row 0xBC & 0x7F
    // is 60 and 0xE4 & 0x7F is 100. Duration -1 marks a note whose end is not yet known, and 0
    // marks a note off.
    struct Case {
        uint8_t status, d1, d2;
        int32_t kind;
        int data1, data2, duration;
    } cases[] = {
        {0x93, 60, 100, Note, 60, 100, -1},
        {0x93, 0xBC, 0xE4, Note, 60, 100, -1}, // data bytes masked to 7 bits
        {0x93, 61, 0, Note, 61, 0, 0},         // a note on with velocity 0 is a note off
        {0x83, 62, 40, Note, 62, 40, 0},
        {0xA3, 63, 20, KeyPressure, 63, 20, 0},
        {0xB3, 7, 127, Controller, 7, 127, 0},
        {0xD3, 55, 99, ChannelPressure, 0, 55, 0}, // the amount is the first data byte
    };
    for (const Case& c : cases) {
        // Without the flush, begin() could return an event from an earlier row. The hook's log is
        // cleared separately so that the count of one below belongs to this row alone.
        synth->FlushEvents();
        synth->accepted.clear();
        ASSERT_EQ(QueueShort(4, {Short(0, c.status, c.d1, c.d2)}), S_OK);
        ASSERT_EQ(synth->Pending().size(), 1u) << int(c.status);
        const SynthEvent& e = *synth->Pending().begin();
        EXPECT_EQ(Val(e.kind), c.kind) << int(c.status);
        EXPECT_EQ(e.channel, 3);
        EXPECT_EQ(e.data1, c.data1) << int(c.status);
        EXPECT_EQ(e.data2, c.data2) << int(c.status);
        // Duration is compared for notes only; the 0 in the other rows is a filler that is not
        // checked.
        if (c.kind == Note) {
            EXPECT_EQ(Val(e.duration), c.duration) << int(c.status);
        }
        EXPECT_EQ(e.releaseVelocity, 64);
        EXPECT_EQ(e.aux, 0);
        EXPECT_EQ(Val(e.origin), OriginShortMessage);
        EXPECT_EQ(Val(e.reserved), 0);
        EXPECT_EQ(Val(e.sourceId), 4);
        EXPECT_EQ(synth->accepted.size(), 1u);
    }
}

TEST_F(EventIntakeTest, ProgramChangeCarriesTheMarkerAtOffsetTwelve)
{
    ASSERT_EQ(QueueShort(1, {Short(0, 0xC5, 12, 34)}), S_OK);
    const SynthEvent& e = *synth->Pending().begin();
    EXPECT_EQ(Val(e.kind), Program);
    EXPECT_EQ(e.channel, 5);
    EXPECT_EQ(e.data1, 12);
    // The second data byte is carried along as well, although a MIDI program change has just one.
    EXPECT_EQ(e.data2, 34);
    // The marker is copied out by byte offset, so this check depends on the layout of SynthEvent:
    // moving a field that lies before offset 12 breaks it.
    uint16_t marker = 0;
    std::memcpy(&marker, reinterpret_cast<const unsigned char*>(&e) + 12, 2);
    EXPECT_EQ(marker, 0xFFFF);
}

TEST_F(EventIntakeTest, PitchWheelRange)
{
    // The wheel is the 14-bit value d2 * 128 + d1 less 8192: {0, 64} gives 8192 - 8192 = 0 and
    // {127, 127} gives 16383 - 8192 = 8191. The 0xFF row shows that both bytes are masked to 7
    // bits first.
    struct Case {
        uint8_t d1, d2;
        int wheel;
    } cases[] = {{0, 64, 0}, {127, 127, 8191}, {0, 0, -8192}, {0xFF, 0xFF, 8191}};
    for (const Case& c : cases) {
        synth->FlushEvents();
        ASSERT_EQ(QueueShort(1, {Short(0, 0xE0, c.d1, c.d2)}), S_OK);
        const SynthEvent& e = *synth->Pending().begin();
        EXPECT_EQ(Val(e.kind), PitchWheel);
        EXPECT_EQ(Val(e.wheel), c.wheel);
        // data1 and data2 hold the signed wheel in two bytes, not the message's data bytes: 8191
        // is 0x1FFF, giving 0xFF and 0x1F, and -8192 gives 0x00 and 0xE0.
        EXPECT_EQ(e.data1, static_cast<uint8_t>(c.wheel & 0xFF)); // low byte of the wheel
        EXPECT_EQ(e.data2, static_cast<uint8_t>((c.wheel >> 8) & 0xFF));
    }
}

TEST_F(EventIntakeTest, NonChannelMessagesAreSkippedButTheFirstStillSetsT0)
{
    synth->Position() = 500;
    // 0xF8 and 0xFF are system messages and 0x45 has no status bit, so just the note is queued.
    // The skipped 0xF8 still fixes time 100 as the zero point, which puts the note 50 ms, or 2205
    // samples, after position 500.
    ASSERT_EQ(QueueShort(1, {Short(100, 0xF8), Short(150, 0x90, 60, 1), Short(160, 0x45, 1, 1), Short(170, 0xFF)}),
              S_OK);
    EXPECT_EQ(synth->accepted.size(), 1u); // no hook call for skipped messages
    ASSERT_EQ(synth->Pending().size(), 1u);
    EXPECT_EQ(Val(synth->Pending().begin()->sampleTime), 500 + 2205);
}

TEST_F(EventIntakeTest, IntakeRefusals)
{
    // A null list is tested first, also while not connected.
    EXPECT_EQ(synth->QueueEvents(0, 0, 1, nullptr), E_POINTER);
    EXPECT_EQ(synth->QueueShortMessages(1, nullptr), E_POINTER);

    synth->Disconnect();
    // E_POINTER rather than E_UNEXPECTED shows that the null test comes before the connection
    // test.
    EXPECT_EQ(synth->QueueEvents(0, 0, 1, nullptr), E_POINTER);
    ComPtr<CHostEventList> events = ComPtr<CHostEventList>::Attach(CHostEventList::Create({NoteEvent(0, 60, 1, -1)}));
    ComPtr<CHostMessageList> shorts =
        ComPtr<CHostMessageList>::Attach(CHostMessageList::Create({Short(0, 0x90, 60, 1)}));
    EXPECT_EQ(synth->QueueEvents(0, 0, 1, events.Get()), E_UNEXPECTED);
    EXPECT_EQ(synth->QueueShortMessages(1, shorts.Get()), E_UNEXPECTED);
    // Zero item calls show that the refusal comes before any item is read from the list.
    EXPECT_EQ(events->GetEventCalls(), 0);
    EXPECT_EQ(shorts->GetMessageCalls(), 0);
    EXPECT_TRUE(synth->Pending().empty());

    HRESULT hr = S_OK;
    // A synth that was never connected must refuse in the same way as one that was disconnected.
    CTestSynth never(&hr);
    EXPECT_EQ(never.QueueEvents(0, 0, 1, events.Get()), E_UNEXPECTED);
    EXPECT_TRUE(never.Pending().empty());
}

TEST_F(EventIntakeTest, ListFailuresEndTheLoopAndAreReturned)
{
    const std::vector<SynthEvent> three = {NoteEvent(0, 1, 1, -1), NoteEvent(0, 2, 1, -1), NoteEvent(0, 3, 1, -1)};
    ComPtr<CHostEventList> list = ComPtr<CHostEventList>::Attach(CHostEventList::Create(three));

    // When the count itself fails, its error is returned and no item is asked for.
    list->FailCount(E_ACCESSDENIED);
    EXPECT_EQ(synth->QueueEvents(0, 0, 1, list.Get()), E_ACCESSDENIED);
    EXPECT_EQ(list->GetEventCalls(), 0);

    list->FailCount(S_OK);
    // Item 0 is read and queued before item 1 fails. Events already taken are not rolled back, so
    // key 1 stays pending.
    list->FailAt(1, E_FAIL);
    EXPECT_EQ(synth->QueueEvents(0, 0, 1, list.Get()), E_FAIL);
    EXPECT_EQ(list->GetEventCalls(), 2); // the rest of the list is not read
    EXPECT_EQ(PendingKeys(*synth), (std::vector<int>{1}));
    EXPECT_EQ(list->ReservedCalls(), 0);

    // A count of zero or less reads nothing and answers the count's result.
    list->ClearFailure();
    list->ReportCount(-3);
    EXPECT_EQ(synth->QueueEvents(0, 0, 1, list.Get()), S_OK);
    // The call counter runs on from the failure case above, so a value still at 2 means that this
    // call read no items.
    EXPECT_EQ(list->GetEventCalls(), 2);

    ComPtr<CHostMessageList> shorts =
        ComPtr<CHostMessageList>::Attach(CHostMessageList::Create({Short(0, 0x90, 8, 1), Short(0, 0x90, 9, 1)}));
    shorts->FailAt(1, E_INVALIDARG);
    EXPECT_EQ(synth->QueueShortMessages(1, shorts.Get()), E_INVALIDARG);
    // Key 8 was queued before its list failed. It lands at sample 0 like key 1, left over from the
    // event list, and so follows it.
    EXPECT_EQ(PendingKeys(*synth), (std::vector<int>{1, 8}));
}

TEST_F(EventIntakeTest, AcceptEventResultsSkipStopAndAreReturned)
{
    // The hook's answer steers the loop: a positive result drops the event and goes on, a failure
    // drops it and ends the loop, and nullopt leaves the fixture's own answer in force.
    synth->acceptResult = [](const SynthEvent& e) -> std::optional<LONG> {
        if (e.data1 == 2) return 1;      // discard
        if (e.data1 == 4) return E_FAIL; // stop
        return std::nullopt;
    };
    const std::vector<SynthEvent> list = {NoteEvent(0, 1, 1, -1), NoteEvent(0, 2, 1, -1), NoteEvent(0, 3, 1, -1),
                                          NoteEvent(0, 4, 1, -1), NoteEvent(0, 5, 1, -1)};
    EXPECT_EQ(Queue(1, list), E_FAIL);
    EXPECT_EQ(PendingKeys(*synth), (std::vector<int>{1, 3}));
    // Four hook calls for five events: the discarded key 2 and the refused key 4 count, and key 5
    // is never reached.
    EXPECT_EQ(synth->accepted.size(), 4u);

    // The answer is that of the last call made: a discarded last event gives its positive result.
    synth->FlushEvents();
    EXPECT_EQ(Queue(1, {NoteEvent(0, 1, 1, -1), NoteEvent(0, 2, 1, -1)}), 1);
    // Short messages follow the same rule: key 3 is queued, then the discarded key 2 makes the
    // answer 1.
    EXPECT_EQ(QueueShort(1, {Short(0, 0x90, 3, 1), Short(0, 0x90, 2, 1)}), 1);
    EXPECT_EQ(PendingKeys(*synth), (std::vector<int>{1, 3}));
}

TEST_F(EventIntakeTest, NoMemoryForAQueuedEventKeepsTheQueueWhole)
{
    // failAt is the number of allocations that succeed first, so it is also the number of events
    // that stay queued. The times run 30, 20, 10, so each new event has to go in at the front.
    for (int failAt = 0; failAt < 3; ++failAt) {
        synth->FlushEvents();
        NdxFailAllocationAfter(failAt);
        HRESULT hr = Queue(1, {NoteEvent(30, 1, 1, -1), NoteEvent(20, 2, 1, -1), NoteEvent(10, 3, 1, -1)});
        // The injected failure is switched off before the checks, since they and the next intake
        // may allocate too.
        NdxFailAllocationAfter(-1);
        EXPECT_EQ(hr, E_OUTOFMEMORY) << failAt;
        EXPECT_EQ(synth->Pending().size(), static_cast<size_t>(failAt));
        // The failing path must release the filter lock as well, or later calls from other threads
        // would block.
        EXPECT_TRUE(LockIsFree(synth->FilterLockForTest()));
        // Still ordered, and it takes events again.
        ASSERT_EQ(QueueShort(1, {Short(0, 0x90, 9, 1)}), S_OK);
        // The short message is stamped with position 0, ahead of the leftovers at 20 or 30 ms, so
        // it must come first if the order survived.
        EXPECT_EQ(PendingKeys(*synth).front(), 9);
    }
    NdxFailAllocationAfter(0);
    EXPECT_EQ(QueueShort(1, {Short(0, 0x90, 9, 1)}), E_OUTOFMEMORY);
    NdxFailAllocationAfter(-1);
}

TEST_F(EventIntakeTest, StartTimeAndLoopSpansMapHostTimesToTheTimeline)
{
    synth->Position() = 9999;
    // Setting the start puts the position back from 9999 to 0 and makes 1000 ms, sample 44100, the
    // origin that is subtracted from later event times.
    ASSERT_EQ(synth->SetStartTime(1000), S_OK);
    EXPECT_EQ(synth->Position(), 0);
    EXPECT_EQ(synth->StartSamples(), 44100);
    ASSERT_EQ(Queue(1, {NoteEvent(1000, 1, 1, -1)}), S_OK);
    EXPECT_EQ(Val(synth->Pending().begin()->sampleTime), 0);

    // After a loop from 2000 back to 4000... the host plays on from 2000.
    ASSERT_EQ(synth->AddLoopSpan(2000, 4000), S_OK);
    ASSERT_EQ(Queue(1, {NoteEvent(2000, 2, 1, -1)}), S_OK);
    auto it = synth->Pending().begin();
    // The span adds 2000 ms, so host time 2000 counts as 4000 ms: 176400 - 44100 = 132300 samples.
    EXPECT_EQ(Val((++it)->sampleTime), synth->HostTimeToSamples(4000) - synth->HostTimeToSamples(1000));
    EXPECT_EQ(Val(it->sampleTime), 132300);
    // Queued events keep their times; a new start forgets the loops.
    EXPECT_EQ(Val(synth->Pending().begin()->sampleTime), 0);
    // A new start empties the queues in addition to dropping the loop offset.
    synth->SetStartTime(0);
    EXPECT_EQ(synth->LoopOffset(), 0);
    EXPECT_TRUE(synth->Pending().empty());
}

TEST_F(EventIntakeTest, FlushEmptiesBothQueuesAndKeepsTheTimeBase)
{
    synth->SetStartTime(100);
    synth->AddLoopSpan(0, 10);
    // The first two messages fall at sample 0 and the third 1000 ms later at 44100. The 300-sample
    // sub-block therefore leaves one event in each queue for the flush to remove.
    ASSERT_EQ(QueueShort(1, {Short(0, 0x90, 60, 1), Short(0, 0xB0, 1, 1), Short(1000, 0x90, 61, 1)}), S_OK);
    ASSERT_EQ(synth->RunSubBlock(300), S_OK);
    ASSERT_EQ(synth->Active().size(), 1u); // the sounding note; the controller was pruned
    // Clears what the sub-block logged, so that the entries below come from the flush alone.
    synth->retained.clear();

    ASSERT_EQ(synth->FlushEvents(0), S_OK);
    EXPECT_TRUE(synth->Pending().empty());
    EXPECT_TRUE(synth->Active().empty());
    // There is one notice for two removed events: the active note gets one, the pending note does
    // not.
    ASSERT_EQ(synth->retained.size(), 1u); // the flush notice came first
    EXPECT_EQ(synth->retained[0].flushing, 1);
    EXPECT_EQ(synth->Position(), 300);
    EXPECT_EQ(synth->StartSamples(), 4410);
    EXPECT_EQ(synth->LoopOffset(), 441);

    ASSERT_EQ(QueueShort(1, {Short(5, 0x90, 62, 1)}), S_OK);
    // Each call takes its zero point from its own first message, so time 5 maps straight to the
    // kept position, 300.
    EXPECT_EQ(Val(synth->Pending().begin()->sampleTime), 300);
}

TEST_F(EventIntakeTest, EmptyingNeverStopsOnTheFlushNoticesAnswer)
{
    ASSERT_EQ(QueueShort(1, {Short(0, 0x90, 60, 1)}), S_OK);
    ASSERT_EQ(synth->RunSubBlock(10), S_OK);
    // The hook fails for the sounding note, yet the restart below must still succeed and leave the
    // active list empty; otherwise one refusal could leave old notes behind.
    synth->retainResult = [](const SynthEvent&, LONG) -> std::optional<LONG> { return E_FAIL; };
    EXPECT_EQ(synth->SetStartTime(0), S_OK);
    EXPECT_TRUE(synth->Active().empty());
}

} // namespace
