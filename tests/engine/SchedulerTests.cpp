// The block scheduler driven directly: sub-blocks at change points, the
// parameter timeline, output preparation and delivery, end of stream, and
// every early exit leaving no output buffer held.
#include "tests/engine/SchedulerFixture.h"

using namespace schedtest;

namespace {

// Arranges a fresh CSchedulerRig, sends buffers through the scheduler and compares what the rig
// recorded. The Process calls show how a buffer was cut, the deliveries show what went downstream,
// and the two position counters show how far each timeline moved. Parameters, envelopes, events
// and scripted results must be in place before the call they are meant to affect. One test calls
// PrepareOutput and DeliverOutput itself to reach their argument checks. The usual buffer of 2000
// frames spans a little over two steps of the 882-sample grid, so an envelope cuts it in several
// places.
constexpr DWORD kFrames = 2000;
// A stereo float frame takes 8 bytes, so this is 16000, just enough for one whole buffer.
constexpr LONG kStereoBytes = LONG(kFrames * 8);

// One second in reference time units.
constexpr REFERENCE_TIME kSecond = 10000000;

// The reference time that converts to exactly `sample` at 44100 Hz.
REFERENCE_TIME At(LONGLONG sample)
{
    // The division truncates: At(1000) is 226757, which is 999.998 samples at 44100 Hz. The tests
    // count on the store rounding that back to 1000.
    return sample * kSecond / 44100;
}

// Call it after the scheduler has returned, since a buffer is rightly held while a call is
// running.
void ExpectNothingHeld(CSchedulerRig& rig)
{
    for (auto& out : rig.outputs) EXPECT_EQ(0, out->Outstanding()) << "output " << out->id;
}

} // namespace

TEST(SchedulerTest, WithoutEnvelopesTheBufferIsOneSubBlock)
{
    CSchedulerRig rig;
    CFakeOutput& out = rig.AddOutput(kStereoBytes);
    // A note-on stays active until its note off, so every EndSubBlock asks
    // RetainNote about it once; the all-notes-off after it keeps the gate shut.
    rig.Active().push_back(NoteEvent(60, -1, -10));
    SynthEvent allNotesOff{};
    allNotesOff.kind = Controller;
    allNotesOff.data1 = 123;
    // Ten samples before the buffer starts, so both events already apply at position 0.
    allNotesOff.sampleTime = -10;
    rig.Active().push_back(allNotesOff);
    rig.Store()->SetParam(Passive, float(Normal));

    auto in = Input(kFrames);
    ASSERT_EQ(S_OK, rig.Receive(in.Get()));

    ASSERT_EQ(1u, rig.calls.size());
    EXPECT_EQ(kFrames, rig.calls[0].frames);
    EXPECT_EQ(0, rig.calls[0].changePoint); // no change points: 0
    EXPECT_EQ(0, rig.calls[0].position);
    EXPECT_EQ(2, rig.retainCalls); // after the sub-block, and once more after delivery
    EXPECT_EQ(LONGLONG(kFrames), rig.Position());
    // Without a time stamp both timelines start at 0 and advance by the same 2000 frames.
    EXPECT_EQ(LONGLONG(kFrames), rig.streamPosition);

    ASSERT_EQ(1u, out.deliveries.size());
    EXPECT_EQ(kStereoBytes, out.deliveries[0].length);
    // Passive was set to Normal, so the shut gate passes the input exactly.
    const float* src = reinterpret_cast<const float*>(in->Data());
    // Compares with float equality, so even a gain a rounding step away from 1 would fail.
    EXPECT_TRUE(std::equal(out.deliveries[0].data.begin(), out.deliveries[0].data.end(), src));
    ExpectNothingHeld(rig);
}

