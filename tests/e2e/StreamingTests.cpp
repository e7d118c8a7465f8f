// Audio and MIDI through the whole graph: source -> gate -> sinks, with
// notes from the host's lists, envelopes, silence flags, several outputs
// and differing channel counts.
#include "tests/e2e/GraphFixture.h"

using namespace e2e;

namespace {

// A buffer is 1024 frames, about 23 ms at 44100 Hz. Stereo float frames take 8 bytes, so a full
// buffer is 8192 bytes.
constexpr LONG kBuffer = 1024;

// Stamps a push by its frame number, in units of 100 ns. The frame is widened to 64 bits before
// the multiplication, because 1024 * 10000000 no longer fits in a LONG. The division truncates:
// frame 1024 gives 232199, while frame 4410 gives exactly 1000000. Consecutive buffers leave the
// discontinuity flag off, and a test sets it for the first buffer of a run.
PushOptions At(LONG frame, bool discontinuity = false)
{
    PushOptions o;
    o.hasStart = true;
    o.start = REFERENCE_TIME(frame) * 10000000 / kRate;
    o.discontinuity = discontinuity;
    o.syncPoint = true;
    return o;
}

// The same conversion for envelope times. It must round as At does, so that a segment meant to
// start on a buffer's first sample gets the very stamp that buffer carries.
REFERENCE_TIME TimeOf(LONGLONG sample)
{
    return sample * 10000000 / kRate;
}

} // namespace

TEST_F(GraphTest, HeldNoteFromAnEventListOpensTheGateFromItsBuffer)
{
    CSinkFilter& sink = AddSink();
    ConnectAll();
    ConnectHost();
    ASSERT_EQ(S_OK, graph->Run());

    const std::vector<float> first = Ramp(kBuffer);
    const std::vector<float> second = Ramp(kBuffer, 2, 5.0f);
    // 30 ms is sample 1323: inside the second buffer.
    ASSERT_EQ(S_OK, QueueEvents({hostevents::NoteEvent(30, 60, 100, -1)}));
    // The note is already queued here, yet this buffer must stay silent: it covers samples 0 to
    // 1023, and the note is due at 1323. In the second buffer that would be frame 299, but the
    // gate starts to rise at frame 0.
    ASSERT_EQ(S_OK, source->Push(first.data(), kBuffer, At(0, true)));
    ASSERT_EQ(S_OK, source->Push(second.data(), kBuffer, At(kBuffer)));

    const std::vector<ReceivedSample> got = sink.Samples();
    ASSERT_EQ(2u, got.size());
    for (float v : Floats(got[0])) ASSERT_EQ(0.0f, v); // Passive is Silence
    // Without envelopes the whole buffer is one sub-block, so the note acts
    // from its first frame: 200 steps up, the input itself from frame 200 on.
    const std::vector<float> out = Floats(got[1]);
    // The sizes have to match before std::equal runs, since it reads as many values from the input
    // as the output holds.
    ASSERT_EQ(second.size(), out.size());
    EXPECT_EQ(RisingGate(second), out);
    // Index 400 is frame 200 of a stereo buffer. Index 398, checked next, is the left value of
    // frame 199, where the fade must still show; together they pin down where it ends.
    EXPECT_TRUE(std::equal(out.begin() + 400, out.end(), second.begin() + 400));
    EXPECT_NE(second[398], out[398]);
}

