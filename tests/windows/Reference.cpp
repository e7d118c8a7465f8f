// The Linux side of the comparison: renders the shared piece through the
// gate filter in our own graph and writes the output, which the Windows
// test program under Wine must reproduce bit for bit.
//
//   wine_reference OUT.f32
//   wine_reference --input OUT.wav SECONDS   the input WAV file both builds
//                                            of nodrix render (float, stereo)
#include "engine/GateFilter.h"
#include "host/files/AudioFile.h"
#include "host/graph/FilterGraph.h"
#include "tests/windows/Scenario.h"

#include <cstdio>
#include <cstdlib>
#include <string>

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

// The piece's signal, repeated to `seconds`, as a float WAV file.
int WriteInput(const char* path, const char* secondsText)
{
    const long seconds = std::strtol(secondsText, nullptr, 10);
    if (seconds <= 0 || seconds > 600) {
        std::fprintf(stderr, "wine_reference: SECONDS must be 1 to 600\n");
        return 2;
    }
    const std::vector<float> piece = scenario::Input();
    AudioBuffer audio;
    audio.channels = 2;
    audio.sampleRate = scenario::kRate;
    audio.samples.resize(size_t(seconds) * scenario::kRate * 2);
    for (size_t i = 0; i < audio.samples.size(); ++i) audio.samples[i] = piece[i % piece.size()];
    FileError error;
    if (FAILED(WriteAudioFile(path, audio, AudioSampleFormat::Float32, &error))) {
        std::fprintf(stderr, "wine_reference: %s\n", error.message.c_str());
        return 1;
    }
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--input") return WriteInput(argv[2], argv[3]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: wine_reference OUT.f32 | --input OUT.wav SECONDS\n");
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
