// Setting up and taking apart the graph of one render.
#include "host/player/RenderGraph.h"

#include "host/player/Text.h"
#include "host/services/HostLists.h"

namespace {

// Sets up one render in four steps, each run only if the one before it succeeded: host services,
// filters, pins, start. The steps pass their results on through the members, and a step that fails
// leaves what it made there for the destructor to take apart. Build has to come before Finish,
// which ends the stream at the source and then holds each sink's frame count against the caller's.
// Failures come back as an HRESULT with a sentence in *error.
struct PinEntry {
    ComPtr<IPin> pin;
    PIN_DIRECTION direction = PINDIR_INPUT;
};

// The order of enumeration is kept, because ConnectPins pairs output pin i with consumer i. Only a
// failing EnumPins is reported; an error from Next just ends the list, so the caller has to check
// that it got enough pins.
HRESULT PinsOf(IBaseFilter* filter, std::vector<PinEntry>* pins)
{
    ComPtr<IEnumPins> pinEnum;
    HRESULT hr = filter->EnumPins(pinEnum.Put());
    if (FAILED(hr)) return hr;
    for (;;) {
        IPin* pin = nullptr;
        ULONG fetched = 0;
        hr = pinEnum->Next(1, &pin, &fetched);
        if (hr != S_OK || fetched == 0 || pin == nullptr) break;
        PinEntry entry;
        // Next hands out a pin with a reference already counted, so it is attached without adding
        // one. From here the entry owns it, and the continue below releases a pin whose direction
        // cannot be read.
        entry.pin = ComPtr<IPin>::Attach(pin);
        if (FAILED(pin->QueryDirection(&entry.direction))) continue;
        pins->push_back(std::move(entry));
    }
    return S_OK;
}

std::string Format(WORD channels, DWORD rate)
{
    return std::string(channels == 1   ? "mono"
                       : channels == 2 ? "stereo"
                                       : std::to_string(channels) + "-channel") +
           " 32-bit float at " + std::to_string(rate) + " Hz";
}

} // namespace

CRenderGraph::~CRenderGraph()
{
    // Stopping comes first so that the graph is no longer running when the instrument loses the
    // host's services. Each member is tested because Build may have failed before setting it.
    if (graph) graph->Stop();
    if (connected) synth->Disconnect();
    if (graph) graph->Clear();
}

HRESULT CRenderGraph::Build(CPlugin& plugin, const CTempoMap& tempoMap, const RenderSettings& settings, WORD channels,
                            DWORD rate, const std::vector<AudioConsumer>& outputs, std::string* error)
{
    synth = plugin.Synth();
    HRESULT hr = ConnectHost(tempoMap, rate, error);
    if (SUCCEEDED(hr)) hr = AddPlugin(plugin, channels, rate, settings.bufferFrames, settings.outputs, error);
    if (SUCCEEDED(hr)) hr = ConnectPins(plugin, channels, rate, outputs, error);
    if (SUCCEEDED(hr)) hr = Start(error);
    return hr;
}

HRESULT CRenderGraph::ConnectHost(const CTempoMap& tempoMap, DWORD rate, std::string* error)
{
    HRESULT hr = CHost::Create(tempoMap, rate, OfferAll, host.Put());
    if (FAILED(hr)) {
        *error = "out of memory";
        return hr;
    }
    // Connect takes the reference it is handed and gives it back itself.
    host->AddRef();
    hr = synth->Connect(host.Get());
    if (FAILED(hr)) {
        *error = "the instrument refused the host's services (Connect: " + HresultText(hr) + ")";
        return hr;
    }
    // Set only after Connect succeeded, since it tells the destructor that a Disconnect is owed.
    connected = true;
    return S_OK;
}

HRESULT CRenderGraph::AddPlugin(CPlugin& plugin, WORD channels, DWORD rate, LONG bufferFrames, int outputs,
                                std::string* error)
{
    graph = CFilterGraph::Create();
    source = CSourceFilter::Create(channels, rate);
    if (!graph || !source) {
        *error = "out of memory";
        return E_OUTOFMEMORY;
    }
    source->SetBufferFrames(bufferFrames, 2);
    HRESULT hr = graph->AddFilter(source.Get(), u"Source");
    if (SUCCEEDED(hr)) hr = graph->AddFilter(plugin.Filter(), u"Nodrix");
    if (FAILED(hr)) {
        *error = "the filter graph could not take the plug-in (" + HresultText(hr) + ")";
        return hr;
    }
    // This has to come before ConnectPins lists the pins, so that the list includes any pins made
    // here.
    return plugin.EnsureOutputPins(outputs, error);
}