// A sub-block runs up to the next change point and is processed with the values of that point. The
// mirror store is stepped through the same points, which gives the expected values without
// repeating the curve arithmetic here.
TEST(SchedulerTest, EnvelopesCutTheBufferAtChangePointsWithTheValuesThatEndEachSubBlock)
{
    CSchedulerRig rig;
    CSchedulerRig mirror; // same envelope, brought to the same points afterwards
    CFakeOutput& out = rig.AddOutput(kStereoBytes);
    // Ends between the grid points 882 and 1764, so the segment end has to add a cut of its own at
    // 1000.
    MP_ENVELOPE_SEGMENT seg = Segment(0, At(1000), 0.0f, 7.0f);
    ASSERT_EQ(S_OK, rig.Store()->AddEnvelope(Passive, 1, &seg));
    ASSERT_EQ(S_OK, mirror.Store()->AddEnvelope(Passive, 1, &seg));

    auto in = Input(kFrames);
    ASSERT_EQ(S_OK, rig.Receive(in.Get()));

    // Change points 0 (grid and segment start), 882, 1000 (segment end), 1764;
    // the points at 0 only move the values; the rest keeps the last point.
    struct Expected {
        LONGLONG c;
        DWORD frames;
    };
    // The frames are the gaps between points: 882 - 0, 1000 - 882 = 118, 1764 - 1000 = 764, and
    // 2000 - 1764 = 236 for the rest, which add up to the 2000 frames of the buffer.
    const Expected expected[] = {{882, 882}, {1000, 118}, {1764, 764}, {1764, 236}};
    ASSERT_EQ(std::size(expected), rig.calls.size());
    LONG offset = 0;
    LONGLONG position = 0;
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const ProcessCall& call = rig.calls[i];
        EXPECT_EQ(expected[i].c, call.changePoint);
        EXPECT_EQ(expected[i].frames, call.frames);
        EXPECT_EQ(offset, call.inputOffset);
        ASSERT_EQ(1u, call.outputOffsets.size());
        EXPECT_EQ(offset, call.outputOffsets[0]);
        EXPECT_EQ(position, call.position);
        // The last sub-block has no point of its own, so the mirror is not moved for it; the
        // comparison of the last two calls after the loop covers its value.
        if (i + 1 < std::size(expected)) {
            ASSERT_EQ(S_OK, mirror.Store()->UpdateValuesAt(call.changePoint));
            EXPECT_EQ(mirror.Store()->EffectiveValue(Passive), call.passive);
        }
        // Offsets are in bytes and positions in frames: the second sub-block starts at byte 7056
        // and frame 882.
        offset += LONG(call.frames * 8);
        position += call.frames;
    }
    // The ramp is still climbing from 882 to 1000, so these two values must differ, while the last
    // two calls share point 1764.
    EXPECT_NE(rig.calls[0].passive, rig.calls[1].passive);
    EXPECT_EQ(rig.calls[2].passive, rig.calls[3].passive);
    ASSERT_EQ(1u, out.deliveries.size());
    EXPECT_EQ(kStereoBytes, out.deliveries[0].length);
}

TEST(SchedulerTest, ANoteTakesEffectFromTheSubBlockThatContainsIt)
{
    CSchedulerRig rig;
    rig.AddOutput(kStereoBytes);
    // A flat curve at 1: it is there to cut the buffer, not to change the value.
    MP_ENVELOPE_SEGMENT seg = Segment(0, At(1000), 1.0f, 1.0f);
    ASSERT_EQ(S_OK, rig.Store()->AddEnvelope(Passive, 1, &seg));
    rig.Queue(NoteEvent(60, -1, 1500));

    auto in = Input(kFrames);
    ASSERT_EQ(S_OK, rig.Receive(in.Get()));
    ASSERT_EQ(4u, rig.calls.size());
    EXPECT_EQ(0u, rig.calls[1].activeEvents); // [882, 1000)
    EXPECT_EQ(1u, rig.calls[2].activeEvents); // [1000, 1764) holds 1500
    // The note stays active through the last two sub-blocks but is counted as held once, not once
    // per sub-block.
    EXPECT_EQ(1, rig.Held());
}

