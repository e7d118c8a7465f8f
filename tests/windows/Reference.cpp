// The Linux side of the comparison: renders the shared piece through the
// gate filter in our own graph and writes the output, which the Windows
// test program under Wine must reproduce bit for bit.
//
//   wine_reference OUT.f32
#include "engine/GateFilter.h"
#include "host/graph/FilterGraph.h"
#include "tests/windows/Scenario.h"

#include <cstdio>

namespace {

class COwnGraph final : public scenario::IGraph {
public:
    COwnGraph() : graph(CFilterGraph::Create()) {}
    ~COwnGraph() override
    {
        if (graph) graph->Clear();
    }
    bool Made() const { return bool(graph); }
    HRESULT Add(IBaseFilter* filter, const WCHAR* name) override { return graph->AddFilter(filter, name); }
    HRESULT ConnectDirect(IPin* out, IPin* in) override { return graph->ConnectDirect(out, in, nullptr); }
    HRESULT Run() override
    {
        const HRESULT hr = graph->Pause();
        return FAILED(hr) ? hr : graph->Run(0);
    }
    // The sink has had the end of the stream on the pushing thread already.
    HRESULT WaitForCompletion() override { return S_OK; }
    HRESULT Stop() override { return graph->Stop(); }

private:
    ComPtr<CFilterGraph> graph;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: wine_reference OUT.f32\n");
        return 2;
    }
    COwnGraph graph;
    HRESULT hr = S_OK;
    CUnknown* made = CGateFilter::CreateInstance(nullptr, &hr);
    if (!graph.Made() || made == nullptr || FAILED(hr)) {
        std::fprintf(stderr, "wine_reference: the graph or the filter could not be made\n");
        return 1;
    }
    ComPtr<IBaseFilter> gate;
    made->GetNonDelegatingUnknown()->QueryInterface(IID_IBaseFilter, gate.PutVoid());
    scenario::Result result;
    std::string error;
    hr = scenario::RunScenario(graph, gate.Get(), nullptr, &result, &error);
    if (FAILED(hr)) {
        std::fprintf(stderr, "wine_reference: %s\n", error.c_str());
        return 1;
    }
    if (!scenario::WriteFloats(argv[1], result.output)) {
        std::fprintf(stderr, "wine_reference: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("wine_reference: %zu samples in %ld buffers written to %s\n", result.output.size(),
                static_cast<long>(result.buffers), argv[1]);
    return 0;
}