TEST_F(GraphTest, ShortMessagesAreDueAtTheNextSubBlock)
{
    CSinkFilter& sink = AddSink();
    ConnectAll();
    ConnectHost();
    ASSERT_EQ(S_OK, graph->Run());
    const std::vector<float> in = Ramp(kBuffer);

    ASSERT_EQ(S_OK, source->Push(in.data(), kBuffer, At(0, true)));
    // 0x90 is a MIDI note-on for channel 1, here with key 64 and velocity 90. Queuing it between
    // two pushes decides which buffer sees it first: the one before stays silent, and the next
    // rises from its first frame.
    ASSERT_EQ(S_OK, QueueMessages({hostevents::Short(777, 0x90, 64, 90)}));
    ASSERT_EQ(S_OK, source->Push(in.data(), kBuffer, At(kBuffer)));
    // 0x80 is the note-off for the same channel and key, so the one held note ends and the gate
    // starts to close.
    ASSERT_EQ(S_OK, QueueMessages({hostevents::Short(900, 0x80, 64, 0)}));
    ASSERT_EQ(S_OK, source->Push(in.data(), kBuffer, At(2 * kBuffer)));

    const std::vector<ReceivedSample> got = sink.Samples();
    ASSERT_EQ(3u, got.size());
    for (float v : Floats(got[0])) ASSERT_EQ(0.0f, v);
    EXPECT_EQ(RisingGate(in), Floats(got[1]));
    // Released at the start of the third: the fade falls from 1 by one step a frame.
    const std::vector<float> third = Floats(got[2]);
    const float f = 1.0f - kStep;
    // The crossfade written out: the passive side, silence, weighs 1 - f and the active side, the
    // unchanged input, weighs f. Index 600 below is frame 300, well past the 200 steps a full fade
    // takes.
    EXPECT_EQ((1.0f - f) * 0.0f + f * in[0], third[0]);
    EXPECT_EQ(0.0f, third[2 * 300]);
}

TEST_F(GraphTest, EnvelopeChangePointsSplitTheBufferAndEachPartTakesTheValueThatEndsIt)
{
    CSinkFilter& sink = AddSink();
    ConnectAll();
    ASSERT_EQ(S_OK, graph->Run());
    // Passive becomes Normal from sample 1000 on; the grid puts change
    // points at 0, 882 and 1764.
    MP_ENVELOPE_SEGMENT seg{TimeOf(1000), TimeOf(3000), 0.0f, 0.0f, MP_CURVE_JUMP, MPF_ENVLP_STANDARD};
    // No note is played in this test, so the output is the passive side throughout and the
    // envelope on Passive alone decides what is heard.
    ASSERT_EQ(S_OK, params->AddEnvelope(Passive, 1, &seg));

    const std::vector<float> in = Ramp(2000);
    ASSERT_EQ(S_OK, source->Push(in.data(), 2000, At(0, true)));
    const std::vector<ReceivedSample> got = sink.Samples();
    ASSERT_EQ(1u, got.size());
    const std::vector<float> out = Floats(got[0]);
    ASSERT_EQ(in.size(), out.size());
    // [0, 882) ends at 882, before the segment: still Silence. [882, 1000)
    // ends at 1000, where the segment starts: Normal, the input exactly.
    for (size_t i = 0; i < 2 * 882; ++i) ASSERT_EQ(0.0f, out[i]) << i;
    // There is no fade at frame 882: the crossfade runs between the passive and active sides, and
    // here the passive side merely changes its mode. The comparison also covers the parts after
    // 1000, which lie inside the segment.
    EXPECT_TRUE(std::equal(out.begin() + 2 * 882, out.end(), in.begin() + 2 * 882));
}

TEST_F(GraphTest, DiscontinuityPlacesTheEnvelopeTimeline)
{
    CSinkFilter& sink = AddSink();
    ConnectAll();
    ASSERT_EQ(S_OK, graph->Run());
    // Normal from one second on; the buffer is stamped at one second.
    MP_ENVELOPE_SEGMENT seg{TimeOf(kRate), TimeOf(2 * kRate), 0.0f, 0.0f, MP_CURVE_JUMP, MPF_ENVLP_STANDARD};
    ASSERT_EQ(S_OK, params->AddEnvelope(Passive, 1, &seg));
    const std::vector<float> in = Ramp(kBuffer);
    // Frame 44100 gives the stamp 10000000, exactly where the segment starts. Were the timeline to
    // begin at 0 instead, the buffer would lie before the segment and come out silent.
    ASSERT_EQ(S_OK, source->Push(in.data(), kBuffer, At(LONG(kRate), true)));
    // The position is counted on from the stamp: 44100 + 1024 = 45124.
    EXPECT_EQ(LONGLONG(kRate) + kBuffer, gate->StreamPosition());
    EXPECT_EQ(in, Floats(sink.Samples().at(0)));
}