TEST(SchedulerTest, DiscontinuitySetsTheParameterTimelineOthersKeepCounting)
{
    CSchedulerRig rig;
    CFakeOutput& out = rig.AddOutput(kStereoBytes);

    auto first = Input(kFrames);
    REFERENCE_TIME start = kSecond;
    // The null stop time is what later makes the delivered sample report VFW_S_NO_STOP_TIME, which
    // is a success code.
    first->SetTime(&start, nullptr);
    first->SetDiscontinuity(TRUE);
    first->SetSyncPoint(TRUE);
    ASSERT_EQ(S_OK, rig.Receive(first.Get()));
    // One second at 44100 Hz sets the timeline to 44100, and the buffer then adds its 2000 frames,
    // giving 46100.
    EXPECT_EQ(44100 + LONGLONG(kFrames), rig.streamPosition);

    auto second = Input(kFrames);
    // A stamp far from the running position. Had it been used without a discontinuity, the
    // timeline would jump to 2205000 instead of going on from 46100 to 48100.
    REFERENCE_TIME elsewhere = 50 * kSecond;
    REFERENCE_TIME stop = elsewhere + 1;
    second->SetTime(&elsewhere, &stop);
    second->SetPreroll(TRUE);
    ASSERT_EQ(S_OK, rig.Receive(second.Get()));
    EXPECT_EQ(44100 + 2 * LONGLONG(kFrames), rig.streamPosition);
    // The event timeline knows nothing of time stamps.
    EXPECT_EQ(2 * LONGLONG(kFrames), rig.Position());

    ASSERT_EQ(2u, out.deliveries.size());
    EXPECT_EQ(VFW_S_NO_STOP_TIME, out.deliveries[0].timeResult);
    EXPECT_EQ(kSecond, out.deliveries[0].start);
    EXPECT_TRUE(out.deliveries[0].sync);
    EXPECT_TRUE(out.deliveries[0].discontinuity);
    EXPECT_FALSE(out.deliveries[0].preroll);
    EXPECT_TRUE(FAILED(out.deliveries[1].timeResult)); // no discontinuity: no time stamp passed on
    EXPECT_FALSE(out.deliveries[1].sync);
    // Preroll is passed on without a discontinuity, unlike the time stamp.
    EXPECT_TRUE(out.deliveries[1].preroll);
}

TEST(SchedulerTest, ExtremeTimeStampsDoNotOverflow)
{
    CSchedulerRig rig;
    rig.AddOutput(kStereoBytes);
    // Far beyond what start x rate can hold in 64 bits.
    const REFERENCE_TIME huge = std::numeric_limits<REFERENCE_TIME>::max() / 2;
    // Both signs are run, but the second discontinuity sets the timeline anew, so the position
    // checked after the loop is that of the negative stamp.
    for (REFERENCE_TIME t : {huge, -huge}) {
        auto s = Input(kFrames);
        s->SetTime(&t, nullptr);
        s->SetDiscontinuity(TRUE);
        ASSERT_EQ(S_OK, rig.Receive(s.Get()));
    }
    // About 4.6e18 times 44100 needs more than 64 bits, so the expected value is worked out in
    // 128. After the division it is near -2e16 and fits a LONGLONG again.
    const __int128 lowest = __int128(-huge) * 44100 / kSecond;
    EXPECT_EQ(LONGLONG(lowest) + LONGLONG(kFrames), rig.streamPosition);
}

