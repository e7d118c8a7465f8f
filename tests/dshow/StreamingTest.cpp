// Streaming through connected pins: delivery with times and flags, the
// silence flag, refused deliveries, end of stream, flushing, new segments,
// the streaming checks of an input pin, and teardown without leaks.
#include "tests/dshow/GraphTestSupport.h"

#include "tests/support/MemorySample.h"

#include <atomic>
#include <thread>

namespace {

// Pushes float buffers from a source filter through connected pins into a recording sink and
// compares what arrived with what was sent. All tests but the last share the fixture's graph,
// source and sink, some with a gain transform in between; the last builds its own objects to watch
// the live-object counts. The order is connect, run or pause, then push: a push without a
// connection or while stopped is refused, and one between BeginFlush and EndFlush is dropped.
TEST_F(GraphTest, PushedBuffersArriveWithTheirBytesTimesAndFlags)
{
    ASSERT_EQ(ConnectDirect(), S_OK);
    ASSERT_EQ(graph->Run(), S_OK);
    std::vector<float> data = Ramp(2 * 1000);
    ASSERT_EQ(source->PushAll(data.data(), 1000, 256, 10000000), S_OK);
    EXPECT_EQ(sink->AllFloats(), data);
    auto samples = sink->Samples();
    ASSERT_EQ(samples.size(), 4u);
    // 1000 frames cut into pieces of 256 leave 3 * 256 = 768 in full buffers and 232 in the last.
    // A frame is two 4-byte floats, hence the factor 8 on the byte size.
    const LONG frames[] = {256, 256, 256, 232};
    LONGLONG done = 0;
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(samples[i].data.size(), static_cast<size_t>(frames[i]) * 8);
        EXPECT_EQ(samples[i].timeResult, S_OK);
        // Times come from the running frame count, not from adding up rounded durations, so
        // truncation does not accumulate and each stop equals the next start. Buffer 1 starts at
        // 10000000 + 256 * 10000000 / 44100 = 10058049.
        EXPECT_EQ(samples[i].start, 10000000 + done * 10000000 / 44100);
        done += frames[i];
        EXPECT_EQ(samples[i].stop, 10000000 + done * 10000000 / 44100);
        EXPECT_EQ(samples[i].discontinuity, i == 0);
        EXPECT_TRUE(samples[i].syncPoint);
        EXPECT_FALSE(samples[i].preroll);
    }

    // A start without a stop is allowed, and GetTime reports it with a success code. PushAll
    // marked its buffers as sync points; this single push does not.
    PushOptions options;
    options.hasStart = true;
    options.start = 77;
    options.preroll = true;
    ASSERT_EQ(source->Push(data.data(), 1, options), S_OK);
    auto last = sink->Samples().back();
    EXPECT_EQ(last.timeResult, VFW_S_NO_STOP_TIME);
    EXPECT_EQ(last.start, 77);
    EXPECT_TRUE(last.preroll);
    EXPECT_FALSE(last.syncPoint);
    // An empty buffer is a buffer too.
    ASSERT_EQ(source->Push(data.data(), 0), S_OK);
    EXPECT_TRUE(sink->Samples().back().data.empty());
    EXPECT_EQ(sink->Samples().back().timeResult, VFW_E_SAMPLE_TIME_NOT_SET);
}

TEST_F(GraphTest, SilenceFlagTravelsWhereTheSamplesOfferIt)
{
    ASSERT_EQ(ConnectDirect(), S_OK);
    ASSERT_EQ(graph->Run(), S_OK);
    std::vector<float> data = Ramp(8);
    PushOptions silent;
    silent.silent = 1;
    ASSERT_EQ(source->Push(data.data(), 4, silent), S_OK);
    EXPECT_FALSE(sink->Samples().back().silenceOffered);

    ASSERT_EQ(graph->Stop(), S_OK);
    graph->Clear();
    graph = CFilterGraph::Create();
    ASSERT_EQ(graph->AddFilter(source.Get(), u"source"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.Get(), u"sink"), S_OK);
    sink->OfferSilenceFlag(true);
    ASSERT_EQ(ConnectDirect(), S_OK);
    ASSERT_EQ(graph->Run(), S_OK);
    ASSERT_EQ(source->Push(data.data(), 4, silent), S_OK);
    ASSERT_EQ(source->Push(data.data(), 4), S_OK);
    auto samples = sink->Samples();
    // The sink keeps its records across the change of graph, so index 0 is still the push from the
    // first half.
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_TRUE(samples[1].silenceOffered);
    EXPECT_EQ(samples[1].silent, 1);
    EXPECT_TRUE(samples[2].silenceOffered);
    EXPECT_EQ(samples[2].silent, 0);
}