HRESULT CRenderGraph::ConnectPins(CPlugin& plugin, WORD channels, DWORD rate, const std::vector<AudioConsumer>& outputs,
                                  std::string* error)
{
    std::vector<PinEntry> pins;
    HRESULT hr = PinsOf(plugin.Filter(), &pins);
    if (FAILED(hr)) {
        *error = "the plug-in's pins cannot be listed (" + HresultText(hr) + ")";
        return hr;
    }
    // These pointers are borrowed: the entries in pins hold the references until the function
    // returns.
    IPin* inputPin = nullptr;
    std::vector<IPin*> outputPins;
    for (const PinEntry& p : pins) {
        // The first input pin is taken and later ones are ignored. Surplus output pins are
        // accepted too: with three of them and two consumers, the third stays unconnected.
        if (p.direction == PINDIR_INPUT && inputPin == nullptr) inputPin = p.pin.Get();
        if (p.direction == PINDIR_OUTPUT) outputPins.push_back(p.pin.Get());
    }
    if (inputPin == nullptr || outputPins.size() < outputs.size()) {
        *error = "the plug-in does not have an input pin and " + std::to_string(outputs.size()) + " output pin(s)";
        return E_UNEXPECTED;
    }
    hr = graph->ConnectDirect(source->Output(), inputPin, nullptr);
    if (FAILED(hr)) {
        *error = "the plug-in's input refused " + Format(channels, rate) + " (" + HresultText(hr) + ")";
        return hr;
    }
    // Sink i is fed by output pin i and delivers to outputs[i], while names and messages count
    // from 1.
    for (size_t i = 0; i < outputs.size(); ++i) {
        ComPtr<CPlayerSink> sink = CPlayerSink::Create(channels, rate, outputs[i]);
        if (!sink) {
            *error = "out of memory";
            return E_OUTOFMEMORY;
        }
        const std::u16string name = u"Output " + Utf16FromUtf8(std::to_string(i + 1));
        hr = graph->AddFilter(sink.Get(), name.c_str());
        if (SUCCEEDED(hr)) hr = graph->ConnectDirect(outputPins[i], sink->Input(), nullptr);
        if (FAILED(hr)) {
            *error = "output pin " + std::to_string(i + 1) + " of the plug-in could not be connected (" +
                     HresultText(hr) + ")";
            return hr;
        }
        // A sink joins the list only once it is connected, so SinkFailure and Finish look at
        // connected sinks alone.
        sinks.push_back(std::move(sink));
    }
    return S_OK;
}

HRESULT CRenderGraph::Start(std::string* error)
{
    HRESULT hr = graph->Pause();
    if (SUCCEEDED(hr)) hr = graph->Run(0);
    if (FAILED(hr)) {
        *error = "the graph could not start (" + HresultText(hr) + ")";
        return hr;
    }
    // A failure here leaves the graph running; the Stop in the destructor ends it.
    hr = synth->SetStartTime(0);
    if (FAILED(hr)) {
        *error = "the instrument refused the start time (" + HresultText(hr) + ")";
        return hr;
    }
    return S_OK;
}

HRESULT CRenderGraph::SinkFailure(std::string* error) const
{
    for (const ComPtr<CPlayerSink>& sink : sinks) {
        if (FAILED(sink->Failure())) {
            *error = sink->FailureText();
            return sink->Failure();
        }
    }
    return S_OK;
}

HRESULT CRenderGraph::Finish(LONGLONG frames, std::string* error)
{
    HRESULT hr = source->EndOfStream();
    if (FAILED(hr)) {
        *error = "the plug-in failed the end of the stream (" + HresultText(hr) + ")";
        return hr;
    }
    for (size_t i = 0; i < sinks.size(); ++i) {
        const ComPtr<CPlayerSink>& sink = sinks[i];
        // A sink's own failure is looked at before its frame count, because a sink that failed may
        // also have come up short and its sentence says more than the count.
        if (FAILED(sink->Failure())) {
            *error = sink->FailureText();
            return sink->Failure();
        }
        if (!sink->EndOfStreamSeen() || sink->Frames() != frames) {
            *error = "output " + std::to_string(i + 1) + " received " + std::to_string(sink->Frames()) + " of " +
                     std::to_string(frames) + " frames";
            return E_UNEXPECTED;
        }
    }
    return S_OK;
}