TEST(SchedulerTest, SecondOutputCarriesSilenceWithTheSameLabels)
{
    // The pins offer samples with or without a silence flag, and the second output has to be
    // silent by whichever means its sample allows.
    for (bool flagged : {false, true}) {
        SCOPED_TRACE(flagged ? "silence flag" : "zero fill");
        CSchedulerRig rig;
        CFakeOutput& a = rig.AddOutput(kStereoBytes, flagged);
        CFakeOutput& b = rig.AddOutput(kStereoBytes, flagged);
        rig.Store()->SetParam(Passive, float(Normal));

        auto in = Input(kFrames);
        REFERENCE_TIME start = 3 * kSecond;
        in->SetTime(&start, nullptr);
        in->SetDiscontinuity(TRUE);
        ASSERT_EQ(S_OK, rig.Receive(in.Get()));

        ASSERT_EQ(1u, a.deliveries.size());
        ASSERT_EQ(1u, b.deliveries.size());
        EXPECT_EQ(0, a.deliveries[0].silent);
        // The input's first float is 1, so the first output carries the real audio.
        EXPECT_EQ(1.0f, a.deliveries[0].data[0]);
        EXPECT_EQ(a.deliveries[0].length, b.deliveries[0].length);
        EXPECT_EQ(a.deliveries[0].start, b.deliveries[0].start);
        EXPECT_EQ(a.deliveries[0].discontinuity, b.deliveries[0].discontinuity);
        // With a flag the sample itself says it is silent, so its floats are not checked. Without
        // one, the stale 7.0 from the allocator must have been overwritten with zeros.
        if (flagged) {
            EXPECT_EQ(1, b.deliveries[0].silent);
        } else {
            for (float v : b.deliveries[0].data) ASSERT_EQ(0.0f, v);
        }
        ExpectNothingHeld(rig);
    }
}

TEST(SchedulerTest, SilentInputGivesSilentOutput)
{
    CSchedulerRig rig;
    CFakeOutput& out = rig.AddOutput(kStereoBytes);
    rig.Store()->SetParam(Passive, float(Normal));
    auto in = Input(kFrames, 2, true);
    // The memory still holds 1, 2, 3 and so on, and Passive would let it through, so zeros can
    // come out only if the flag is honoured. The output has no flag of its own, so they must
    // really be written.
    in->SetSilent(1);
    ASSERT_EQ(S_OK, rig.Receive(in.Get()));
    ASSERT_EQ(1u, out.deliveries.size());
    for (float v : out.deliveries[0].data) ASSERT_EQ(0.0f, v); // the stale allocator content is gone
}

TEST(SchedulerTest, EmptyBufferDeliversOneEmptyBufferPerOutput)
{
    CSchedulerRig rig;
    CFakeOutput& a = rig.AddOutput(kStereoBytes);
    CFakeOutput& b = rig.AddOutput(kStereoBytes);
    auto in = Input(0);
    ASSERT_EQ(S_OK, rig.Receive(in.Get()));
    ASSERT_EQ(1u, a.deliveries.size());
    ASSERT_EQ(1u, b.deliveries.size());
    EXPECT_EQ(0, a.deliveries[0].length);
    EXPECT_EQ(0, b.deliveries[0].length);
    // No frames means no sub-block, yet the outputs are still served.
    EXPECT_TRUE(rig.calls.empty());
}

TEST(SchedulerTest, OutputsSmallerThanTheInputFailAndHoldNothing)
{
    CSchedulerRig rig;
    CFakeOutput& a = rig.AddOutput(kStereoBytes);
    // One stereo frame short: room for 1999 frames against 2000 in the input.
    CFakeOutput& b = rig.AddOutput(kStereoBytes - 8);
    // Repeated so that a failed call is shown to leave nothing behind that changes the next one.
    for (int i = 0; i < 3; ++i) {
        auto in = Input(kFrames);
        EXPECT_EQ(E_FAIL, rig.Receive(in.Get()));
    }
    // The first output is large enough, but it gets nothing either: the buffer is not delivered in
    // part.
    EXPECT_TRUE(a.deliveries.empty());
    EXPECT_TRUE(b.deliveries.empty());
    EXPECT_TRUE(rig.calls.empty());
    // A buffer was obtained from the first output in each round, so the check below has real
    // references to find.
    EXPECT_EQ(3u, a.handedOut.size());
    ExpectNothingHeld(rig);
}