TEST_F(GraphTest, SecondOutputCarriesSilenceWithTheSameStampAndFlags)
{
    for (bool flagged : {false, true}) {
        SCOPED_TRACE(flagged ? "sinks offer the silence flag" : "zero fill");
        CSinkFilter& a = AddSink();
        CSinkFilter& b = AddSink();
        a.OfferSilenceFlag(flagged);
        b.OfferSilenceFlag(flagged);
        ASSERT_EQ(S_OK, gate->AddOutputPin(nullptr, nullptr));
        ConnectAll();
        // With Passive at Normal and no note held, the first output passes the input through. The
        // silence on the second output therefore cannot come from the gate being closed.
        params->SetParam(Passive, float(Normal));
        ASSERT_EQ(S_OK, graph->Run());
        const std::vector<float> in = Ramp(kBuffer);
        ASSERT_EQ(S_OK, source->Push(in.data(), kBuffer, At(4410, true)));

        const ReceivedSample first = a.Samples().at(0);
        const ReceivedSample second = b.Samples().at(0);
        EXPECT_EQ(in, Floats(first));
        EXPECT_FALSE(first.silent);
        EXPECT_EQ(first.data.size(), second.data.size());
        EXPECT_EQ(first.timeResult, second.timeResult);
        EXPECT_EQ(first.start, second.start);
        EXPECT_EQ(REFERENCE_TIME(1000000), second.start);
        EXPECT_EQ(first.discontinuity, second.discontinuity);
        EXPECT_EQ(first.syncPoint, second.syncPoint);
        // When the sink takes the silence flag, the flag carries the meaning and the bytes are not
        // looked at. Without it the silence has to be written out as zeros.
        if (flagged) {
            EXPECT_TRUE(second.silenceOffered);
            EXPECT_EQ(1, second.silent);
        } else {
            for (float v : Floats(second)) ASSERT_EQ(0.0f, v);
        }
        // The next pass needs new sinks, so the graph is stopped and emptied, and the list of
        // sinks with it. Clearing the graph takes out the source and the gate too, hence both are
        // added again.
        graph->Stop();
        graph->Clear();
        sinks.clear();
        ASSERT_EQ(S_OK, graph->AddFilter(source.Get(), u"source"));
        ASSERT_EQ(S_OK, graph->AddFilter(filter.Get(), u"gate"));
    }
}

TEST_F(GraphTest, SilentInputReachesTheSinkAsSilence)
{
    for (bool flagged : {false, true}) {
        SCOPED_TRACE(flagged ? "flagged" : "zero filled");
        CSinkFilter& sink = AddSink();
        sink.OfferSilenceFlag(flagged);
        ConnectAll();
        OfferInputSilenceFlag();
        // Under the default, Silence, the output would be silent whatever the input said, and the
        // test would prove nothing about the flag.
        params->SetParam(Passive, float(Normal));
        ASSERT_EQ(S_OK, graph->Run());
        const std::vector<float> in = Ramp(kBuffer);
        PushOptions o = At(0, true);
        // The pushed data is still a ramp, so zeros or a flag at the sink can only come from the
        // input's silence flag being honoured.
        o.silent = 1;
        ASSERT_EQ(S_OK, source->Push(in.data(), kBuffer, o));
        const ReceivedSample got = sink.Samples().at(0);
        // Silence keeps its length: 1024 stereo frames are still 8192 bytes.
        EXPECT_EQ(size_t(kBuffer * 8), got.data.size());
        if (flagged) {
            EXPECT_EQ(1, got.silent);
        } else {
            for (float v : Floats(got)) ASSERT_EQ(0.0f, v);
        }
        graph->Stop();
        graph->Clear();
        sinks.clear();
        ASSERT_EQ(S_OK, graph->AddFilter(source.Get(), u"source"));
        ASSERT_EQ(S_OK, graph->AddFilter(filter.Get(), u"gate"));
    }
}

