// The player's render loop.
#include "host/player/Player.h"

#include "host/graph/FilterGraph.h"
#include "host/graph/SourceFilter.h"
#include "host/player/Text.h"
#include "host/services/Host.h"
#include "host/services/HostLists.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Input is read in chunks this large (a whole number of buffers where it
// can be), so that the file is not asked for every 1024 frames.
constexpr size_t kReadFrames = 65536;

// A window over the input: hands out runs of contiguous frames without
// making buffer boundaries depend on where reads of the file end.
class CInputWindow {
public:
    CInputWindow(IPlayerInput& input, size_t capacityFrames)
        : input(input), channels(input.Channels()), capacity(capacityFrames)
    {
    }

    HRESULT Init(std::string* error)
    {
        try {
            data.resize(capacity * channels);
        } catch (const std::bad_alloc&) {
            *error = "out of memory";
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    // Makes at least `frames` frames available unless the input ends first;
    // *available is what there is.
    HRESULT Need(size_t frames, size_t* available, std::string* error)
    {
        if (end - begin < frames && !atEnd) {
            if (begin > 0) {
                std::memmove(data.data(), data.data() + begin * channels, (end - begin) * channels * sizeof(float));
                end -= begin;
                begin = 0;
            }
            while (end < capacity && !atEnd) {
                size_t got = 0;
                HRESULT hr = input.Read(data.data() + end * channels, capacity - end, &got, error);
                if (FAILED(hr)) return hr;
                if (got == 0) atEnd = true;
                end += got;
                if (end - begin >= frames) break;
            }
        }
        *available = end - begin;
        return S_OK;
    }
    const float* Front() const { return data.data() + begin * channels; }
    void Consume(size_t frames) { begin += frames; }

private:
    IPlayerInput& input;
    const size_t channels;
    const size_t capacity;
    std::vector<float> data;
    size_t begin = 0;
    size_t end = 0;
    bool atEnd = false;
};

struct PinEntry {
    ComPtr<IPin> pin;
    PIN_DIRECTION direction = PINDIR_INPUT;
};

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
        entry.pin = ComPtr<IPin>::Attach(pin);
        if (FAILED(pin->QueryDirection(&entry.direction))) continue;
        pins->push_back(std::move(entry));
    }
    return S_OK;
}

// Everything set up for one render, taken apart again on every way out.
class CSession {
public:
    ~CSession()
    {
        if (graph) graph->Stop();
        if (connected) synth->Disconnect();
        if (graph) graph->Clear();
    }

    ComPtr<CHost> host;
    ComPtr<CFilterGraph> graph;
    ComPtr<CSourceFilter> source;
    std::vector<ComPtr<CPlayerSink>> sinks;
    ISoftSynth* synth = nullptr;
    bool connected = false;
};

std::string Format(WORD channels, DWORD rate)
{
    return std::string(channels == 1 ? "mono" : channels == 2 ? "stereo" : std::to_string(channels) + "-channel") +
           " 32-bit float at " + std::to_string(rate) + " Hz";
}

} // namespace

HRESULT CMemoryInput::Read(float* out, size_t maxFrames, size_t* got, std::string*)
{
    const size_t n = std::min(maxFrames, frames - done);
    if (n > 0) std::memcpy(out, samples + done * channels, n * channels * sizeof(float));
    done += n;
    *got = n;
    return S_OK;
}

HRESULT ApplyParameters(CPlugin& plugin, const std::vector<ParamSetting>& settings,
                        const std::vector<ParamAutomation>& automation, std::string* error)
{
    for (const ParamSetting& s : settings) {
        const HRESULT hr = plugin.Params()->SetParam(s.index, s.value);
        if (FAILED(hr)) {
            *error = "the plug-in refused the value of parameter " + std::to_string(s.index) + " (" +
                     HresultText(hr) + ")";
            return hr;
        }
    }
    for (const ParamAutomation& a : automation) {
        MP_ENVELOPE_SEGMENT segment = a.segment;
        const HRESULT hr = plugin.Params()->AddEnvelope(a.index, 1, &segment);
        if (FAILED(hr)) {
            *error = "the plug-in refused an envelope segment for parameter " + std::to_string(a.index) + " (" +
                     HresultText(hr) + ")";
            return hr;
        }
    }
    return S_OK;
}

