// Stream control through the graph: end of stream (also the filter's own,
// with its input unconnected), flushes and new segments passed downstream,
// reconnection of outputs after an input type change, the state changes,
// and a host calling the input pin when it should not.
#include "tests/e2e/GraphFixture.h"

using namespace e2e;

namespace {

constexpr LONG kBuffer = 512;

void DisconnectBoth(CFilterGraph& graph, IPin* a)
{
    ComPtr<IPin> b;
    ASSERT_EQ(S_OK, a->ConnectedTo(b.Put()));
    ASSERT_EQ(S_OK, graph.Disconnect(a));
    ASSERT_EQ(S_OK, graph.Disconnect(b.Get()));
}

} // namespace

TEST_F(GraphTest, EndOfStreamReachesEverySinkOnce)
{
    CSinkFilter& a = AddSink();
    CSinkFilter& b = AddSink();
    ASSERT_EQ(S_OK, gate->AddOutputPin(nullptr, nullptr));
    ConnectAll();
    ASSERT_EQ(S_OK, graph->Run());
    const std::vector<float> in = Ramp(kBuffer);
    ASSERT_EQ(S_OK, source->Push(in.data(), kBuffer));
    ASSERT_EQ(S_OK, source->EndOfStream());
    for (CSinkFilter* sink : {&a, &b}) {
        EXPECT_EQ(1, sink->CountOf(SinkEventKind::EndOfStream));
        EXPECT_EQ(1u, sink->SampleCount());
    }
    EXPECT_EQ(2u, graph->EventsWithCode(EC_COMPLETE).size());
}

TEST_F(GraphTest, WithoutAnInputPauseAndRunEndTheStreamThemselves)
{
    CSinkFilter& sink = AddSink();
    ConnectAll();
    DisconnectBoth(*graph.Get(), source->Output());

    ASSERT_EQ(S_OK, filter->Pause()); // from Stopped: once
    EXPECT_EQ(1, sink.CountOf(SinkEventKind::EndOfStream));
    ASSERT_EQ(S_OK, filter->Stop());

    ASSERT_EQ(S_OK, graph->Run()); // from Stopped: inside the Pause, then again
    EXPECT_EQ(3, sink.CountOf(SinkEventKind::EndOfStream));
    EXPECT_EQ(0u, sink.SampleCount());
    ASSERT_EQ(S_OK, graph->Pause()); // from Running: once more
    EXPECT_EQ(4, sink.CountOf(SinkEventKind::EndOfStream));
    EXPECT_EQ(S_OK, filter->Pause()); // already paused: nothing
    EXPECT_EQ(4, sink.CountOf(SinkEventKind::EndOfStream));
}

TEST_F(GraphTest, PausingRestartsTheParameterTimeline)
{
    AddSink();
    ConnectAll();
    ASSERT_EQ(S_OK, graph->Run());
    const std::vector<float> in = Ramp(kBuffer);
    ASSERT_EQ(S_OK, source->Push(in.data(), kBuffer));
    EXPECT_EQ(kBuffer, gate->StreamPosition());
    ASSERT_EQ(S_OK, filter->Pause());
    EXPECT_EQ(0, gate->StreamPosition());
    ASSERT_EQ(S_OK, filter->Run(0));
    ASSERT_EQ(S_OK, source->Push(in.data(), kBuffer));
    EXPECT_EQ(S_OK, filter->Pause());
    EXPECT_EQ(0, gate->StreamPosition());
    ASSERT_EQ(S_OK, source->Push(in.data(), kBuffer)); // paused: buffers still flow
    EXPECT_EQ(S_OK, filter->Pause());
    EXPECT_EQ(kBuffer, gate->StreamPosition()); // paused already: kept
}

TEST_F(GraphTest, FlushAndNewSegmentPassDownstreamInOrder)
{
    CSinkFilter& a = AddSink();
    CSinkFilter& b = AddSink();
    ASSERT_EQ(S_OK, gate->AddOutputPin(nullptr, nullptr));
    ConnectAll();
    ASSERT_EQ(S_OK, graph->Run());
    const std::vector<float> in = Ramp(kBuffer);

    ASSERT_EQ(S_OK, source->BeginFlush());
    EXPECT_EQ(S_FALSE, source->Push(in.data(), kBuffer)); // dropped while flushing
    ASSERT_EQ(S_OK, source->EndFlush());
    ASSERT_EQ(S_OK, source->NewSegment(100, 2000, 1.5));
    ASSERT_EQ(S_OK, source->Push(in.data(), kBuffer));

    for (CSinkFilter* sink : {&a, &b}) {
        const std::vector<SinkEvent> events = sink->Events();
        ASSERT_EQ(4u, events.size());
        EXPECT_EQ(SinkEventKind::BeginFlush, events[0].kind);
        EXPECT_EQ(SinkEventKind::EndFlush, events[1].kind);
        EXPECT_EQ(SinkEventKind::NewSegment, events[2].kind);
        EXPECT_EQ(100, events[2].start);
        EXPECT_EQ(2000, events[2].stop);
        EXPECT_EQ(1.5, events[2].rate);
        EXPECT_EQ(SinkEventKind::Sample, events[3].kind);
    }
    // The input keeps the segment too.
    EXPECT_EQ(100, gate->InputPin()->CurrentStartTime());
}