// One channel in and two out (and back): the allocator holds the wider
// side, and each side is stepped by its own frame size, processed or bypassed.
TEST_F(GraphTest, DifferingChannelCountsStayInsideTheOutputBuffers)
{
    struct Case {
        WORD in;
        WORD out;
        bool enabled;
    };
    for (const Case& c : {Case{1, 2, true}, Case{1, 2, false}, Case{2, 1, true}, Case{2, 1, false}}) {
        SCOPED_TRACE(testing::Message() << c.in << " to " << c.out << (c.enabled ? "" : ", bypassed"));
        // The format is set before connecting, because the connection is what fixes the input's
        // type.
        ASSERT_EQ(S_OK, source->SetFormat(c.in, kRate));
        source->SetBufferFrames(kBuffer);
        CSinkFilter& sink = AddSink();
        CMediaType wide;
        // Despite its name, this is the type of the output side, which has a single channel in the
        // 2 to 1 cases.
        ASSERT_EQ(S_OK, MakeFloatAudioType(c.out, kRate, &wide));
        ConnectAll(&wide);
        params->SetParam(Passive, float(Normal));
        params->SetParam(Enabled, c.enabled ? 1.0f : 0.0f);
        // Sub-blocks, so that byte offsets matter.
        MP_ENVELOPE_SEGMENT seg{0, TimeOf(500), 0.0f, 0.0f, MP_CURVE_JUMP, MPF_ENVLP_STANDARD};
        // An envelope on Unused leaves the expected output as it is and serves just to split the
        // buffer.
        ASSERT_EQ(S_OK, params->AddEnvelope(Unused, 1, &seg));
        ASSERT_EQ(S_OK, graph->Run());

        const std::vector<float> in = Ramp(kBuffer, c.in);
        ASSERT_EQ(S_OK, source->Push(in.data(), kBuffer, At(0, true)));
        const ReceivedSample got = sink.Samples().at(0);
        // This is the size of the buffer itself, not of the data in it: at least 8192 bytes for
        // two output channels and 4096 for one.
        EXPECT_GE(got.size, LONG(kBuffer * c.out * 4));
        const std::vector<float> out = Floats(got);
        ASSERT_EQ(size_t(kBuffer) * c.out, out.size());
        // Going from one channel to two, the value is copied to both sides: input 10 lands in
        // outputs 20 and 21. Going from two to one, the first channel is kept: input 20 lands in
        // output 10.
        for (LONG k = 0; k < kBuffer; ++k) {
            const float first = in[size_t(k) * c.in];
            ASSERT_EQ(first, out[size_t(k) * c.out]) << k;
            if (c.out == 2 && c.in == 1) {
                ASSERT_EQ(first, out[size_t(k) * 2 + 1]) << k;
            }
        }
        graph->Stop();
        graph->Clear();
        sinks.clear();
        // Envelopes belong to the filter, which outlives the emptied graph, so they would
        // otherwise carry over into the next case.
        params->FlushEnvelope(kAllParams, 0, TimeOf(1000000));
        ASSERT_EQ(S_OK, graph->AddFilter(source.Get(), u"source"));
        ASSERT_EQ(S_OK, graph->AddFilter(filter.Get(), u"gate"));
    }
}

TEST_F(GraphTest, AnOutputAllocatorTooSmallFailsEveryBufferAndHoldsNone)
{
    CSinkFilter& sink = AddSink();
    // 8184 bytes are one stereo frame short of a full buffer, and there are two such buffers.
    ALLOCATOR_PROPERTIES small{2, kBuffer * 8 - 8, 1, 0};
    sink.SetAllocatorRequirements(small, true);
    ConnectAll();
    ASSERT_EQ(S_OK, graph->Run());
    const std::vector<float> in = Ramp(kBuffer);
    // Three attempts against two buffers: if a failed push kept its buffer, the third would find
    // none free.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(E_FAIL, source->Push(in.data(), kBuffer, At(i * kBuffer, i == 0)));
    EXPECT_EQ(0u, sink.SampleCount());
    // Smaller buffers still go through, and Stop finds every buffer returned.
    EXPECT_EQ(S_OK, source->Push(in.data(), kBuffer - 1, At(0)));
    EXPECT_EQ(1u, sink.SampleCount());
    EXPECT_EQ(S_OK, graph->Stop());
}

