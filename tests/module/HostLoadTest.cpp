// A host's whole road to the plug-in: register the module, find it among the
// installed soft synths, create the filter by class identifier alone through
// COM, stream audio through it in a graph, release it, and see
// CoFreeUnusedLibraries unload the module, but not while the host still
// holds one of its instrument-name lists.
#include "tests/module/ModuleHarness.h"

#include "host/graph/FilterGraph.h"
#include "host/graph/SinkFilter.h"
#include "host/graph/SourceFilter.h"
#include "host/services/SynthCatalog.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/mediaparams/MediaParams.h"
#include "platform/softsynth/SoftSynthInterfaces.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace modtest;

// Drives the built module as a host would, finding it through the registry and creating it through
// COM. The fixture registers it by a short direct load, confirms it is unmapped again, then starts
// COM, so the registration load cannot account for a mapping seen later. Each test then releases
// its interface pointers in a deliberate order and checks IsMapped around CoFreeUnusedLibraries.
// The fixture's private registry has to stay in use for as long as classes are looked up.
constexpr DWORD kPassive = 1;
constexpr float kNormal = 0.0f;

// Gives the first pin in enumeration order with the wanted direction, or an empty pointer when
// enumeration fails or runs out. The pointer is new on each pass, so a rejected pin is released
// before the next is fetched.
ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted)
{
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Put()))) return {};
    for (;;) {
        ComPtr<IPin> pin;
        ULONG fetched = 0;
        if (pins->Next(1, pin.Put(), &fetched) != S_OK || fetched != 1) return {};
        PIN_DIRECTION direction{};
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted) return pin;
    }
}

class HostLoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(IsMapped(ModulePath()));
        {
            // The inner scope ends this direct load before COM starts. Its handle would otherwise
            // hold the file mapped and defeat the unload checks.
            CModuleFile module(ModulePath());
            ASSERT_TRUE(module.Loaded()) << module.Error();
            ASSERT_EQ(S_OK, module.RegisterServer());
        }
        ASSERT_FALSE(IsMapped(ModulePath()));
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    }
    void TearDown() override
    {
        // Runs before CoUninitialize so that the check below sees the effect of this call and not
        // of COM shutting down.
        CoFreeUnusedLibraries();
        EXPECT_FALSE(IsMapped(ModulePath()));
        CoUninitialize();
    }

    // The one installed soft synth, as the host's catalog lists it.
    CLSID InstalledSynth()
    {
        std::vector<SoftSynthInfo> synths;
        EXPECT_EQ(S_OK, ListSoftSynths(synths));
        // ASSERT macros need a function returning void, so the size is tested by hand. Returning
        // here also keeps synths[0] from being read on an empty list.
        if (synths.size() != 1) {
            ADD_FAILURE() << synths.size() << " soft synths listed";
            return GUID_NULL;
        }
        EXPECT_EQ("Pelloquin Nodrix DXi2", synths[0].description);
        EXPECT_EQ(ModulePath(), synths[0].serverPath);
        return synths[0].clsid;
    }

    // Constructed before SetUp and destroyed after TearDown, so registration, lookup and unloading
    // all see the same registry file.
    CTempRegistry registry;
};

TEST_F(HostLoadTest, CreatesTheFilterByClassStreamsThroughItAndUnloadsIt)
{
    const CLSID clsid = InstalledSynth();
    ASSERT_EQ(kFilterClass, clsid);

    std::vector<float> in(2 * 1024);
    // A ramp from 0.25 to about 2.297 (0.25 + 2047 * 0.001), so lost, repeated or reordered
    // samples, or clipping at 1.0, would show in the comparison.
    for (size_t i = 0; i < in.size(); ++i) in[i] = 0.25f + float(i) * 0.001f;
    {
        ComPtr<IBaseFilter> filter;
        ASSERT_EQ(S_OK, CreateSoftSynth(clsid, IID_IBaseFilter, filter.PutVoid()));
        EXPECT_TRUE(IsMapped(ModulePath()));

        // Passive "Normal": with no note held the input passes unchanged.
        ComPtr<IMediaParams> params;
        ASSERT_EQ(S_OK, filter->QueryInterface(IID_IMediaParams, params.PutVoid()));
        ASSERT_EQ(S_OK, params->SetParam(kPassive, kNormal));

        ComPtr<CFilterGraph> graph = CFilterGraph::Create();
        ComPtr<CSourceFilter> source = CSourceFilter::Create(2, 44100);
        ComPtr<CSinkFilter> sink = CSinkFilter::Create();
        ASSERT_TRUE(graph && source && sink);
        ASSERT_EQ(S_OK, graph->AddFilter(source.Get(), u"source"));
        ASSERT_EQ(S_OK, graph->AddFilter(filter.Get(), u"gate"));
        ASSERT_EQ(S_OK, graph->AddFilter(sink.Get(), u"sink"));
        ComPtr<IPin> input = FirstPin(filter.Get(), PINDIR_INPUT);
        ComPtr<IPin> output = FirstPin(filter.Get(), PINDIR_OUTPUT);
        ASSERT_TRUE(input && output);
        ASSERT_EQ(S_OK, graph->ConnectDirect(source->Output(), input.Get(), nullptr));
        ASSERT_EQ(S_OK, graph->ConnectDirect(output.Get(), sink->Input(), nullptr));

        ASSERT_EQ(S_OK, graph->Run(0));
        ASSERT_EQ(S_OK, source->PushAll(in.data(), 1024, 256, 0));
        EXPECT_EQ(S_OK, graph->Stop());
        // Compares length and exact values with no tolerance, so any processing of the samples
        // fails.
        EXPECT_EQ(in, sink->AllFloats());

        // The graph, both pins and the parameter interface can each keep the filter alive, so all
        // are let go before the module is expected to unload.
        graph->Clear();
        input.Reset();
        output.Reset();
        params.Reset();
        filter.Reset();
        EXPECT_TRUE(IsMapped(ModulePath())) << "unloaded only when the host asks";
    }
    CoFreeUnusedLibraries();
    EXPECT_FALSE(IsMapped(ModulePath()));
}

TEST_F(HostLoadTest, AHeldNameListKeepsTheModuleLoaded)
{
    ComPtr<ISoftSynth> synth;
    ASSERT_EQ(S_OK, CreateSoftSynth(InstalledSynth(), IID_ISoftSynth, synth.PutVoid()));
    ComPtr<INameList> list;
    ASSERT_EQ(S_OK, synth->GetControllerNames(list.Put()));
    // From here the name list is the only object of the module that the test still holds.
    synth.Reset();

    CoFreeUnusedLibraries();
    ASSERT_TRUE(IsMapped(ModulePath()));
    // Starts at -1 so that a size of 0 or more proves GetSize wrote its result.
    INT size = -1;
    EXPECT_EQ(S_OK, list->GetSize(&size)) << "the list's code is still there";
    EXPECT_GE(size, 0);
    list.Reset();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(IsMapped(ModulePath()));
}

} // namespace
