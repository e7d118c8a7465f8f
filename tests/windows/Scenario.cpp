// The shared piece and the driver that renders it.
#include "tests/windows/Scenario.h"

#include "host/graph/AudioTypes.h"
#include "host/services/Host.h"
#include "host/services/HostEvents.h"
#include "host/services/HostLists.h"
#include "params/ParamTable.h"
#include "platform/com/ComPtr.h"
#include "platform/mediaparams/MediaParams.h"
#include "platform/softsynth/SoftSynthInterfaces.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

namespace scenario {

namespace {

// Builds a fixed stereo signal and a fixed event list and renders both through one gate filter
// placed between a source and a sink. RunScenario joins the pins and connects a host first, then
// sets the parameters, starts the graph and queues the events, and after that a second thread
// pushes the first buffer. The helpers answer bare HRESULTs, and RunScenario adds the sentence
// that names the failed step. The finished samples are taken from the sink once the graph has
// stopped, and can be stored as raw floats without a header.
std::string Hr(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// The first output pin and the input pin of a filter, in pin order.
HRESULT FindPins(IBaseFilter* filter, ComPtr<IPin>* input, ComPtr<IPin>* output)
{
    ComPtr<IEnumPins> pins;
    HRESULT hr = filter->EnumPins(pins.Put());
    if (FAILED(hr)) return hr;
    for (;;) {
        ComPtr<IPin> pin;
        ULONG got = 0;
        // The end of the enumeration and a failing enumerator both leave the loop here; the check
        // after it tells whether enough pins were found.
        if (pins->Next(1, pin.Put(), &got) != S_OK || got != 1) break;
        PIN_DIRECTION direction = PINDIR_INPUT;
        if (FAILED(pin->QueryDirection(&direction))) continue;
        ComPtr<IPin>& slot = direction == PINDIR_INPUT ? *input : *output;
        // The first pin in each direction wins, so further output pins of the gate stay
        // unconnected.
        if (!slot) slot = pin;
    }
    return *input && *output ? S_OK : E_FAIL;
}

// Milliseconds as a reference time (100 ns units).
constexpr REFERENCE_TIME Ms(LONGLONG ms)
{
    return ms * 10000;
}

// The first failing call stops the rest and its code is returned. Both envelopes end by 2.8 s,
// inside the piece's 132633 frames, about 3.007 s.
HRESULT SetParameters(IBaseFilter* gate)
{
    ComPtr<IMediaParams> params;
    HRESULT hr = gate->QueryInterface(IID_IMediaParams, params.PutVoid());
    if (FAILED(hr)) return hr;
    // Mono while no note is held; Normal while one is, then Swap Channels
    // from 1.9 s, and a ramp of the Passive mode near the end.
    hr = params->SetParam(Passive, static_cast<MP_DATA>(Mono));
    if (SUCCEEDED(hr)) hr = params->SetParam(Active, static_cast<MP_DATA>(Normal));
    MP_ENVELOPE_SEGMENT segments[2] = {};
    // A jump to one value: start and end coincide at 1900 ms and both values are the same, so no
    // time passes between two settings.
    segments[0] = {Ms(1900),      Ms(1900), static_cast<MP_DATA>(SwapChannels), static_cast<MP_DATA>(SwapChannels),
                   MP_CURVE_JUMP, 0};
    segments[1] = {Ms(2500),        Ms(2800), static_cast<MP_DATA>(Mono), static_cast<MP_DATA>(CenterCancel),
                   MP_CURVE_LINEAR, 0};
    if (SUCCEEDED(hr)) hr = params->AddEnvelope(Active, 1, &segments[0]);
    if (SUCCEEDED(hr)) hr = params->AddEnvelope(Passive, 1, &segments[1]);
    return hr;
}

// Events() puts source 1's single note between ten events of source 0 and its last two, so this
// makes three QueueEvents calls, with 10, 1 and 2 events. Sorting by source instead would change
// the order in which the synth receives them.
HRESULT QueueAll(ISoftSynth* synth)
{
    const std::vector<SynthEvent> events = Events();
    // One list per run of one source's events, as a sequencer sends them.
    size_t i = 0;
    while (i < events.size()) {
        std::vector<SynthEvent> run;
        const LONG source = events[i].sourceId;
        while (i < events.size() && events[i].sourceId == source) run.push_back(events[i++]);
        // Attach takes over the creator's reference, so the list's reference held here is dropped
        // at the end of each turn.
        ComPtr<CHostEventList> list = ComPtr<CHostEventList>::Attach(CHostEventList::Create(run));
        if (!list) return E_OUTOFMEMORY;
        const HRESULT hr = synth->QueueEvents(0, 0, source, list.Get());
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Numbers threads from 1 in the order of their first call; a thread keeps its number because the
// thread_local is initialised once. That leaves 0 in Result for a run in which no thread has
// pushed.
DWORD ThreadNumber()
{
    static std::atomic<DWORD> next{1};
    thread_local DWORD mine = next.fetch_add(1);
    return mine;
}

} // namespace

std::vector<float> Input()
{
    std::vector<float> v(static_cast<size_t>(kFrames) * 2);
    uint32_t noise = 0x1234567u;
    for (LONG i = 0; i < kFrames; ++i) {
        // Left: a triangle of period 200 frames; right: noise. Both exact
        // multiples of 2^-23, so every build makes the same bits.
        const LONG phase = i % 200;
        // Phase 0 gives 0, 100 gives the peak of 100 and 199 gives 1, so the left channel runs
        // from -50/64 to 50/64, that is -0.78125 to 0.78125.
        const LONG tri = phase < 100 ? phase : 200 - phase;
        // Unsigned arithmetic wraps modulo 2^32, so the sequence depends on nothing but the seed.
        // A signed type would make the overflow undefined.
        noise = noise * 1664525u + 1013904223u;
        // The shift keeps the sign and 23 bits, -4194304 to 4194303, which the scaling below turns
        // into -0.5 up to just under 0.5. A float holds such values exactly.
        const int32_t n = static_cast<int32_t>(noise) >> 9;
        v[2 * size_t(i)] = static_cast<float>(tri - 50) * (1.0f / 64.0f);
        v[2 * size_t(i) + 1] = static_cast<float>(n) * (1.0f / 8388608.0f);
    }
    return v;
}

std::vector<SynthEvent> Events()
{
    using namespace hostevents;
    std::vector<SynthEvent> e;
    e.push_back(NoteEvent(100, 60, 100, -1)); // held ...
    e.push_back(NoteEvent(400, 60, 0, 0));    // ... released
    e.push_back(NoteEvent(600, 64, 90, 250)); // timed: 250 ms
    e.push_back(NoteEvent(1000, 67, 80, -1));
    e.push_back(NoteEvent(1010, 72, 80, -1)); // two held at once
    e.push_back(NoteEvent(1300, 67, 0, 0));
    e.push_back(ControllerEvent(1400, 1, 96)); // the wheel as a crossfader
    e.push_back(ControllerEvent(1700, 1, 0));
    e.push_back(NoteEvent(1800, 72, 0, 0));
    e.push_back(NoteEvent(2000, 48, 127, -1));
    // Key 48, started at 2000, has no release event of its own; this controller takes that place.
    e.push_back(ControllerEvent(2300, 123, 0)); // all notes off
    e.push_back(NoteEvent(2600, 50, 110, 300));
    for (SynthEvent& ev : e) ev.sourceId = 0;
    SynthEvent other = NoteEvent(2100, 55, 70, 200, 1); // another track's note
    other.sourceId = 1;
    // Index 10 lies between the events at 2000 and 2300, so the list stays in time order. Adding
    // an event earlier in the list means moving this index too.
    e.insert(e.begin() + 10, other);
    return e;
}

HRESULT RunScenario(IGraph& graph, IBaseFilter* gate, const AfterBuffer& afterBuffer, Result* result,
                    std::string* error, bool extensible)
{
    ComPtr<CSourceFilter> source = CSourceFilter::Create(2, kRate);
    ComPtr<CSinkFilter> sink = CSinkFilter::Create();
    ComPtr<ISoftSynth> synth;
    // The comma expression stores the sentence first and then returns the code on its right; the
    // later failure returns use the same form.
    if (!source || !sink) return *error = "out of memory", E_OUTOFMEMORY;
    source->SetBufferFrames(kBufferFrames);
    HRESULT hr = S_OK;
    if (extensible) {
        WAVEFORMATEXTENSIBLE x{};
        x.Format = FloatWaveFormat(2, kRate);
        x.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        // The size of what follows the basic header: 40 - 18 = 22 bytes.
        x.Format.cbSize = sizeof x - sizeof x.Format;
        x.Samples.wValidBitsPerSample = 32;
        x.dwChannelMask = 0x3;
        x.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
        CMediaType type;
        hr = MakeFloatAudioType(2, kRate, &type);
        // The allocation can fail although hr is a success code, hence the separate E_OUTOFMEMORY
        // in the return below.
        BYTE* block = SUCCEEDED(hr) ? type.AllocFormatBuffer(sizeof x) : nullptr;
        if (block == nullptr) return *error = "the extended type: " + Hr(hr), FAILED(hr) ? hr : E_OUTOFMEMORY;
        std::memcpy(block, &x, sizeof x);
        if (FAILED(hr = source->SetOfferedTypes(&type, 1))) return *error = "SetOfferedTypes: " + Hr(hr), hr;
    }
    hr = gate->QueryInterface(IID_ISoftSynth, synth.PutVoid());
    if (FAILED(hr)) return *error = "no ISoftSynth: " + Hr(hr), hr;

    ComPtr<IPin> gateIn, gateOut;
    if (FAILED(hr = graph.Add(source.Get(), u"source"))) return *error = "AddFilter(source): " + Hr(hr), hr;
    if (FAILED(hr = graph.Add(gate, u"gate"))) return *error = "AddFilter(gate): " + Hr(hr), hr;
    if (FAILED(hr = graph.Add(sink.Get(), u"sink"))) return *error = "AddFilter(sink): " + Hr(hr), hr;
    if (FAILED(hr = FindPins(gate, &gateIn, &gateOut))) return *error = "the gate's pins: " + Hr(hr), hr;
    if (FAILED(hr = graph.ConnectDirect(source->Output(), gateIn.Get())))
        return *error = "ConnectDirect(source, gate): " + Hr(hr), hr;
    if (FAILED(hr = graph.ConnectDirect(gateOut.Get(), sink->Input())))
        return *error = "ConnectDirect(gate, sink): " + Hr(hr), hr;

    CHost* made = nullptr;
    if (FAILED(hr = CHost::Create(CTempoMap::Milliseconds(), kRate, OfferAll, &made)))
        return *error = "the host services: " + Hr(hr), hr;
    ComPtr<CHost> host = ComPtr<CHost>::Attach(made);
    host->AddRef(); // Connect takes the reference it is handed
    if (FAILED(hr = synth->Connect(host.Get()))) return *error = "ISoftSynth::Connect: " + Hr(hr), hr;
    // Declared after synth and host, so it is destroyed before them: every return from here on
    // disconnects the synth while both objects still exist.
    struct Disconnect {
        ISoftSynth* s;
        ~Disconnect() { s->Disconnect(); }
    } disconnect{synth.Get()};

    if (FAILED(hr = SetParameters(gate))) return *error = "the parameters: " + Hr(hr), hr;
    if (FAILED(hr = graph.Run())) return *error = "Run: " + Hr(hr), hr;
    if (FAILED(hr = synth->SetStartTime(0))) return *error = "SetStartTime: " + Hr(hr), hr;
    if (FAILED(hr = QueueAll(synth.Get()))) return *error = "QueueEvents: " + Hr(hr), hr;

    const std::vector<float> input = Input();
    // Written by the streaming thread and read after join(), which orders the two accesses, so no
    // lock is needed.
    HRESULT streamed = S_OK;
    std::thread streaming([&] {
        result->streamingThread = ThreadNumber();
        // 129 full buffers cover 132096 frames and the 130th carries the remaining 537.
        for (LONG frame = 0, index = 0; frame < kFrames; frame += kBufferFrames, ++index) {
            const LONG n = std::min(kBufferFrames, kFrames - frame);
            PushOptions options;
            options.hasStart = options.hasStop = true;
            // Multiplying in 64 bits before dividing keeps the fraction until the end: frame 1024
            // gives 232199. The stop time uses the same formula, so it equals the next buffer's
            // start and rounding leaves no gap.
            options.start = LONGLONG(frame) * 10000000 / kRate;
            options.stop = LONGLONG(frame + n) * 10000000 / kRate;
            options.discontinuity = frame == 0;
            options.syncPoint = true;
            streamed = source->Push(input.data() + 2 * size_t(frame), n, options);
            if (streamed == S_OK && afterBuffer) streamed = afterBuffer(index);
            // Leaves without an end of stream, and the buffer just refused or stopped by the
            // callback is not counted.
            if (streamed != S_OK) return;
            result->buffers = index + 1;
        }
        streamed = source->EndOfStream();
    });
    streaming.join();
    if (streamed != S_OK) {
        graph.Stop();
        // A success code other than S_OK, such as S_FALSE, also means a stream cut short; it
        // becomes E_FAIL so that the caller's FAILED test sees it.
        return *error = "streaming: " + Hr(streamed), FAILED(streamed) ? streamed : E_FAIL;
    }
    if (FAILED(hr = graph.WaitForCompletion())) return *error = "completion: " + Hr(hr), hr;
    if (FAILED(hr = graph.Stop())) return *error = "Stop: " + Hr(hr), hr;
    result->output = sink->AllFloats();
    return S_OK;
}

bool WriteFloats(const std::string& path, const std::vector<float>& values)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(values.data(), sizeof(float), values.size(), f) == values.size();
    // fclose comes first so that the file is closed even after a short write, and its result
    // counts because buffered data may fail to reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

// A file that cannot be opened leaves *values as it was; after a read error it holds what was read
// so far. The binary mode keeps Windows from translating bytes inside the floats.
bool ReadFloats(const std::string& path, std::vector<float>* values)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    values->clear();
    float buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, sizeof(float), 4096, f)) > 0) values->insert(values->end(), buffer, buffer + n);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

} // namespace scenario
