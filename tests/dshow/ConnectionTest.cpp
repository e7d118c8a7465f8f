// Pin connection: negotiation order, refusals, allocator sizing, disconnect
// and reconnect, driven through the host's graph.
#include "tests/dshow/GraphTestSupport.h"

namespace {

// Builds a complete float type for comparisons and offers. A failure is recorded with EXPECT_EQ
// because ASSERT_EQ does not compile in a function that returns a value.
CMediaType FloatType(WORD channels, DWORD rate)
{
    CMediaType type;
    EXPECT_EQ(MakeFloatAudioType(channels, rate, &type), S_OK);
    return type;
}

TEST_F(GraphTest, DirectConnectionAgreesOnTheSourceType)
{
    ASSERT_EQ(ConnectDirect(), S_OK);
    ComPtr<IPin> peer;
    ASSERT_EQ(source->Output()->ConnectedTo(peer.Put()), S_OK);
    EXPECT_EQ(peer.Get(), sink->Input());
    ASSERT_EQ(sink->Input()->ConnectedTo(peer.Put()), S_OK);
    EXPECT_EQ(peer.Get(), source->Output());
    // The agreed format must be readable from either end, so both pins go through the same checks.
    for (IPin* pin : {source->Output(), sink->Input()}) {
        WAVEFORMATEX format = FormatOn(pin);
        EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
        EXPECT_EQ(format.nChannels, 2);
        EXPECT_EQ(format.nSamplesPerSec, 44100u);
    }
    CMediaType agreed = FloatType(2, 44100);
    EXPECT_TRUE(sink->InputPin()->CurrentMediaType() == agreed);
    EXPECT_EQ(source->Output()->QueryAccept(&agreed), S_OK);
    CMediaType other = FloatType(1, 44100);
    // The refusal is S_FALSE, which is a success code, so SUCCEEDED would take it for an
    // acceptance.
    EXPECT_EQ(source->Output()->QueryAccept(&other), S_FALSE);
    // A second attempt is turned down while the first connection stands.
    EXPECT_EQ(ConnectDirect(), VFW_E_ALREADY_CONNECTED);
}

TEST_F(GraphTest, ConnectionRefusals)
{
    // A given type the source does not offer.
    CMediaType mono = FloatType(1, 22050);
    // A complete type was given and refused, hence this code; running out of candidates when none
    // was given yields VFW_E_NO_ACCEPTABLE_TYPES below.
    EXPECT_EQ(graph->ConnectDirect(source->Output(), sink->Input(), &mono), VFW_E_TYPE_NOT_ACCEPTED);
    // A sink that takes nothing.
    sink->RefuseTypes(true);
    EXPECT_EQ(ConnectDirect(), VFW_E_NO_ACCEPTABLE_TYPES);
    sink->RefuseTypes(false);
    // Two pins of the same direction.
    auto other = CSinkFilter::Create();
    ASSERT_EQ(graph->AddFilter(other.Get(), u"other"), S_OK);
    // Both pins are inputs. The call goes to the pin itself, so it is the pin that checks the
    // direction.
    EXPECT_EQ(other->Input()->Connect(sink->Input(), nullptr), VFW_E_INVALID_DIRECTION);
    // A pin outside the graph.
    auto outsider = CSinkFilter::Create();
    EXPECT_EQ(graph->ConnectDirect(source->Output(), outsider->Input(), nullptr), VFW_E_NOT_IN_GRAPH);
    EXPECT_EQ(graph->ConnectDirect(nullptr, sink->Input(), nullptr), E_POINTER);
    // Nothing is left half connected.
    for (IPin* pin : {source->Output(), sink->Input(), other->Input(), outsider->Input()}) {
        ComPtr<IPin> peer;
        EXPECT_EQ(pin->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);
        EXPECT_FALSE(peer);
    }
    AM_MEDIA_TYPE type{};
    // The type is zeroed first and must still have no format block after the failure, which leaves
    // the caller nothing to free.
    EXPECT_EQ(sink->Input()->ConnectionMediaType(&type), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(type.pbFormat, nullptr);
    // The same two pins connect at once, so none of the refusals left anything behind that blocks
    // them.
    EXPECT_EQ(ConnectDirect(), S_OK);
}

TEST_F(GraphTest, ReceiverTypesAreTriedFirstAndPartialTypesFilter)
{
    // The source lists 48000 Hz first, while the sink offers only the 44100 Hz entry. Getting
    // 44100 shows that the receiver's list was tried before the source's.
    CMediaType offered[] = {FloatType(1, 48000), FloatType(2, 44100), FloatType(2, 96000)};
    ASSERT_EQ(source->SetOfferedTypes(offered, 3), S_OK);
    ASSERT_EQ(sink->SetOfferedTypes(&offered[1], 1), S_OK);
    ASSERT_EQ(ConnectDirect(), S_OK);
    EXPECT_EQ(FormatOn(sink->Input()).nSamplesPerSec, 44100u);
    // Each end is disconnected by its own call, since disconnecting one pin does not disconnect
    // its peer.
    EXPECT_EQ(graph->Disconnect(source->Output()), S_OK);
    EXPECT_EQ(graph->Disconnect(sink->Input()), S_OK);

    // The sink only takes 96 kHz: the source's own list gets there.
    ASSERT_EQ(sink->SetOfferedTypes(nullptr, 0), S_OK);
    // With no types offered by the sink, this check decides: it turns down the source's 48000 and
    // 44100 Hz entries and takes the third.
    sink->SetTypeCheck([](const CMediaType& t) {
        const WAVEFORMATEX* f = WaveFormatOf(t);
        // A type without a wave format gives a null pointer, so that is tested before the rate is
        // read.
        return f != nullptr && f->nSamplesPerSec == 96000 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    });
    // Only the major type is set. All three offered types pass this filter, and the choice is left
    // to the sink's check.
    CMediaType audioOnly(&MEDIATYPE_Audio);
    ASSERT_EQ(graph->ConnectDirect(source->Output(), sink->Input(), &audioOnly), S_OK);
    EXPECT_EQ(FormatOn(source->Output()).nSamplesPerSec, 96000u);
}

TEST_F(GraphTest, DisconnectNeedsAStoppedFilter)
{
    ASSERT_EQ(ConnectDirect(), S_OK);
    // Pausing is enough: a pin can be disconnected only when its filter is stopped.
    ASSERT_EQ(graph->Pause(), S_OK);
    EXPECT_EQ(sink->Input()->Disconnect(), VFW_E_NOT_STOPPED);
    EXPECT_EQ(source->Output()->Connect(sink->Input(), nullptr), VFW_E_ALREADY_CONNECTED);
    ASSERT_EQ(graph->Stop(), S_OK);
    EXPECT_EQ(sink->Input()->Disconnect(), S_OK);
    // The pin has no connection any more, which is answered with S_FALSE and not with an error.
    EXPECT_EQ(sink->Input()->Disconnect(), S_FALSE);
    // The source's end was still connected until now, so this call returns S_OK and not S_FALSE.
    EXPECT_EQ(source->Output()->Disconnect(), S_OK);
}

TEST_F(GraphTest, AllocatorIsSizedFromBothSides)
{
    // The source needs 2 buffers of 512 frames, and at 8 bytes per stereo float frame that is 4096
    // bytes each. The sink asks for 5 buffers of 100000 bytes, and its larger numbers win.
    source->SetBufferFrames(512, 2);
    ALLOCATOR_PROPERTIES wanted{5, 100000, 16, 0};
    sink->SetAllocatorRequirements(wanted, false);
    ASSERT_EQ(ConnectDirect(), S_OK);
    IMemAllocator* agreed = source->OutputPin()->PeekAllocator();
    ASSERT_NE(agreed, nullptr);
    // Samples pass from one pin to the other in these buffers, so both ends must hold the very
    // same allocator and not just equal sizes.
    EXPECT_EQ(agreed, sink->InputPin()->PeekAllocator());
    ALLOCATOR_PROPERTIES props{};
    ASSERT_EQ(agreed->GetProperties(&props), S_OK);
    EXPECT_EQ(props.cBuffers, 5);
    EXPECT_EQ(props.cbBuffer, 100000);
    EXPECT_EQ(props.cbAlign, 16);

    ASSERT_EQ(graph->Disconnect(source->Output()), S_OK);
    ASSERT_EQ(graph->Disconnect(sink->Input()), S_OK);
    // Disconnecting lets go of the allocator, so the next connection negotiates its sizes afresh.
    EXPECT_EQ(source->OutputPin()->PeekAllocator(), nullptr);
    // Now the sink asks for less than the source needs, 1 buffer of 64 bytes, and the source's 2
    // buffers of 4096 bytes are used.
    sink->SetAllocatorRequirements(ALLOCATOR_PROPERTIES{1, 64, 1, 0}, false);
    ASSERT_EQ(ConnectDirect(), S_OK);
    ASSERT_EQ(source->OutputPin()->PeekAllocator()->GetProperties(&props), S_OK);
    EXPECT_EQ(props.cbBuffer, 512 * 8);
    EXPECT_EQ(props.cBuffers, 2);
}

TEST_F(GraphTest, SmallBuffersDownstreamRefuseLargePushes)
{
    // With true as the second argument the sink's 256 bytes stand, even though the source would
    // ask for more; with false, the larger request won in the test above.
    sink->SetAllocatorRequirements(ALLOCATOR_PROPERTIES{2, 256, 1, 0}, true);
    ASSERT_EQ(ConnectDirect(), S_OK);
    ASSERT_EQ(graph->Run(), S_OK);
    std::vector<float> data = Ramp(2 * 1024);
    // 1024 frames of 8 bytes are 8192 bytes and do not fit into 256. The 32 frames pushed next are
    // exactly 256 bytes and just fit.
    EXPECT_EQ(source->Push(data.data(), 1024), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(source->Push(data.data(), 32), S_OK);
    // Only the second push arrived; the refused one delivered no part of its data.
    EXPECT_EQ(sink->SampleCount(), 1u);
}

TEST_F(GraphTest, TransformOutputWaitsForItsInput)
{
    AddTransform();
    // The transform's input has no connection yet, so its output cannot connect either. The
    // refusal does no harm, as the full chain connects right after it.
    EXPECT_EQ(graph->ConnectDirect(transform->Output(), sink->Input(), nullptr), VFW_E_NOT_CONNECTED);
    ASSERT_EQ(ConnectThroughTransform(), S_OK);
    EXPECT_EQ(FormatOn(sink->Input()).nChannels, 2);
}

TEST_F(GraphTest, ReconnectFollowsANewUpstreamFormat)
{
    AddTransform();
    ASSERT_EQ(ConnectThroughTransform(), S_OK);
    // Only the upstream half is taken apart. The transform's output stays connected to the sink
    // with the old stereo 44100 Hz format, and that is what creates the mismatch.
    ASSERT_EQ(graph->Disconnect(source->Output()), S_OK);
    ASSERT_EQ(graph->Disconnect(transform->Input()), S_OK);
    ASSERT_EQ(source->SetFormat(1, 48000), S_OK);

    // The transform's input now differs from its output, which it has the
    // graph reconnect from within the connection; the graph does so once
    // the connection in progress is complete.
    ASSERT_EQ(graph->ConnectDirect(source->Output(), transform->Input(), nullptr), S_OK);
    auto requests = graph->ReconnectRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].pin, transform->Output());
    EXPECT_EQ(requests[0].name, u"Out");
    // The request came while the source was still connecting to the transform, so it was put off
    // and not carried out on the spot.
    EXPECT_TRUE(requests[0].deferred);
    EXPECT_EQ(requests[0].result, S_OK);
    // The test never touched the sink's pin again, so a mono 48000 Hz format here proves that the
    // reconnection was carried out.
    WAVEFORMATEX format = FormatOn(sink->Input());
    EXPECT_EQ(format.nSamplesPerSec, 48000u);
    EXPECT_EQ(format.nChannels, 1);
    // By then the upstream allocator was settled, and the output followed it.
    ALLOCATOR_PROPERTIES upstream{}, downstream{};
    ASSERT_EQ(source->OutputPin()->PeekAllocator()->GetProperties(&upstream), S_OK);
    ASSERT_EQ(transform->OutputPin().PeekAllocator()->GetProperties(&downstream), S_OK);
    // A mono float frame takes 4 bytes, so 4096 frames need 16384 bytes. The stereo connection
    // before would have needed twice that.
    EXPECT_EQ(upstream.cbBuffer, 4096 * 4);
    EXPECT_EQ(downstream.cbBuffer, upstream.cbBuffer);

    // Data has to pass unchanged through the reconnected chain. In mono, 64 frames are the same as
    // 64 floats.
    ASSERT_EQ(graph->Run(), S_OK);
    std::vector<float> data = Ramp(64);
    EXPECT_EQ(source->Push(data.data(), 64), S_OK);
    EXPECT_EQ(sink->AllFloats(), data);
}

TEST_F(GraphTest, ReconnectCanOnlyBeRecordedOrGivenAType)
{
    ASSERT_EQ(ConnectDirect(), S_OK);
    // In this mode a request is noted and answered with S_OK, but the connection is left as it is.
    graph->SetReconnectMode(CFilterGraph::ReconnectMode::RecordOnly);
    EXPECT_EQ(graph->Reconnect(sink->Input()), S_OK);
    ASSERT_EQ(graph->ReconnectRequests().size(), 1u);
    EXPECT_EQ(graph->ReconnectRequests()[0].pin, sink->Input());
    // No connection was in progress when the request came, so there was nothing to wait for.
    EXPECT_FALSE(graph->ReconnectRequests()[0].deferred);
    EXPECT_EQ(FormatOn(sink->Input()).nChannels, 2);

    graph->SetReconnectMode(CFilterGraph::ReconnectMode::Perform);
    // The stereo type stands first so that the plain connection does not already use the 8000 Hz
    // type that is requested afterwards.
    CMediaType offered[] = {FloatType(2, 44100), FloatType(1, 8000)};
    ASSERT_EQ(graph->Disconnect(source->Output()), S_OK);
    ASSERT_EQ(graph->Disconnect(sink->Input()), S_OK);
    ASSERT_EQ(source->SetOfferedTypes(offered, 2), S_OK);
    ASSERT_EQ(ConnectDirect(), S_OK);
    // From the input side, with a type.
    EXPECT_EQ(graph->ReconnectWithType(sink->Input(), &offered[1]), S_OK);
    // The request named the sink's pin, yet the source's end has changed too, so both pins were
    // connected anew.
    EXPECT_EQ(FormatOn(source->Output()).nSamplesPerSec, 8000u);
    // A given type that fits no one is not replaced by another: the pins stay apart.
    CMediaType unknown = FloatType(2, 12345);
    EXPECT_EQ(graph->ReconnectWithType(source->Output(), &unknown), VFW_E_TYPE_NOT_ACCEPTED);
    // The refused type above left the pins apart, so there is no connection to renew.
    EXPECT_EQ(graph->Reconnect(source->Output()), VFW_E_NOT_CONNECTED);
    // The list kept the request made in RecordOnly mode and added three: the type that worked, the
    // type that was refused and the call on the unconnected pin. Failed requests are recorded as
    // well.
    EXPECT_EQ(graph->ReconnectRequests().size(), 4u);
    EXPECT_EQ(graph->Reconnect(nullptr), E_POINTER);
}

// The enumerator ends at the end of the list, but a pin that cannot copy its
// type for lack of memory is a failure, not an end.
TEST_F(GraphTest, EnumeratorReportsAPinThatRanOutOfMemory)
{
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(source->Output()->EnumMediaTypes(types.Put()), S_OK);
    AM_MEDIA_TYPE* got = nullptr;
    // A start value other than 0 shows that the failing call really sets the count.
    ULONG fetched = 7;
    NdxFailAllocationAfter(0);
    EXPECT_EQ(types->Next(1, &got, &fetched), E_OUTOFMEMORY);
    NdxFailAllocationAfter(-1);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(types->Next(1, &got, &fetched), S_OK) << "the failed item is offered again";
    EXPECT_EQ(fetched, 1u);
    // Next gives the caller ownership of the type, which has to be freed together with its format
    // block.
    DeleteMediaType(got);
    // The source offers a single type, so the list ends here, and the end is S_FALSE and not an
    // error code.
    EXPECT_EQ(types->Next(1, &got, &fetched), S_FALSE);
}

TEST_F(GraphTest, ConnectionSurvivesRunningOutOfMemoryAtEveryStep)
{
    AddTransform();
    // Both baselines are taken with the filters in the graph but not connected, which is the state
    // every failed attempt must return to.
    const LONG objects = CBaseObject::ObjectsActive();
    const LONG runtime = NdxRuntimeObjectCount();
    bool connected = false;
    // Each round lets one more allocation succeed: step 0 fails the first, step 1 the second, and
    // so on, until an attempt gets through. The limit of 200 keeps the loop finite if none ever
    // does.
    for (LONG step = 0; step < 200 && !connected; ++step) {
        NdxFailAllocationAfter(step);
        HRESULT hr = ConnectThroughTransform();
        // Allocation is restored before anything else runs, so that the clean-up and the checks
        // below do not fail for lack of memory.
        NdxFailAllocationAfter(-1);
        connected = SUCCEEDED(hr);
        if (connected) break;
        // A shortage is reported as such, not as a lack of acceptable types.
        EXPECT_EQ(hr, E_OUTOFMEMORY) << "step " << step;
        // Whatever failed, it failed cleanly and can be undone.
        graph->Disconnect(source->Output());
        // The results are ignored on purpose: depending on the step, some of these pins were never
        // connected.
        graph->Disconnect(transform->Input());
        graph->Disconnect(transform->Output());
        graph->Disconnect(sink->Input());
        EXPECT_EQ(CBaseObject::ObjectsActive(), objects) << "step " << step;
        EXPECT_EQ(NdxRuntimeObjectCount(), runtime) << "step " << step;
    }
    // If all 200 steps failed, the test must stop here, because there would be no chain to push
    // data through.
    ASSERT_TRUE(connected);
    ASSERT_EQ(graph->Run(), S_OK);
    std::vector<float> data = Ramp(16);
    // The 16 floats are 8 stereo frames. Their arrival shows that a chain connected after many
    // failed attempts still carries data correctly.
    EXPECT_EQ(source->Push(data.data(), 8), S_OK);
    EXPECT_EQ(sink->AllFloats(), data);
}

} // namespace