// Stops Receive at three depths: while buffers are being collected, before a sub-block is
// processed, and after it. Each time the failing code must come back unchanged and both outputs
// must get their buffers back.
TEST(SchedulerTest, EarlyExitsReleaseEveryObtainedBuffer)
{
    struct Case {
        const char* name;
        std::function<void(CSchedulerRig&)> arrange;
        HRESULT expected;
    };
    const HRESULT refused = NDX_HR(0x80041234u);
    const Case cases[] = {
        {"second buffer request fails", [&](CSchedulerRig& r) { r.outputs[1]->bufferResult = refused; }, refused},
        {"BeginSubBlock fails",
         [&](CSchedulerRig& r) {
             // A note at sample 5 lies inside the buffer, so the sub-block has to ask AdmitNote,
             // which then answers -7. Without the note the scripted result would never be used.
             r.Queue(NoteEvent(60, -1, 5));
             r.admitResult = -7;
         },
         HRESULT(-7)},
        {"EndSubBlock fails",
         [&](CSchedulerRig& r) {
             // An active note gives EndSubBlock something to ask RetainNote about, which then
             // answers -9.
             r.Active().push_back(NoteEvent(61, -1, 0));
             r.retainResult = -9;
         },
         HRESULT(-9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSchedulerRig rig;
        rig.AddOutput(kStereoBytes);
        // Two outputs, so that when the second refuses its request the first one's buffer is
        // already in hand and must be released.
        rig.AddOutput(kStereoBytes);
        c.arrange(rig);
        auto in = Input(kFrames);
        EXPECT_EQ(c.expected, rig.Receive(in.Get()));
        for (auto& out : rig.outputs) EXPECT_TRUE(out->deliveries.empty());
        ExpectNothingHeld(rig);
    }
}

TEST(SchedulerTest, WithoutConnectedOutputsEverySubBlockStillRuns)
{
    CSchedulerRig rig;
    CFakeOutput& out = rig.AddOutput(kStereoBytes);
    // With no pin to write to, events and positions must still advance, or notes and timing would
    // be wrong once a pin is connected.
    out.connected = false;
    rig.Queue(NoteEvent(60, -1, 10));
    auto in = Input(kFrames);
    ASSERT_EQ(S_OK, rig.Receive(in.Get()));
    ASSERT_EQ(1u, rig.calls.size());
    EXPECT_EQ(0u, rig.calls[0].outputCount);
    EXPECT_EQ(1u, rig.calls[0].activeEvents);
    EXPECT_EQ(1, rig.Held());
    EXPECT_EQ(LONGLONG(kFrames), rig.Position());
    EXPECT_TRUE(out.handedOut.empty());
}

TEST(SchedulerTest, ManyOutputsBeyondTheInlineSlots)
{
    CSchedulerRig rig;
    for (int i = 0; i < 11; ++i) rig.AddOutput(kStereoBytes);
    // A gap in the middle: the ten connected outputs must be passed on without it, and the pins
    // behind it must still get their own buffer.
    rig.outputs[4]->connected = false;
    auto in = Input(kFrames);
    ASSERT_EQ(S_OK, rig.Receive(in.Get()));
    ASSERT_EQ(1u, rig.calls.size());
    EXPECT_EQ(10u, rig.calls[0].outputCount);
    for (auto& out : rig.outputs) EXPECT_EQ(out->connected ? 1u : 0u, out->deliveries.size());
    ExpectNothingHeld(rig);
}

TEST(SchedulerTest, DifferingChannelCountsUseEachSidesOwnFrameSize)
{
    struct Case {
        WORD in;
        WORD out;
        bool enabled;
    };
    const Case cases[] = {{1, 2, true}, {1, 2, false}, {2, 1, true}, {2, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " to " << c.out << (c.enabled ? " enabled" : " bypassed"));
        CSchedulerRig rig;
        rig.SetFormats(c.in, c.out);
        // Exactly the output's size, so a step past it is a heap overflow.
        CFakeOutput& out = rig.AddOutput(LONG(kFrames * c.out * 4));
        rig.Store()->SetParam(Passive, float(Normal));
        rig.Store()->SetParam(Enabled, c.enabled ? 1.0f : 0.0f);
        // A constant 0 on a parameter that the checks do not read: the segment only provides the
        // cuts at 882, 1000 and 1764.
        MP_ENVELOPE_SEGMENT seg = Segment(0, At(1000), 0.0f, 0.0f);
        ASSERT_EQ(S_OK, rig.Store()->AddEnvelope(Unused, 1, &seg));

        auto in = Input(kFrames, c.in);
        ASSERT_EQ(S_OK, rig.Receive(in.Get()));
        ASSERT_EQ(4u, rig.calls.size());
        // From mono to stereo the second sub-block starts at input byte 3528 and output byte 7056.
        // Using one side's frame size for both would shift the audio.
        EXPECT_EQ(LONG(882 * c.in * 4), rig.calls[1].inputOffset);
        EXPECT_EQ(LONG(882 * c.out * 4), rig.calls[1].outputOffsets[0]);
        ASSERT_EQ(1u, out.deliveries.size());
        ASSERT_EQ(LONG(kFrames * c.out * 4), out.deliveries[0].length);
        // Frame k's first channel comes through in both layouts.
        const std::vector<float>& d = out.deliveries[0].data;
        // Frames 881 and 882 lie on either side of the first cut, and 1999 is the last. From
        // stereo to mono, frame 882 reads 1765 at index 882; from mono to stereo it reads 883 at
        // index 1764.
        for (DWORD k : {0u, 881u, 882u, 1999u}) EXPECT_EQ(float(k * c.in + 1), d[k * c.out]) << k;
    }
}

TEST(SchedulerTest, HostMisuseGetsClearResults)
{
    CSchedulerRig rig;
    rig.AddOutput(kStereoBytes);
    EXPECT_EQ(E_POINTER, rig.Receive(nullptr));

    // Sixteen stereo frames fill 128 bytes, so a reported 132 would reach 4 bytes past the memory.
    CLyingSample tooLong(Input(16), 16 * 8 + 4);
    EXPECT_EQ(E_INVALIDARG, rig.Receive(&tooLong));
    CLyingSample negative(Input(16), -8);
    EXPECT_EQ(E_INVALIDARG, rig.Receive(&negative));
    EXPECT_TRUE(rig.calls.empty());
    ExpectNothingHeld(rig);

    // A block alignment of 0 means no format was ever set: never divided by.
    CSchedulerRig unformatted;
    unformatted.AddOutput(kStereoBytes);
    unformatted.GetInputFormat()->nBlockAlign = 0;
    auto in = Input(16);
    EXPECT_EQ(VFW_E_NOT_CONNECTED, unformatted.Receive(in.Get()));
    // Restored so that the next call gets past the input check and reaches the one for the output
    // format, which answers with a different code.
    unformatted.GetInputFormat()->nBlockAlign = 8;
    unformatted.GetOutputFormat()->nBlockAlign = 0;
    EXPECT_EQ(E_UNEXPECTED, unformatted.Receive(in.Get()));
    ExpectNothingHeld(unformatted);
}

TEST(SchedulerTest, EndOfStreamReachesEveryConnectedOutputOnce)
{
    CSchedulerRig lonely;
    // With no connected output, end of stream succeeds without a Process call or a buffer request.
    lonely.AddOutput(kStereoBytes).connected = false;
    EXPECT_EQ(S_OK, lonely.EndOfStream());
    EXPECT_TRUE(lonely.calls.empty());
    EXPECT_TRUE(lonely.outputs[0]->handedOut.empty());

    CSchedulerRig rig;
    CFakeOutput& a = rig.AddOutput(kStereoBytes);
    CFakeOutput& b = rig.AddOutput(kStereoBytes);
    const HRESULT downstream = NDX_HR(0x80045555u);
    b.endResult = downstream;
    // A value other than 0 shows that the Process call gets the current stream position as its
    // change point and that end of stream does not move it.
    rig.streamPosition = 777;
    EXPECT_EQ(downstream, rig.EndOfStream()); // the last end-of-stream delivery's answer
    EXPECT_EQ(1, a.endOfStreams);
    EXPECT_EQ(1, b.endOfStreams);
    // The processor runs once without input, but this output is sent just the end-of-stream signal
    // and no data.
    EXPECT_TRUE(a.deliveries.empty());
    ASSERT_EQ(1u, rig.calls.size());
    EXPECT_FALSE(rig.calls[0].hasInput);
    EXPECT_EQ(777, rig.calls[0].changePoint);
    EXPECT_EQ(777, rig.streamPosition);
    EXPECT_EQ(0, rig.Position());
    ExpectNothingHeld(rig);

    // Unequal buffers: E_FAIL, nothing delivered, nothing held.
    CSchedulerRig uneven;
    uneven.AddOutput(kStereoBytes);
    // Again one frame smaller than its neighbour.
    uneven.AddOutput(kStereoBytes - 8);
    EXPECT_EQ(E_FAIL, uneven.EndOfStream());
    EXPECT_EQ(0, uneven.outputs[0]->endOfStreams);
    ExpectNothingHeld(uneven);
}

TEST(SchedulerTest, DeliveryArgumentsAndRefusedDeliveriesStillRelease)
{
    CSchedulerRig rig;
    CFakeOutput& out = rig.AddOutput(kStereoBytes);
    CBlockScheduler s = rig.Scheduler();
    BufferRecord record{};
    EXPECT_EQ(E_POINTER, s.PrepareOutput(nullptr, &record, nullptr, FALSE, FALSE, FALSE));
    EXPECT_EQ(E_POINTER, s.PrepareOutput(&out, nullptr, nullptr, FALSE, FALSE, FALSE));
    EXPECT_EQ(E_POINTER, s.DeliverOutput(&out, nullptr, kDeliverData, TRUE));
    // The record is still zeroed here and holds no sample, so there is nothing to deliver.
    EXPECT_EQ(E_POINTER, s.DeliverOutput(&out, &record, kDeliverData, TRUE));

    ASSERT_EQ(S_OK, s.PrepareOutput(&out, &record, nullptr, FALSE, FALSE, FALSE));
    // The output buffer's 16000 bytes divided by 8 bytes a frame; no input is involved.
    EXPECT_EQ(kFrames, record.frameCount);
    EXPECT_EQ(1, record.pinId);
    // A prepared record counts as silent until something is written to it.
    EXPECT_TRUE(record.silent);
    EXPECT_EQ(S_OK, s.DeliverOutput(&out, &record, 5, FALSE)); // other modes deliver nothing
    // The last argument was FALSE, so the record keeps its sample and the calls below have one to
    // release.
    EXPECT_NE(nullptr, record.sample);
    out.connected = false;
    EXPECT_EQ(E_UNEXPECTED, s.PrepareOutput(&out, &record, nullptr, FALSE, FALSE, FALSE));
    // The delivery is refused because the pin is no longer connected, but TRUE still asks for the
    // release. Without it the sample would stay outstanding after a failed delivery.
    EXPECT_EQ(E_UNEXPECTED, s.DeliverOutput(&out, &record, kDeliverData, TRUE));
    EXPECT_EQ(nullptr, record.sample);
    EXPECT_TRUE(out.deliveries.empty());
    EXPECT_EQ(0, out.Outstanding());
}