HRESULT RenderThroughPlugin(CPlugin& plugin, const CMidiSchedule& schedule, const RenderSettings& settings,
                            IPlayerInput& input, const std::vector<AudioConsumer>& outputs,
                            const ProgressFn& progress, RenderStats* stats, std::string* error)
{
    *stats = RenderStats{};
    const WORD channels = input.Channels();
    const DWORD rate = input.Rate();
    if (channels < 1 || channels > 2) {
        *error = "the plug-in takes mono or stereo audio, not " + std::to_string(channels) + " channels";
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (rate == 0 || schedule.SampleRate() != rate) {
        *error = "the MIDI schedule was made for another sample rate";
        return E_INVALIDARG;
    }
    if (settings.bufferFrames < 1 || settings.bufferFrames > RenderSettings::kMaxBufferFrames ||
        settings.outputs < 1 || settings.outputs > RenderSettings::kMaxOutputs ||
        outputs.size() != static_cast<size_t>(settings.outputs)) {
        *error = "bad render settings";
        return E_INVALIDARG;
    }

    CSession session;
    session.synth = plugin.Synth();
    HRESULT hr = CHost::Create(schedule.TempoMap(), rate, OfferAll, session.host.Put());
    if (FAILED(hr)) {
        *error = "out of memory";
        return hr;
    }
    // Connect takes the reference it is handed and gives it back itself.
    session.host->AddRef();
    hr = plugin.Synth()->Connect(session.host.Get());
    if (FAILED(hr)) {
        *error = "the instrument refused the host's services (Connect: " + HresultText(hr) + ")";
        return hr;
    }
    session.connected = true;

    session.graph = CFilterGraph::Create();
    session.source = CSourceFilter::Create(channels, rate);
    if (!session.graph || !session.source) {
        *error = "out of memory";
        return E_OUTOFMEMORY;
    }
    session.source->SetBufferFrames(settings.bufferFrames, 2);
    hr = session.graph->AddFilter(session.source.Get(), u"Source");
    if (SUCCEEDED(hr)) hr = session.graph->AddFilter(plugin.Filter(), u"Nodrix");
    if (FAILED(hr)) {
        *error = "the filter graph could not take the plug-in (" + HresultText(hr) + ")";
        return hr;
    }
    hr = plugin.EnsureOutputPins(settings.outputs, error);
    if (FAILED(hr)) return hr;

    std::vector<PinEntry> pins;
    hr = PinsOf(plugin.Filter(), &pins);
    if (FAILED(hr)) {
        *error = "the plug-in's pins cannot be listed (" + HresultText(hr) + ")";
        return hr;
    }
    IPin* inputPin = nullptr;
    std::vector<IPin*> outputPins;
    for (const PinEntry& p : pins) {
        if (p.direction == PINDIR_INPUT && inputPin == nullptr) inputPin = p.pin.Get();
        if (p.direction == PINDIR_OUTPUT) outputPins.push_back(p.pin.Get());
    }
    if (inputPin == nullptr || outputPins.size() < static_cast<size_t>(settings.outputs)) {
        *error = "the plug-in does not have an input pin and " + std::to_string(settings.outputs) + " output pin(s)";
        return E_UNEXPECTED;
    }
    hr = session.graph->ConnectDirect(session.source->Output(), inputPin, nullptr);
    if (FAILED(hr)) {
        *error = "the plug-in's input refused " + Format(channels, rate) + " (" + HresultText(hr) + ")";
        return hr;
    }
    for (int i = 0; i < settings.outputs; ++i) {
        ComPtr<CPlayerSink> sink = CPlayerSink::Create(channels, rate, outputs[static_cast<size_t>(i)]);
        if (!sink) {
            *error = "out of memory";
            return E_OUTOFMEMORY;
        }
        const std::u16string name = u"Output " + Utf16FromUtf8(std::to_string(i + 1));
        hr = session.graph->AddFilter(sink.Get(), name.c_str());
        if (SUCCEEDED(hr)) hr = session.graph->ConnectDirect(outputPins[static_cast<size_t>(i)], sink->Input(), nullptr);
        if (FAILED(hr)) {
            *error = "output pin " + std::to_string(i + 1) + " of the plug-in could not be connected (" +
                     HresultText(hr) + ")";
            return hr;
        }
        session.sinks.push_back(std::move(sink));
    }

    hr = session.graph->Pause();
    if (SUCCEEDED(hr)) hr = session.graph->Run(0);
    if (FAILED(hr)) {
        *error = "the graph could not start (" + HresultText(hr) + ")";
        return hr;
    }
    hr = plugin.Synth()->SetStartTime(0);
    if (FAILED(hr)) {
        *error = "the instrument refused the start time (" + HresultText(hr) + ")";
        return hr;
    }

    const size_t bufferFrames = static_cast<size_t>(settings.bufferFrames);
    const size_t windowFrames = std::max(bufferFrames, kReadFrames / bufferFrames * bufferFrames);
    CInputWindow window(input, windowFrames);
    hr = window.Init(error);
    if (FAILED(hr)) return hr;

    const std::vector<ScheduledEvent>& events = schedule.Events();
    const std::vector<LONGLONG>& cuts = schedule.CutFrames();
    size_t nextEvent = 0;
    size_t nextCut = 0;
    const LONGLONG lookahead = settings.bufferFrames;
    const LONGLONG total = input.FramesHint();
    std::vector<SynthEvent> run;
    LONGLONG position = 0;

    for (;;) {
        size_t available = 0;
        hr = window.Need(bufferFrames, &available, error);
        if (FAILED(hr)) return hr;
        if (available == 0) break;
        LONGLONG n = static_cast<LONGLONG>(std::min(bufferFrames, available));
        if (settings.sampleAccurate) {
            while (nextCut < cuts.size() && cuts[nextCut] <= position) ++nextCut;
            if (nextCut < cuts.size() && cuts[nextCut] < position + n) n = cuts[nextCut] - position;
        }

        // What falls due in this buffer and the next goes to the instrument
        // before the buffer does, one list per run of one track's events,
        // so that events of one instant keep the file's order.
        while (nextEvent < events.size() && events[nextEvent].frame < position + n + lookahead) {
            const LONG source = events[nextEvent].event.sourceId;
            run.clear();
            while (nextEvent < events.size() && events[nextEvent].frame < position + n + lookahead &&
                   events[nextEvent].event.sourceId == source)
                run.push_back(events[nextEvent++].event);
            CHostEventList* list = CHostEventList::Create(run);
            if (list == nullptr) {
                *error = "out of memory";
                return E_OUTOFMEMORY;
            }
            ComPtr<CHostEventList> held = ComPtr<CHostEventList>::Attach(list);
            hr = plugin.Synth()->QueueEvents(0, 0, source, list);
            if (FAILED(hr)) {
                *error = "the instrument refused MIDI events (QueueEvents: " + HresultText(hr) + ")";
                return hr;
            }
            stats->eventsQueued += run.size();
        }

        PushOptions options;
        options.hasStart = options.hasStop = true;
        options.start = position * 10000000 / rate;
        options.stop = (position + n) * 10000000 / rate;
        options.discontinuity = position == 0;
        options.syncPoint = true;
        hr = session.source->Push(window.Front(), static_cast<LONG>(n), options);
        if (FAILED(hr)) {
            *error = "the plug-in failed a buffer at frame " + std::to_string(position) + " (" + HresultText(hr) + ")";
            return hr;
        }
        for (const ComPtr<CPlayerSink>& sink : session.sinks) {
            if (FAILED(sink->Failure())) {
                *error = sink->FailureText();
                return sink->Failure();
            }
        }
        window.Consume(static_cast<size_t>(n));
        position += n;
        ++stats->buffers;
        if (progress) progress(position, total);
    }

    hr = session.source->EndOfStream();
    if (FAILED(hr)) {
        *error = "the plug-in failed the end of the stream (" + HresultText(hr) + ")";
        return hr;
    }
    for (size_t i = 0; i < session.sinks.size(); ++i) {
        const ComPtr<CPlayerSink>& sink = session.sinks[i];
        if (FAILED(sink->Failure())) {
            *error = sink->FailureText();
            return sink->Failure();
        }
        if (!sink->EndOfStreamSeen() || sink->Frames() != position) {
            *error = "output " + std::to_string(i + 1) + " received " + std::to_string(sink->Frames()) + " of " +
                     std::to_string(position) + " frames";
            return E_UNEXPECTED;
        }
    }
    stats->frames = position;
    stats->notes = schedule.NotesBefore(position);
    return S_OK;
}
