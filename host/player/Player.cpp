// The player's render: checks the request, sets up the graph, then runs the
// buffer loop (queue the MIDI due ahead, push the audio, look at the sinks)
// and finishes the stream.
#include "host/player/Player.h"

#include "host/player/InputWindow.h"
#include "host/player/RenderGraph.h"
#include "host/player/Text.h"
#include "host/services/HostLists.h"

#include <algorithm>
#include <cstring>

namespace {

// Input is read in chunks this large (a whole number of buffers where it
// can be), so that the file is not asked for every 1024 frames.
constexpr size_t kReadFrames = 65536;

// Runs before anything is built, since later code relies on it: the loop's constructor divides by
// bufferFrames, and PushBuffer divides by the rate.
HRESULT CheckRequest(const CMidiSchedule& schedule, const RenderSettings& settings, const IPlayerInput& input,
                     const std::vector<AudioConsumer>& outputs, std::string* error)
{
    const WORD channels = input.Channels();
    const DWORD rate = input.Rate();
    if (channels < 1 || channels > 2) {
        *error = "the plug-in takes mono or stereo audio, not " + std::to_string(channels) + " channels";
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    // The schedule's frames were computed for its own sample rate; at another rate each of them
    // would name a different moment of the audio.
    if (rate == 0 || schedule.SampleRate() != rate) {
        *error = "the MIDI schedule was made for another sample rate";
        return E_INVALIDARG;
    }
    // Each output needs its own consumer, so the list must be exactly as long as the number of
    // outputs.
    if (settings.bufferFrames < 1 || settings.bufferFrames > RenderSettings::kMaxBufferFrames || settings.outputs < 1 ||
        settings.outputs > RenderSettings::kMaxOutputs || outputs.size() != static_cast<size_t>(settings.outputs)) {
        *error = "bad render settings";
        return E_INVALIDARG;
    }
    return S_OK;
}

// The loop a sequencer runs over a started graph, buffer by buffer.
class CBufferLoop {
public:
    // The window holds the largest whole number of buffers that fits in kReadFrames: 1000 frames a
    // buffer give 65 buffers, or 65000 frames. For a buffer larger than kReadFrames the quotient
    // is 0 and max falls back to one buffer. Apart from the copied rate, total and bufferFrames,
    // the loop keeps references and pointers, so the arguments must outlive it.
    CBufferLoop(CPlugin& plugin, const CMidiSchedule& schedule, const RenderSettings& settings, IPlayerInput& input,
                CRenderGraph& graph, const ProgressFn& progress, RenderStats* stats)
        : plugin(plugin),
          events(schedule.Events()),
          cuts(schedule.CutFrames()),
          settings(settings),
          rate(input.Rate()),
          total(input.FramesHint()),
          bufferFrames(static_cast<size_t>(settings.bufferFrames)),
          window(input, std::max(bufferFrames, kReadFrames / bufferFrames * bufferFrames)),
          graph(graph),
          progress(progress),
          stats(stats)
    {}

    // Runs to the end of the input; Position() is then the frames pushed.
    HRESULT Run(std::string* error)
    {
        HRESULT hr = window.Init(error);
        if (FAILED(hr)) return hr;
        for (;;) {
            size_t available = 0;
            hr = window.Need(bufferFrames, &available, error);
            if (FAILED(hr)) return hr;
            // No frames left is the normal end of the input, not an error.
            if (available == 0) return S_OK;
            const LONGLONG n = NextBufferFrames(available);
            // The horizon is the end of this buffer plus one full buffer. At position 0 with 1024
            // frames a buffer, events before frame 2048 are queued. The next buffer may be cut
            // shorter but never longer, so its events are covered as well.
            hr = QueueEventsBefore(position + n + settings.bufferFrames, error);
            if (SUCCEEDED(hr)) hr = PushBuffer(n, error);
            // Asked after each push, so that a failing sink ends the render at that buffer.
            if (SUCCEEDED(hr)) hr = graph.SinkFailure(error);
            if (FAILED(hr)) return hr;
            // Consumed only after the push, which reads the samples at the window's front. The
            // window and position must advance by the same n, or audio and events would drift
            // apart.
            window.Consume(static_cast<size_t>(n));
            position += n;
            ++stats->buffers;
            if (progress) progress(position, total);
        }
    }

    LONGLONG Position() const { return position; }

private:
    // A whole buffer, or what is left, cut short sample-accurately at the
    // next frame where an event falls.
    LONGLONG NextBufferFrames(size_t available)
    {
        // The result is at least 1, since Run passes a nonzero available and cuts at or before
        // position are skipped first; the loop therefore always advances.
        LONGLONG n = static_cast<LONGLONG>(std::min(bufferFrames, available));
        if (settings.sampleAccurate) {
            while (nextCut < cuts.size() && cuts[nextCut] <= position) ++nextCut;
            // With cuts at 0, 300 and 1024 and 1024 frames a buffer, the first buffer is 300
            // frames long, the next 724, and the third starts at 1024. This needs the cuts in
            // ascending order, because nextCut only moves forward.
            if (nextCut < cuts.size() && cuts[nextCut] < position + n) n = cuts[nextCut] - position;
        }
        return n;
    }

    // What falls due before `frame` (this buffer and the next) goes to the
    // instrument before the buffer does, one list per run of one track's
    // events, so that events of one instant keep the file's order.
    HRESULT QueueEventsBefore(LONGLONG frame, std::string* error)
    {
        // nextEvent never goes back, so events already queued for the following buffer are not
        // sent again when that buffer's turn comes.
        while (nextEvent < events.size() && events[nextEvent].frame < frame) {
            const LONG source = events[nextEvent].event.sourceId;
            run.clear();
            // A run ends where the source changes, because QueueEvents takes one source for the
            // whole list. Sources 1, 1, 2, 1 make three lists; gathering all of source 1 into one
            // would change the order.
            while (nextEvent < events.size() && events[nextEvent].frame < frame &&
                   events[nextEvent].event.sourceId == source)
                run.push_back(events[nextEvent++].event);
            CHostEventList* list = CHostEventList::Create(run);
            if (list == nullptr) {
                *error = "out of memory";
                return E_OUTOFMEMORY;
            }
            // The holder owns the list for this pass, so it is let go on the error return as well
            // as before the next run.
            ComPtr<CHostEventList> held = ComPtr<CHostEventList>::Attach(list);
            const HRESULT hr = plugin.Synth()->QueueEvents(0, 0, source, list);
            if (FAILED(hr)) {
                *error = "the instrument refused MIDI events (QueueEvents: " + HresultText(hr) + ")";
                return hr;
            }
            stats->eventsQueued += run.size();
        }
        return S_OK;
    }

    HRESULT PushBuffer(LONGLONG n, std::string* error)
    {
        PushOptions options;
        options.hasStart = options.hasStop = true;
        // Times are in units of 100 ns and come from the absolute position, so rounding does not
        // add up and each stop equals the next start. At 44100 Hz, frame 1024 gives 232199 and
        // frame 2048 gives 464399, where adding the first length twice would give 464398.
        options.start = position * 10000000 / rate;
        options.stop = (position + n) * 10000000 / rate;
        // Only the first buffer starts a new stretch of stream; the later ones follow on without a
        // gap.
        options.discontinuity = position == 0;
        options.syncPoint = true;
        const HRESULT hr = graph.Source().Push(window.Front(), static_cast<LONG>(n), options);
        if (FAILED(hr)) {
            *error = "the plug-in failed a buffer at frame " + std::to_string(position) + " (" + HresultText(hr) + ")";
            return hr;
        }
        return S_OK;
    }

    CPlugin& plugin;
    const std::vector<ScheduledEvent>& events;
    const std::vector<LONGLONG>& cuts;
    const RenderSettings& settings;
    const DWORD rate;
    const LONGLONG total;
    // Must stay declared before window: members are initialised in the order of declaration, and
    // the window's size is computed from bufferFrames.
    const size_t bufferFrames;
    CInputWindow window;
    CRenderGraph& graph;
    const ProgressFn& progress;
    RenderStats* stats;
    std::vector<SynthEvent> run;
    size_t nextEvent = 0;
    size_t nextCut = 0;
    LONGLONG position = 0;
};

} // namespace

// Copies the next interleaved frames and moves done along; *got is 0 once everything has been
// read. With 1000 stereo frames and 900 done, a request for 512 yields 100 frames, or 200 floats.
// done never passes frames, so the subtraction cannot wrap.
HRESULT CMemoryInput::Read(float* out, size_t maxFrames, size_t* got, std::string*)
{
    const size_t n = std::min(maxFrames, frames - done);
    if (n > 0) std::memcpy(out, samples + done * channels, n * channels * sizeof(float));
    done += n;
    *got = n;
    return S_OK;
}

// Sends the fixed values first, then the envelopes, in the order given. It stops at the first
// refusal and does not take back what the plug-in has already accepted.
HRESULT ApplyParameters(CPlugin& plugin, const std::vector<ParamSetting>& settings,
                        const std::vector<ParamAutomation>& automation, std::string* error)
{
    for (const ParamSetting& s : settings) {
        const HRESULT hr = plugin.Params()->SetParam(s.index, s.value);
        if (FAILED(hr)) {
            *error =
                "the plug-in refused the value of parameter " + std::to_string(s.index) + " (" + HresultText(hr) + ")";
            return hr;
        }
    }
    for (const ParamAutomation& a : automation) {
        // AddEnvelope takes a pointer to a segment that is not const, so it gets a copy and the
        // caller's list stays unchanged.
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

// Checks, builds, loops and finishes in that order, each step only if the one before succeeded.
// After a failure in the loop, the counts of buffers and queued events show how far it came, while
// frames and notes are filled in only after a complete render.
HRESULT RenderThroughPlugin(CPlugin& plugin, const CMidiSchedule& schedule, const RenderSettings& settings,
                            IPlayerInput& input, const std::vector<AudioConsumer>& outputs, const ProgressFn& progress,
                            RenderStats* stats, std::string* error)
{
    *stats = RenderStats{};
    HRESULT hr = CheckRequest(schedule, settings, input, outputs, error);
    if (FAILED(hr)) return hr;

    CRenderGraph graph;
    hr = graph.Build(plugin, schedule.TempoMap(), settings, input.Channels(), input.Rate(), outputs, error);
    if (FAILED(hr)) return hr;

    // Declared after graph, so it is destroyed first and its reference to the graph stays valid
    // throughout.
    CBufferLoop loop(plugin, schedule, settings, input, graph, progress, stats);
    hr = loop.Run(error);
    if (FAILED(hr)) return hr;

    hr = graph.Finish(loop.Position(), error);
    if (FAILED(hr)) return hr;
    stats->frames = loop.Position();
    // Counts by the frames actually pushed: events are queued up to a buffer ahead, so notes
    // starting past the end of the audio may have been sent but are not counted.
    stats->notes = schedule.NotesBefore(loop.Position());
    return S_OK;
}
