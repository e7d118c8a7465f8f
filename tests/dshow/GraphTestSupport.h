// A graph fixture with a source, a sink and optionally the test transform,
// and helpers to build float buffers.
#pragma once

#include "host/graph/FilterGraph.h"
#include "host/graph/SinkFilter.h"
#include "host/graph/SourceFilter.h"
#include "tests/dshow/DShowTestSupport.h"
#include "tests/dshow/TestTransform.h"

#include <vector>

// Frames of interleaved ramps: sample i of the buffer holds start + i.
inline std::vector<float> Ramp(size_t samples, float start = 0.0f)
{
    std::vector<float> v(samples);
    // A float holds whole numbers exactly up to 16777216, so exact compares work for ramps below
    // that. Ramp(4, 10) gives 10, 11, 12, 13.
    for (size_t i = 0; i < samples; ++i) v[i] = start + static_cast<float>(i);
    return v;
}

class GraphTest : public LeakCheckedTest {
protected:
    void SetUp() override
    {
        // Must come first: it takes the object counts before the graph and filters are made.
        LeakCheckedTest::SetUp();
        graph = CFilterGraph::Create();
        source = CSourceFilter::Create(2, 44100);
        sink = CSinkFilter::Create();
        // A fatal failure in SetUp makes gtest skip the test body, but TearDown still runs.
        ASSERT_TRUE(graph && source && sink);
        ASSERT_EQ(graph->AddFilter(source.Get(), u"source"), S_OK);
        ASSERT_EQ(graph->AddFilter(sink.Get(), u"sink"), S_OK);
    }
    void ReleaseAll() override
    {
        // Dropped before the counts are compared. A test that made no transform resets an empty
        // pointer.
        transform.Reset();
        source.Reset();
        sink.Reset();
        graph.Reset();
    }
    void AddTransform(float gain = 1.0f)
    {
        // Adds the filter without connecting it, so that tests can look at it unconnected first.
        transform = CTestTransform::Create(gain);
        ASSERT_TRUE(transform);
        ASSERT_EQ(graph->AddFilter(transform.Get(), u"transform"), S_OK);
    }
    HRESULT ConnectDirect() { return graph->ConnectDirect(source->Output(), sink->Input(), nullptr); }
    HRESULT ConnectThroughTransform()
    {
        HRESULT hr = graph->ConnectDirect(source->Output(), transform->Input(), nullptr);
        // Stops at the first link that fails; its code is what the test sees.
        if (FAILED(hr)) return hr;
        return graph->ConnectDirect(transform->Output(), sink->Input(), nullptr);
    }
    // The connection type's format as seen from `pin`.
    WAVEFORMATEX FormatOn(IPin* pin)
    {
        AM_MEDIA_TYPE type{};
        WAVEFORMATEX format{};
        if (SUCCEEDED(pin->ConnectionMediaType(&type))) {
            // Copied out by value, since the pointer leads into the block that FreeMediaType
            // releases next. An unconnected pin gives an all-zero format.
            if (const WAVEFORMATEX* f = WaveFormatOf(type)) format = *f;
            FreeMediaType(type);
        }
        return format;
    }

    ComPtr<CFilterGraph> graph;
    ComPtr<CSourceFilter> source;
    ComPtr<CSinkFilter> sink;
    ComPtr<CTestTransform> transform;
};