TEST_F(GraphTest, LoadedStateTakesEffectOnTheNextBuffer)
{
    CSinkFilter& sink = AddSink();
    ConnectAll();
    ASSERT_EQ(S_OK, graph->Run());
    const std::vector<float> in = Ramp(kBuffer);
    ASSERT_EQ(S_OK, source->Push(in.data(), kBuffer, At(0, true)));

    // Saved by another filter whose Passive is Normal.
    HRESULT hr = S_OK;
    CUnknown* other = CGateFilter::CreateInstance(nullptr, &hr);
    // The new object has no reference of its own yet; this one keeps it alive while the other
    // interfaces are fetched.
    ComPtr<IUnknown> keep(other->GetNonDelegatingUnknown());
    ComPtr<IMediaParams> otherParams;
    keep->QueryInterface(IID_IMediaParams, otherParams.PutVoid());
    otherParams->SetParam(Passive, float(Normal));
    ComPtr<IPersistStream> otherPersist;
    keep->QueryInterface(IID_IPersistStream, otherPersist.PutVoid());
    ComPtr<CMemoryStream> stream = CMemoryStream::Create();
    ASSERT_EQ(S_OK, otherPersist->Save(stream.Get(), TRUE));

    ComPtr<IPersistStream> persist;
    ASSERT_EQ(S_OK, filter->QueryInterface(IID_IPersistStream, persist.PutVoid()));
    LARGE_INTEGER zero{};
    // Saving leaves the stream at its end and loading reads from the current position, so it has
    // to be rewound first.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(S_OK, persist->Load(stream.Get()));
    ASSERT_EQ(S_OK, source->Push(in.data(), kBuffer, At(kBuffer)));
    const std::vector<ReceivedSample> got = sink.Samples();
    ASSERT_EQ(2u, got.size());
    for (float v : Floats(got[0])) ASSERT_EQ(0.0f, v);
    // The new mode applies from the first frame, with no fade, since the gate stays on its passive
    // side.
    EXPECT_EQ(in, Floats(got[1]));
}

// Stopping clears the note state (the held key no longer counts) but not
// the crossfade: after a restart the gate closes from where it stood.
TEST_F(GraphTest, StopClearsTheNotesButKeepsTheFade)
{
    CSinkFilter& sink = AddSink();
    ConnectAll();
    ConnectHost();
    ASSERT_EQ(S_OK, graph->Run());
    const std::vector<float> in = Ramp(kBuffer);
    ASSERT_EQ(S_OK, QueueEvents({hostevents::NoteEvent(0, 60, 100, -1)}));
    ASSERT_EQ(S_OK, source->Push(in.data(), kBuffer, At(0, true)));
    ASSERT_EQ(S_OK, source->Push(in.data(), kBuffer, At(kBuffer)));
    // The note acts from the first buffer, whose first 200 frames hold the whole fade, so the
    // second buffer is the plain input.
    EXPECT_EQ(in, Floats(sink.Samples().at(1))); // fully open
    ASSERT_EQ(S_OK, graph->Stop());
    ASSERT_EQ(S_OK, graph->Run());
    ASSERT_EQ(S_OK, source->Push(in.data(), kBuffer, At(0, true)));
    // The sink keeps its samples across the restart, so this is the third. A note still held would
    // give the plain input here, and a fade that had been reset would give silence from frame 0;
    // one step down from fully open rules out both.
    const std::vector<float> after = Floats(sink.Samples().at(2));
    const float f = 1.0f - kStep;
    EXPECT_EQ((1.0f - f) * 0.0f + f * in[0], after[0]);
    EXPECT_EQ(0.0f, after[2 * 300]);
}
