// Everything one render plays through: the host services connected to the
// instrument (time converters over the MIDI file's tempo map), and the graph
// source -> plug-in -> one sink per output pin, paused and run with the
// instrument's time base restarted at host time 0. Whatever was set up is
// taken apart again on every way out: the graph stopped, the instrument
// disconnected, the graph cleared.
#pragma once

#include "host/graph/FilterGraph.h"
#include "host/graph/SourceFilter.h"
#include "host/player/Player.h"
#include "host/services/Host.h"

#include <string>
#include <vector>

class CRenderGraph {
public:
    CRenderGraph() = default;
    ~CRenderGraph();
    CRenderGraph(const CRenderGraph&) = delete;
    CRenderGraph& operator=(const CRenderGraph&) = delete;

    // Connects the host services, builds the graph with one sink per
    // consumer and starts it. A failure comes with a sentence in *error.
    HRESULT Build(CPlugin& plugin, const CTempoMap& tempoMap, const RenderSettings& settings, WORD channels, DWORD rate,
                  const std::vector<AudioConsumer>& outputs, std::string* error);

    CSourceFilter& Source() { return *source.Get(); }
    // The first sink that failed gives its failure and sentence; S_OK when none did.
    HRESULT SinkFailure(std::string* error) const;
    // Sends end of stream and checks that every sink received it after
    // exactly `frames` frames.
    HRESULT Finish(LONGLONG frames, std::string* error);

private:
    HRESULT ConnectHost(const CTempoMap& tempoMap, DWORD rate, std::string* error);
    HRESULT AddPlugin(CPlugin& plugin, WORD channels, DWORD rate, LONG bufferFrames, int outputs, std::string* error);
    HRESULT ConnectPins(CPlugin& plugin, WORD channels, DWORD rate, const std::vector<AudioConsumer>& outputs,
                        std::string* error);
    HRESULT Start(std::string* error);

    ComPtr<CHost> host;
    ComPtr<CFilterGraph> graph;
    ComPtr<CSourceFilter> source;
    std::vector<ComPtr<CPlayerSink>> sinks;
    ISoftSynth* synth = nullptr;
    bool connected = false;
};
