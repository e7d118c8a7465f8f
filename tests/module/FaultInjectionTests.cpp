// Running out of memory anywhere on a host's first road through the loaded
// module: the class factory, the filter with its store, tracks, pins and
// name provider, the host's services, both connections in a graph, the
// first MIDI and the first buffer, the name lists and the property page.
// Each allocation is failed in turn until the whole road succeeds. A step
// that fails must say E_OUTOFMEMORY; one that succeeds must leave a working
// object behind; and once everything is released nothing of the module, the
// host's base-class objects or the runtime may be left alive (LeakSanitizer
// in the address-sanitizer build checks the memory itself).
#include "tests/module/ModuleHarness.h"

#include "host/graph/FilterGraph.h"
#include "host/graph/SinkFilter.h"
#include "host/graph/SourceFilter.h"
#include "host/services/Host.h"
#include "host/services/HostEvents.h"
#include "host/services/HostLists.h"
#include "platform/com/ComPtr.h"
#include "platform/com/TaskMem.h"
#include "platform/dshow/BaseObject.h"
#include "platform/framework/PropertyPageInterfaces.h"
#include "platform/mediaparams/MediaParams.h"
#include "platform/runtime/RuntimeObject.h"
#include "platform/softsynth/SoftSynthInterfaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace modtest;

constexpr LONG kFrames = 512;

// The filter's first pin of a direction; a filter without one is E_UNEXPECTED.
HRESULT FirstPin(IBaseFilter* filter, PIN_DIRECTION wanted, ComPtr<IPin>& found)
{
    ComPtr<IEnumPins> pins;
    const HRESULT hr = filter->EnumPins(pins.Put());
    if (FAILED(hr)) return hr;
    for (;;) {
        ComPtr<IPin> pin;
        ULONG fetched = 0;
        if (pins->Next(1, pin.Put(), &fetched) != S_OK || fetched != 1) return E_UNEXPECTED;
        PIN_DIRECTION direction{};
        if (SUCCEEDED(pin->QueryDirection(&direction)) && direction == wanted) {
            found = pin;
            return S_OK;
        }
    }
}

// One walk of the road with the countdown armed. Every object it makes is
// held here, so that whatever step stops the walk, the end of the walk
// releases everything in the host's order.
struct Road {
    // Host side, made before the countdown starts.
    ComPtr<CFilterGraph> graph;
    ComPtr<CSourceFilter> source;
    ComPtr<CSinkFilter> sink;
    ComPtr<CHost> host;
    ComPtr<CHostEventList> events;
    // Module side.
    ComPtr<IClassFactory> factory;
    ComPtr<IBaseFilter> filter;
    ComPtr<ISoftSynth> synth;
    ComPtr<IMediaParams> params;
    ComPtr<IPin> input;
    ComPtr<IPin> output;
    std::vector<ComPtr<INameList>> lists;
    ComPtr<IClassFactory> pageFactory;
    ComPtr<IPropertyPage> page;

    std::string failedStep; // empty when the whole road succeeded
    HRESULT failure = S_OK;

    bool Step(const char* what, HRESULT hr)
    {
        if (SUCCEEDED(hr)) return true;
        failedStep = what;
        failure = hr;
        return false;
    }

    void Walk(CModuleFile& module, const std::vector<float>& in)
    {
        void* ppv = nullptr;
        if (!Step("class factory", module.GetClassObject(kFilterClass, IID_IClassFactory, &ppv))) return;
        factory = ComPtr<IClassFactory>::Attach(static_cast<IClassFactory*>(ppv));
        if (!Step("filter", factory->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid()))) return;
        if (!Step("soft synth", filter->QueryInterface(IID_ISoftSynth, synth.PutVoid()))) return;
        if (!Step("parameters", filter->QueryInterface(IID_IMediaParams, params.PutVoid()))) return;
        // Passive Normal: the first buffer passes unchanged. (The first MIDI is
        // a volume controller, which the gate queues and dispatches but ignores.)
        if (!Step("SetParam", params->SetParam(1, 0.0f))) return;
        host->AddRef(); // Connect takes the reference it is handed
        if (!Step("host connection", synth->Connect(host.Get()))) return;
        if (!Step("add to graph", graph->AddFilter(filter.Get(), u"gate"))) return;
        if (!Step("input pin", FirstPin(filter.Get(), PINDIR_INPUT, input))) return;
        if (!Step("output pin", FirstPin(filter.Get(), PINDIR_OUTPUT, output))) return;
        if (!Step("input connection", graph->ConnectDirect(source->Output(), input.Get(), nullptr))) return;
        if (!Step("output connection", graph->ConnectDirect(output.Get(), sink->Input(), nullptr))) return;
        if (!Step("run", graph->Run(0))) return;
        if (!Step("first MIDI", synth->QueueEvents(0, 0, 0, events.Get()))) return;
        PushOptions o;
        o.hasStart = true;
        o.discontinuity = true;
        if (!Step("first buffer", source->Push(in.data(), kFrames, o))) return;
        if (!Step("stop", graph->Stop())) return;