TEST_F(GraphTest, InputAtANewRateIsRefusedWhileAnOutputIsConnected)
{
    AddSink();
    ConnectAll();
    DisconnectBoth(*graph.Get(), source->Output());
    ASSERT_EQ(S_OK, source->SetFormat(2, 48000));
    EXPECT_TRUE(FAILED(graph->ConnectDirect(source->Output(), Input(), nullptr)));
    EXPECT_FALSE(gate->InputPin()->IsConnected());
    // At the old rate it pairs again.
    ASSERT_EQ(S_OK, source->SetFormat(2, kRate));
    EXPECT_EQ(S_OK, graph->ConnectDirect(source->Output(), Input(), nullptr));
}

// The input's type changed under connected outputs (set directly, since its
// own check would refuse it): completing the connection asks the graph to
// reconnect every output that no longer pairs, and only those.
TEST_F(GraphTest, CompletingAnInputConnectionReconnectsOutputsThatNoLongerPair)
{
    AddSink();
    AddSink();
    ASSERT_EQ(S_OK, gate->AddOutputPin(nullptr, nullptr));
    ASSERT_EQ(S_OK, gate->AddOutputPin(nullptr, nullptr)); // a third, left unconnected
    ConnectAll();
    graph->SetReconnectMode(CFilterGraph::ReconnectMode::RecordOnly);

    EXPECT_EQ(S_OK, gate->InputPin()->CompleteConnect(source->Output()));
    EXPECT_TRUE(graph->ReconnectRequests().empty()); // everything still pairs

    CMediaType faster;
    ASSERT_EQ(S_OK, MakeFloatAudioType(2, 48000, &faster));
    ASSERT_EQ(S_OK, gate->InputPin()->SetMediaType(&faster));
    EXPECT_EQ(S_OK, gate->InputPin()->CompleteConnect(source->Output()));
    const std::vector<CFilterGraph::ReconnectRequest> asked = graph->ReconnectRequests();
    ASSERT_EQ(2u, asked.size());
    EXPECT_EQ(Output(1), asked[0].pin);
    EXPECT_EQ(Output(2), asked[1].pin);
    EXPECT_EQ(u"Output 1", asked[0].name);

    // Outside a graph there is no one to ask.
    ASSERT_EQ(S_OK, filter->JoinFilterGraph(nullptr, nullptr));
    EXPECT_EQ(VFW_E_NOT_IN_GRAPH, gate->InputPin()->CompleteConnect(source->Output()));
    ASSERT_EQ(S_OK, filter->JoinFilterGraph(graph.Get(), u"gate"));
    CMediaType usual;
    ASSERT_EQ(S_OK, MakeFloatAudioType(2, kRate, &usual));
    ASSERT_EQ(S_OK, gate->InputPin()->SetMediaType(&usual));
}

// The upstream pin still offers only the old rate, so the graph's real
// reconnect finds no type: the first failure ends the walk and comes back.
TEST_F(GraphTest, AFailedReconnectStopsTheWalk)
{
    AddSink();
    AddSink();
    ASSERT_EQ(S_OK, gate->AddOutputPin(nullptr, nullptr));
    ConnectAll();
    CMediaType faster;
    ASSERT_EQ(S_OK, MakeFloatAudioType(2, 48000, &faster));
    ASSERT_EQ(S_OK, gate->InputPin()->SetMediaType(&faster));
    const HRESULT hr = gate->InputPin()->CompleteConnect(source->Output());
    EXPECT_TRUE(FAILED(hr));
    const std::vector<CFilterGraph::ReconnectRequest> asked = graph->ReconnectRequests();
    ASSERT_EQ(1u, asked.size());
    EXPECT_EQ(hr, asked[0].result);
}

TEST_F(GraphTest, HostMisuseOfTheInputPin)
{
    AddSink();
    ComPtr<IMemInputPin> input;
    ASSERT_EQ(S_OK, Input()->QueryInterface(IID_IMemInputPin, input.PutVoid()));
    EXPECT_EQ(E_POINTER, input->Receive(nullptr));

    ComPtr<IMemAllocator> allocator;
    ASSERT_EQ(S_OK, input->GetAllocator(allocator.Put()));
    ALLOCATOR_PROPERTIES props{1, 4096, 1, 0};
    ALLOCATOR_PROPERTIES actual{};
    ASSERT_EQ(S_OK, allocator->SetProperties(&props, &actual));
    ASSERT_EQ(S_OK, allocator->Commit());
    ComPtr<IMediaSample> sample;
    ASSERT_EQ(S_OK, allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0));
    EXPECT_EQ(VFW_E_NOT_CONNECTED, input->Receive(sample.Get()));
    sample.Reset();
    allocator->Decommit();
    allocator.Reset();

    ConnectAll();
    ASSERT_EQ(S_OK, input->GetAllocator(allocator.Put()));
    ASSERT_EQ(S_OK, allocator->Commit());
    ASSERT_EQ(S_OK, allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0));
    EXPECT_EQ(VFW_E_WRONG_STATE, input->Receive(sample.Get())); // stopped
    ASSERT_EQ(S_OK, graph->Run());
    sample->SetActualDataLength(sample->GetSize());
    EXPECT_EQ(S_OK, input->Receive(sample.Get()));
    sample.Reset();
}