TEST_F(GraphTest, RefusedDeliveryIsReportedAndTheNextOneGoesThrough)
{
    ASSERT_EQ(ConnectDirect(), S_OK);
    ASSERT_EQ(graph->Run(), S_OK);
    std::vector<float> data = Ramp(16);
    // Arms one refusal: the first push gets the sink's own error code back, the second is taken. A
    // refused buffer counts as a failed receive, not as a sample.
    sink->FailReceives(E_FAIL, 1);
    EXPECT_EQ(source->Push(data.data(), 8), E_FAIL);
    EXPECT_EQ(source->Push(data.data(), 8), S_OK);
    EXPECT_EQ(sink->FailedReceives(), 1);
    EXPECT_EQ(sink->SampleCount(), 1u);
}

TEST_F(GraphTest, InputPinChecksBeforeItReceives)
{
    ComPtr<IMemInputPin> input;
    ASSERT_EQ(ComPtr<IPin>(sink->Input()).As(IID_IMemInputPin, input), S_OK);
    ComPtr<CMemorySample> sample = CMemorySample::Create(64);
    EXPECT_EQ(input->Receive(sample.Get()), VFW_E_NOT_CONNECTED);
    // The pin is unconnected as well, so E_POINTER shows that the pointer is checked ahead of the
    // connection.
    EXPECT_EQ(input->Receive(nullptr), E_POINTER);
    ASSERT_EQ(ConnectDirect(), S_OK);
    EXPECT_EQ(input->Receive(sample.Get()), VFW_E_WRONG_STATE);
    ASSERT_EQ(graph->Pause(), S_OK);
    EXPECT_EQ(input->Receive(sample.Get()), S_OK);
    ASSERT_EQ(sink->Input()->BeginFlush(), S_OK);
    EXPECT_TRUE(sink->InputPin()->IsFlushing());
    // S_FALSE is a success code: a caller that tests only FAILED would miss that the sample was
    // dropped.
    EXPECT_EQ(input->Receive(sample.Get()), S_FALSE);
    ASSERT_EQ(sink->Input()->EndFlush(), S_OK);
    // The same sample may fill a whole batch. With the single Receive after Pause this makes 1 + 3
    // = 4 records; the one dropped while flushing is not among them.
    IMediaSample* batch[] = {sample.Get(), sample.Get(), sample.Get()};
    LONG done = -1;
    EXPECT_EQ(input->ReceiveMultiple(batch, 3, &done), S_OK);
    EXPECT_EQ(done, 3);
    EXPECT_EQ(sink->SampleCount(), 4u);
    EXPECT_EQ(input->ReceiveCanBlock(), S_OK); // a sink without outputs
    // The caller's sample is not kept.
    EXPECT_EQ(sample->RefCount(), 1);
}

TEST_F(GraphTest, EndOfStreamFlushAndSegmentReachTheSink)
{
    ASSERT_EQ(ConnectDirect(), S_OK);
    ASSERT_EQ(graph->Run(), S_OK);
    std::vector<float> data = Ramp(16);
    ASSERT_EQ(source->NewSegment(100, 5000, 1.5), S_OK);
    EXPECT_EQ(sink->InputPin()->CurrentStartTime(), 100);
    EXPECT_EQ(sink->InputPin()->CurrentStopTime(), 5000);
    EXPECT_EQ(sink->InputPin()->CurrentRate(), 1.5);
    ASSERT_EQ(source->Push(data.data(), 8), S_OK);
    ASSERT_EQ(source->BeginFlush(), S_OK);
    EXPECT_EQ(source->Push(data.data(), 8), S_FALSE); // dropped while flushing
    ASSERT_EQ(source->EndFlush(), S_OK);
    ASSERT_EQ(source->Push(data.data(), 8), S_OK);
    ASSERT_EQ(source->EndOfStream(), S_OK);

    auto events = sink->Events();
    std::vector<SinkEventKind> kinds;
    for (const SinkEvent& e : events) kinds.push_back(e.kind);
    // Order matters as much as content: the push made during the flush must leave no entry between
    // BeginFlush and EndFlush.
    EXPECT_EQ(kinds,
              (std::vector<SinkEventKind>{SinkEventKind::NewSegment, SinkEventKind::Sample, SinkEventKind::BeginFlush,
                                          SinkEventKind::EndFlush, SinkEventKind::Sample, SinkEventKind::EndOfStream}));
    EXPECT_EQ(events[0].rate, 1.5);
    // The sink tells the graph that the stream is complete.
    auto complete = graph->EventsWithCode(EC_COMPLETE);
    ASSERT_EQ(complete.size(), 1u);
    // The event carries its sender as an IBaseFilter pointer. The cast comes first because a base
    // subobject can lie at another address than the whole object.
    EXPECT_EQ(complete[0].param2, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(sink.Get())));
    // Stream control never flows upstream.
    EXPECT_EQ(source->Output()->EndOfStream(), E_UNEXPECTED);
    EXPECT_EQ(source->Output()->BeginFlush(), E_UNEXPECTED);
    EXPECT_EQ(source->Output()->EndFlush(), E_UNEXPECTED);
}