        lists.resize(5);
        if (!Step("patch names", synth->GetPatchNames(0, lists[0].Put()))) return;
        if (!Step("note names", synth->GetNoteNames(0, 0, lists[1].Put()))) return;
        if (!Step("controller names", synth->GetControllerNames(lists[2].Put()))) return;
        if (!Step("RPN names", synth->GetRpnNames(lists[3].Put()))) return;
        if (!Step("NRPN names", synth->GetNrpnNames(lists[4].Put()))) return;

        if (!Step("page factory", module.GetClassObject(kPageClass, IID_IClassFactory, &ppv))) return;
        pageFactory = ComPtr<IClassFactory>::Attach(static_cast<IClassFactory*>(ppv));
        if (!Step("page", pageFactory->CreateInstance(nullptr, IID_IPropertyPage, page.PutVoid()))) return;
        IUnknown* object = filter.Get();
        if (!Step("page objects", page->SetObjects(1, &object))) return;
        Step("page objects cleared", page->SetObjects(0, nullptr));
    }

    void Release()
    {
        if (synth) synth->Disconnect();
        if (graph) {
            graph->Stop();
            graph->Clear();
        }
        page.Reset();
        pageFactory.Reset();
        lists.clear();
        input.Reset();
        output.Reset();
        params.Reset();
        synth.Reset();
        filter.Reset();
        factory.Reset();
        events.Reset();
        host.Reset();
        sink.Reset();
        source.Reset();
        graph.Reset();
    }
};

class FaultInjectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NdxFailAllocationAfter(-1);
        module = std::make_unique<CModuleFile>(ModulePath());
        ASSERT_TRUE(module->Loaded()) << module->Error();
        objectsBefore = CBaseObject::ObjectsActive();
        runtimeBefore = NdxRuntimeObjectCount();
    }
    void TearDown() override
    {
        NdxFailAllocationAfter(-1);
        module.reset();
    }

    CTempRegistry registry;
    std::unique_ptr<CModuleFile> module;
    LONG objectsBefore = 0;
    LONG runtimeBefore = 0;
};

TEST_F(FaultInjectionTest, EveryAllocationFailureOnTheFirstRoadIsReportedAndLeavesNothingAlive)
{
    std::vector<float> in(2 * kFrames);
    for (size_t i = 0; i < in.size(); ++i) in[i] = 0.5f - float(i) * 0.0005f;

    int failedWalks = 0;
    bool completed = false;
    std::vector<std::string> stepsFailed;
    for (LONG step = 0; step < 20000 && !completed; ++step) {
        SCOPED_TRACE("allocation " + std::to_string(step));
        Road road;
        road.graph = CFilterGraph::Create();
        road.source = CSourceFilter::Create(2, 44100);
        road.sink = CSinkFilter::Create();
        CHost* madeHost = nullptr;
        ASSERT_EQ(S_OK, CHost::Create(CTempoMap::Milliseconds(), 44100, OfferAll, &madeHost));
        road.host = ComPtr<CHost>::Attach(madeHost);
        road.events = ComPtr<CHostEventList>::Attach(CHostEventList::Create({hostevents::ControllerEvent(0, 7, 100)}));
        ASSERT_TRUE(road.graph && road.source && road.sink && road.events);
        ASSERT_EQ(S_OK, road.graph->AddFilter(road.source.Get(), u"source"));
        ASSERT_EQ(S_OK, road.graph->AddFilter(road.sink.Get(), u"sink"));

        const LONG countedBefore = NdxAllocationCount();
        NdxFailAllocationAfter(step);
        road.Walk(*module, in);
        const bool fired = NdxAllocationCount() - countedBefore > step;
        NdxFailAllocationAfter(-1);

        if (road.failedStep.empty()) {
            // Every step answered success, so every object must work, also
            // when a failure was met and dealt with on the way.
            EXPECT_EQ(1u, road.sink->SampleCount()) << "the first buffer did not arrive";
            EXPECT_EQ(in, road.sink->AllFloats()) << "the first buffer arrived changed";
            for (ComPtr<INameList>& list : road.lists) {
                INT size = 0;
                ASSERT_TRUE(list);
                EXPECT_EQ(S_OK, list->GetSize(&size));
                EXPECT_GT(size, 0);
            }
            completed = !fired;
        } else {
            ++failedWalks;
            stepsFailed.push_back(road.failedStep);
            EXPECT_EQ(E_OUTOFMEMORY, road.failure) << "at " << road.failedStep;
        }
        road.Release();
        EXPECT_EQ(S_OK, module->CanUnloadNow()) << "the module keeps objects alive after " << road.failedStep;
        EXPECT_EQ(objectsBefore, CBaseObject::ObjectsActive()) << "host base-class objects left alive";
        EXPECT_EQ(runtimeBefore, NdxRuntimeObjectCount()) << "runtime objects left alive";
        if (HasFailure()) break;
    }
    EXPECT_TRUE(completed) << "the road never ran through without a failure";
    // The walk reached every stage of the road.
    for (const char* stage : {"class factory", "filter", "input connection", "output connection", "first buffer",
                              "patch names", "NRPN names", "page"}) {
        EXPECT_NE(std::find(stepsFailed.begin(), stepsFailed.end(), stage), stepsFailed.end())
            << "no allocation failure was met at " << stage;
    }
    EXPECT_GT(failedWalks, 20);
}

} // namespace
