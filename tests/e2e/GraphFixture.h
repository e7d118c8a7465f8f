// A host's graph around one gate filter: the host's source feeding its
// input, recording sinks on its outputs, and the host's services connected
// through ISoftSynth. The fixture checks at the end that every base-class
// and runtime object is gone, so a leaked reference anywhere fails the test.
#pragma once

#include "engine/GateFilter.h"
#include "host/graph/AudioTypes.h"
#include "host/graph/FilterGraph.h"
#include "host/graph/SinkFilter.h"
#include "host/graph/SourceFilter.h"
#include "host/services/Host.h"
#include "host/services/HostEvents.h"
#include "host/services/HostLists.h"
#include "params/ParamStore.h"
#include "platform/com/ComPtr.h"
#include "platform/com/MemoryStream.h"
#include "platform/com/TaskMem.h"
#include "platform/runtime/AllocatorOptions.h"
#include "platform/runtime/RuntimeObject.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace e2e {

constexpr DWORD kRate = 44100;
constexpr float kStep = std::bit_cast<float>(0x3BA3D70Au);

// Frames 0, 1, 2, ... as recognisable values, `channels` per frame.
inline std::vector<float> Ramp(LONG frames, WORD channels = 2, float offset = 1.0f)
{
    std::vector<float> v(size_t(frames) * channels);
    for (size_t i = 0; i < v.size(); ++i) v[i] = offset + float(i) * 0.001f;
    return v;
}

// What the gate makes of `in` (stereo) while the crossfade rises from
// `fade` towards the Active side: Passive Silence, Active Normal.
inline std::vector<float> RisingGate(const std::vector<float>& in, float fade = 0.0f)
{
    std::vector<float> out(in.size());
    for (size_t i = 0; i < in.size() / 2; ++i) {
        if (fade < 1.0f) fade += kStep;
        if (fade > 1.0f) fade = 1.0f;
        const float g = 1.0f - fade;
        out[2 * i] = g * 0.0f + fade * in[2 * i];
        out[2 * i + 1] = g * 0.0f + fade * in[2 * i + 1];
    }
    return out;
}

class GraphTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NdxFailAllocationAfter(-1);
        objectsBefore = CBaseObject::ObjectsActive();
        runtimeBefore = NdxRuntimeObjectCount();
        graph = CFilterGraph::Create();
        ASSERT_TRUE(graph);
        source = CSourceFilter::Create(2, kRate);
        ASSERT_TRUE(source);
        HRESULT hr = S_OK;
        CUnknown* made = CGateFilter::CreateInstance(nullptr, &hr);
        ASSERT_EQ(S_OK, hr);
        gate = static_cast<CGateFilter*>(made);
        ASSERT_EQ(S_OK, made->GetNonDelegatingUnknown()->QueryInterface(IID_IBaseFilter, filter.PutVoid()));
        ASSERT_EQ(S_OK, filter->QueryInterface(IID_ISoftSynth, synth.PutVoid()));
        ASSERT_EQ(S_OK, filter->QueryInterface(IID_IMediaParams, params.PutVoid()));
        ASSERT_EQ(S_OK, graph->AddFilter(source.Get(), u"source"));
        ASSERT_EQ(S_OK, graph->AddFilter(filter.Get(), u"gate"));
    }

    void TearDown() override
    {
        if (synth) synth->Disconnect();
        if (graph) graph->Clear();
        host.Reset();
        sinks.clear();
        source.Reset();
        synth.Reset();
        params.Reset();
        filter.Reset();
        gate = nullptr;
        graph.Reset();
        NdxFailAllocationAfter(-1);
        EXPECT_EQ(objectsBefore, CBaseObject::ObjectsActive()) << "base-class objects left alive";
        EXPECT_EQ(0, objectsBefore) << "an earlier test left base-class objects alive";
        EXPECT_EQ(runtimeBefore, NdxRuntimeObjectCount()) << "runtime objects left alive";
    }

    IPin* Input() { return gate->GetPin(0); }
    IPin* Output(int n = 1) { return gate->GetPin(n); }

    CSinkFilter& AddSink()
    {
        ComPtr<CSinkFilter> sink = CSinkFilter::Create();
        EXPECT_TRUE(sink);
        std::u16string name = u"sink " + std::u16string(1, char16_t(u'0' + sinks.size()));
        EXPECT_EQ(S_OK, graph->AddFilter(sink.Get(), name.c_str()));
        sinks.push_back(sink);
        return *sinks.back().Get();
    }

    // source -> filter, then output n -> sink n for each sink.
    void ConnectAll(const AM_MEDIA_TYPE* outputType = nullptr)
    {
        ASSERT_EQ(S_OK, graph->ConnectDirect(source->Output(), Input(), nullptr));
        for (size_t i = 0; i < sinks.size(); ++i)
            ASSERT_EQ(S_OK, graph->ConnectDirect(Output(int(i) + 1), sinks[i]->Input(), outputType));
    }

    // The host's services, connected through ISoftSynth. Host time units
    // are milliseconds, so 10 units are 441 samples at 44100 Hz.
    void ConnectHost(DWORD offer = OfferAll)
    {
        CHost* made = nullptr;
        ASSERT_EQ(S_OK, CHost::Create(CTempoMap::Milliseconds(), kRate, offer, &made));
        host = ComPtr<CHost>::Attach(made);
        host->AddRef(); // Connect takes the reference it is handed
        ASSERT_EQ(S_OK, synth->Connect(host.Get()));
    }

    HRESULT QueueEvents(const std::vector<SynthEvent>& events, LONG sourceId = 0)
    {
        ComPtr<CHostEventList> list = ComPtr<CHostEventList>::Attach(CHostEventList::Create(events));
        return synth->QueueEvents(0, 0, sourceId, list.Get());
    }
    HRESULT QueueMessages(const std::vector<ShortMessage>& messages, LONG sourceId = 0)
    {
        ComPtr<CHostMessageList> list = ComPtr<CHostMessageList>::Attach(CHostMessageList::Create(messages));
        return synth->QueueShortMessages(sourceId, list.Get());
    }

    // Makes the samples of the allocator between source and filter offer
    // the silence flag.
    void OfferInputSilenceFlag()
    {
        ComPtr<IMemInputPin> transport;
        ASSERT_EQ(S_OK, Input()->QueryInterface(IID_IMemInputPin, transport.PutVoid()));
        ComPtr<IMemAllocator> allocator;
        ASSERT_EQ(S_OK, transport->GetAllocator(allocator.Put()));
        ComPtr<INdxAllocatorOptions> options;
        ASSERT_EQ(S_OK, allocator->QueryInterface(IID_INdxAllocatorOptions, options.PutVoid()));
        options->SetSilenceFlagOffered(TRUE);
    }

    static std::vector<float> Floats(const ReceivedSample& s)
    {
        std::vector<float> v(s.data.size() / 4);
        if (!v.empty()) std::memcpy(v.data(), s.data.data(), v.size() * 4);
        return v;
    }

    ComPtr<CFilterGraph> graph;
    ComPtr<CSourceFilter> source;
    std::vector<ComPtr<CSinkFilter>> sinks;
    CGateFilter* gate = nullptr;
    ComPtr<IBaseFilter> filter;
    ComPtr<ISoftSynth> synth;
    ComPtr<IMediaParams> params;
    ComPtr<CHost> host;
    LONG objectsBefore = 0;
    LONG runtimeBefore = 0;
};

} // namespace e2e