TEST_F(GraphTest, UnconnectedOutputDeliversNothing)
{
    std::vector<float> data = Ramp(4);
    EXPECT_EQ(source->Push(data.data(), 2), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(source->EndOfStream(), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(source->BeginFlush(), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(source->NewSegment(0, 1, 1.0), VFW_E_NOT_CONNECTED);
    ComPtr<IMediaSample> sample;
    EXPECT_EQ(source->OutputPin()->GetDeliveryBuffer(sample.Put(), nullptr, nullptr, 0), VFW_E_NOT_CONNECTED);
    ASSERT_EQ(ConnectDirect(), S_OK);
    // Connected but stopped: the allocator is not committed.
    EXPECT_EQ(source->Push(data.data(), 2), VFW_E_NOT_COMMITTED);
}

TEST_F(GraphTest, StreamsThroughATransformBuiltOnTheBaseClasses)
{
    AddTransform(2.0f);
    ASSERT_EQ(ConnectThroughTransform(), S_OK);
    ASSERT_EQ(graph->Run(), S_OK);
    // 300 frames of two floats. Doubling is exact in binary floating point, so the results can be
    // compared without a tolerance.
    std::vector<float> data = Ramp(2 * 300, -100.0f);
    ASSERT_EQ(source->PushAll(data.data(), 300, 128, 0), S_OK);
    std::vector<float> doubled = data;
    for (float& v : doubled) v *= 2.0f;
    EXPECT_EQ(sink->AllFloats(), doubled);
    auto samples = sink->Samples();
    // 300 frames in pieces of 128 give 128, 128 and 44, so the third starts at frame 256, at time
    // 58049. This holds only if the transform copies times and flags to its own buffers.
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_TRUE(samples[0].discontinuity);
    EXPECT_EQ(samples[2].start, 256 * 10000000LL / 44100);

    ASSERT_EQ(source->NewSegment(0, 100, 1.0), S_OK);
    ASSERT_EQ(source->BeginFlush(), S_OK);
    EXPECT_TRUE(sink->InputPin()->IsFlushing());
    ASSERT_EQ(source->EndFlush(), S_OK);
    ASSERT_EQ(source->EndOfStream(), S_OK);
    EXPECT_EQ(sink->CountOf(SinkEventKind::NewSegment), 1);
    EXPECT_EQ(sink->CountOf(SinkEventKind::BeginFlush), 1);
    EXPECT_EQ(sink->CountOf(SinkEventKind::EndFlush), 1);
    EXPECT_EQ(sink->CountOf(SinkEventKind::EndOfStream), 1);
}

TEST_F(GraphTest, FlushAndStopWhileAnotherThreadStreams)
{
    AddTransform();
    ASSERT_EQ(ConnectThroughTransform(), S_OK);
    ASSERT_EQ(graph->Run(), S_OK);
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    std::thread streamer([&] {
        std::vector<float> data = Ramp(2 * 64);
        // Bounded: the pushes end once the graph stops (buffers are decommitted).
        for (int i = 0; i < 100000 && !stop.load(); ++i) {
            HRESULT hr = source->Push(data.data(), 64);
            // A push dropped by a flush returns S_FALSE: it is not counted, yet it does not end
            // the loop. Only a failure code does.
            if (hr == S_OK) delivered.fetch_add(1);
            if (FAILED(hr)) break;
        }
    });
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(source->BeginFlush(), S_OK);
        ASSERT_EQ(source->EndFlush(), S_OK);
    }
    ASSERT_EQ(graph->Stop(), S_OK);
    stop.store(true);
    // The totals are compared after the join, since a push still under way could have changed one
    // and not yet the other.
    streamer.join();
    EXPECT_EQ(sink->CountOf(SinkEventKind::BeginFlush), 20);
    // Every delivery the sink took is one it recorded; none was lost or doubled.
    EXPECT_EQ(static_cast<size_t>(delivered.load()), sink->SampleCount());
}

TEST_F(GraphTest, TeardownOfAConnectedRunningGraphLeavesNothingAlive)
{
    AddTransform();
    ASSERT_EQ(ConnectThroughTransform(), S_OK);
    ASSERT_EQ(graph->Run(), S_OK);
    std::vector<float> data = Ramp(64);
    ASSERT_EQ(source->Push(data.data(), 32), S_OK);
    // Only the graph's and our references remain; dropping the graph first
    // must break the pin-to-pin cycles.
    graph.Reset();
    // Releasing the graph also stops the filters, though the test still holds references to them.
    EXPECT_EQ(source->IsStopped(), true);
    ComPtr<IPin> peer;
    EXPECT_EQ(transform->Output()->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);
    // The fixture checks that every object is gone once our references go.
}

} // namespace

namespace {

TEST_F(GraphTest, FormatChangeOnASampleIsCheckedByTheInputPin)
{
    ASSERT_EQ(ConnectDirect(), S_OK);
    ASSERT_EQ(graph->Run(), S_OK);
    // Sends 8 bytes with a media type attached, straight through the output pin. The checks are
    // EXPECT because a failing ASSERT returns no value, which a lambda returning an HRESULT does
    // not allow.
    auto deliverWithType = [&](const CMediaType& type) {
        ComPtr<IMediaSample> sample;
        EXPECT_EQ(source->OutputPin()->GetDeliveryBuffer(sample.Put(), nullptr, nullptr, 0), S_OK);
        EXPECT_EQ(sample->SetActualDataLength(8), S_OK);
        EXPECT_EQ(sample->SetMediaType(const_cast<CMediaType*>(&type)), S_OK);
        return source->OutputPin()->Deliver(sample.Get());
    };
    CMediaType mono;
    ASSERT_EQ(MakeFloatAudioType(1, 44100, &mono), S_OK);
    EXPECT_EQ(deliverWithType(mono), S_OK);
    ASSERT_EQ(sink->SampleCount(), 1u);
    EXPECT_TRUE(sink->Samples()[0].typeChanged);

    CMediaType video(&GUID_NULL);
    video.majortype = MakeGuid("{73646976-0000-0010-8000-00AA00389B71}");
    // Refusing a type costs more than one buffer: the graph is told through EC_ERRORABORT, and the
    // pin takes no further data.
    EXPECT_EQ(deliverWithType(video), VFW_E_INVALIDMEDIATYPE);
    EXPECT_EQ(graph->EventsWithCode(EC_ERRORABORT).size(), 1u);
    // The stream is broken until it is flushed.
    std::vector<float> data = Ramp(4);
    // This push has no type attached and still fails, because the error outlasts the sample that
    // caused it. The flush pair clears it.
    EXPECT_EQ(source->Push(data.data(), 2), VFW_E_RUNTIME_ERROR);
    ASSERT_EQ(source->BeginFlush(), S_OK);
    ASSERT_EQ(source->EndFlush(), S_OK);
    EXPECT_EQ(source->Push(data.data(), 2), S_OK);
    // The mono buffer and the push after the flush; the two refused in between left no record.
    EXPECT_EQ(sink->SampleCount(), 2u);
}

TEST(GraphLifetime, LiveObjectCountReturnsToZeroAfterAFullSession)
{
    {
        auto graph = CFilterGraph::Create();
        auto source = CSourceFilter::Create(1, 48000);
        auto transform = CTestTransform::Create(0.5f);
        auto sink = CSinkFilter::Create();
        ASSERT_EQ(graph->AddFilter(source.Get(), u"source"), S_OK);
        ASSERT_EQ(graph->AddFilter(transform.Get(), u"transform"), S_OK);
        ASSERT_EQ(graph->AddFilter(sink.Get(), u"sink"), S_OK);
        ASSERT_EQ(graph->ConnectDirect(source->Output(), transform->Input(), nullptr), S_OK);
        ASSERT_EQ(graph->ConnectDirect(transform->Output(), sink->Input(), nullptr), S_OK);
        // Asking for IMediaSeeking makes the transform create its pass-through, so that object is
        // part of the leak check too.
        ComPtr<IMediaSeeking> seeking;
        ASSERT_EQ(ComPtr<IPin>(transform->Output()).As(IID_IMediaSeeking, seeking), S_OK);
        ASSERT_EQ(graph->Run(), S_OK);
        std::vector<float> data = Ramp(480);
        // The source has one channel here, so 480 floats are 480 frames: four buffers of 100 and
        // one of 80.
        ASSERT_EQ(source->PushAll(data.data(), 480, 100), S_OK);
        ASSERT_EQ(source->BeginFlush(), S_OK);
        ASSERT_EQ(source->EndFlush(), S_OK);
        ASSERT_EQ(source->EndOfStream(), S_OK);
        ASSERT_EQ(graph->Stop(), S_OK);
        // Shows that the counters move while objects live; otherwise the zeros after the scope
        // would prove nothing.
        EXPECT_GT(CBaseObject::ObjectsActive(), 0);
        EXPECT_GT(NdxRuntimeObjectCount(), 0);
    }
    // Compared with zero, not with a starting value, so objects left by an earlier test in the
    // same process fail this as well.
    EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
    EXPECT_EQ(NdxRuntimeObjectCount(), 0);
}

} // namespace
