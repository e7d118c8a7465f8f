// The gate module hosted for a per-channel, frame-timed plug-in format.
#include "lv2/GateBridge.h"

#include "lv2/ChannelLayout.h"
#include "platform/win32/MessagePresenter.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// The message presenter is one per process. While any bridge lives it is
// this one, which hands the text to the bridge rendering on the calling
// thread: the module speaks only from inside a render, on the audio thread,
// where writing to a terminal is no option.
thread_local CGateBridge* tRendering = nullptr;
std::mutex presenterLock;
int bridgeCount = 0;
NdxMessagePresenter previousPresenter = nullptr;

class CRenderingScope {
public:
    explicit CRenderingScope(CGateBridge* bridge) : saved(tRendering) { tRendering = bridge; }
    ~CRenderingScope() { tRendering = saved; }
    CRenderingScope(const CRenderingScope&) = delete;
    CRenderingScope& operator=(const CRenderingScope&) = delete;

private:
    CGateBridge* saved;
};

} // namespace

int CGateBridge::PresentNotice(const char* text, const char* caption, UINT)
{
    (void)caption;
    CGateBridge* bridge = tRendering;
    if (bridge != nullptr && bridge->noticeFn != nullptr) bridge->noticeFn(bridge->noticeContext, text ? text : "");
    return IDOK;
}

std::unique_ptr<CGateBridge> CGateBridge::Create(const GateBridgeConfig& config, std::string* error)
{
    if (config.channels < 1 || config.channels > 2 || config.rate == 0 || config.maxPiece < 1) {
        *error = "the gate takes mono or stereo audio at a sample rate above 0";
        return nullptr;
    }
    std::unique_ptr<CGateBridge> bridge(new (std::nothrow) CGateBridge());
    if (!bridge) {
        *error = "out of memory";
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(presenterLock);
        if (bridgeCount++ == 0) previousPresenter = NdxSetMessagePresenter(&PresentNotice);
    }
    if (FAILED(bridge->Build(config, error))) return nullptr;
    return bridge;
}

HRESULT CGateBridge::Build(const GateBridgeConfig& config, std::string* error)
{
    channels = config.channels;
    rate = config.rate;
    maxPiece = config.maxPiece;

    PluginRequest request;
    request.modulePath = config.modulePath;
    request.registerIfMissing = false;
    HRESULT hr = CPlugin::Create(request, nullptr, &plugin, error);
    if (FAILED(hr)) return hr;
    midi = ComPtr<CLiveMessageList>::Attach(CLiveMessageList::Create());
    if (!midi) {
        *error = "out of memory";
        return E_OUTOFMEMORY;
    }

    // The settings of the one source the bridge sends from are made now
    // (a first event of a source would make them on the audio thread).
    ComPtr<ISourceSettings> settings;
    if (SUCCEEDED(plugin->Filter()->QueryInterface(IID_ISourceSettings, settings.PutVoid())) && settings) {
        const SourceSettingChange keep{0, 0, 0xFF, 0};
        settings->SetSourceSetting(&keep);
    }
    return S_OK;
}

CGateBridge::~CGateBridge()
{
    graph.reset();
    plugin.reset();
    std::lock_guard<std::mutex> guard(presenterLock);
    if (--bridgeCount == 0) NdxSetMessagePresenter(previousPresenter);
}

HRESULT CGateBridge::Start(std::string* error)
{
    if (graph) return S_OK;
    auto made = std::unique_ptr<CRenderGraph>(new (std::nothrow) CRenderGraph());
    if (!made) {
        *error = "out of memory";
        return E_OUTOFMEMORY;
    }
    // Live MIDI carries no host times of its own: the services run over a
    // plain tempo map, and only differences of 0 are ever converted.
    RenderSettings settings;
    settings.bufferFrames = maxPiece;
    settings.outputs = 1;
    const std::vector<AudioConsumer> outputs{
        [this](const float* samples, size_t frames, std::string*) { return Take(samples, frames); }};
    const HRESULT hr = made->Build(*plugin, CTempoMap(), settings, channels, rate, outputs, error);
    if (FAILED(hr)) return hr; // taken apart again as `made` goes
    graph = std::move(made);
    midi->Clear();
    firstPush = true;
    return S_OK;
}

void CGateBridge::Stop()
{
    graph.reset();
    midi->Clear();
}

HRESULT CGateBridge::SetParam(DWORD index, float value)
{
    return plugin->Params()->SetParam(index, value);
}

HRESULT CGateBridge::QueueMidi(const uint8_t* bytes, uint32_t size)
{
    const uint32_t packed = PackChannelMessage(bytes, size);
    if (packed == 0) return S_FALSE;
    if (!midi->Add(packed)) {
        const HRESULT hr = FlushMidi();
        midi->Add(packed);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT CGateBridge::FlushMidi()
{
    const LONG count = midi->Count();
    if (count == 0) return S_OK;
    const HRESULT hr = plugin->Synth()->QueueShortMessages(0, midi.Get());
    midi->Clear();
    if (FAILED(hr)) refused.fetch_add(static_cast<uint32_t>(count), std::memory_order_relaxed);
    return hr;
}

HRESULT CGateBridge::Relocate()
{
    // What came before the jump still goes in, so the instrument sees the
    // events in order; the restart then drops them with everything else.
    FlushMidi();
    CRenderingScope scope(this);
    return plugin->Synth()->SetStartTime(0);
}

void CGateBridge::Interleave(void* context, BYTE* target, LONG bytes)
{
    CGateBridge& self = *static_cast<CGateBridge*>(context);
    float* to = reinterpret_cast<float*>(target);
    const size_t frames = static_cast<size_t>(bytes) / (sizeof(float) * self.channels);
    const float* left = self.blockIn[0] + self.readAt;
    if (self.channels == 1) std::memcpy(to, left, frames * sizeof(float));
    else channellayout::Interleave(left, self.blockIn[1] + self.readAt, to, frames);
}

HRESULT CGateBridge::Take(const float* samples, size_t frames)
{
    float* left = blockOut[0] + writeAt;
    if (channels == 1) std::memcpy(left, samples, frames * sizeof(float));
    else channellayout::Deinterleave(samples, left, blockOut[1] + writeAt, frames);
    writeAt += static_cast<uint32_t>(frames);
    return S_OK;
}

HRESULT CGateBridge::PushPiece(uint32_t frames)
{
    PushOptions options;
    options.syncPoint = true;
    if (firstPush) {
        // The stream's first buffer fixes its position on the parameter
        // timeline; the module counts on from there.
        options.hasStart = true;
        options.start = 0;
        options.discontinuity = true;
    }
    const uint32_t expected = writeAt + frames;
    const HRESULT hr = graph->Source().PushWritten(static_cast<LONG>(frames), &Interleave, this, options);
    if (FAILED(hr)) return hr;
    firstPush = false;
    // The sink hands every buffer on at once; one that did not arrive is
    // a failure of the path, not silence to be assumed.
    return writeAt == expected ? S_OK : E_UNEXPECTED;
}

HRESULT CGateBridge::Render(const float* const* in, float* const* out, uint32_t offset, uint32_t frames)
{
    if (frames == 0) return S_OK;
    if (!graph) {
        for (WORD c = 0; c < channels; ++c) std::memset(out[c] + offset, 0, frames * sizeof(float));
        return E_UNEXPECTED;
    }
    FlushMidi();
    CRenderingScope scope(this);
    blockIn = in;
    blockOut = out;
    readAt = writeAt = offset;
    HRESULT hr = S_OK;
    while (readAt < offset + frames) {
        const uint32_t piece = std::min<uint32_t>(offset + frames - readAt, static_cast<uint32_t>(maxPiece));
        hr = PushPiece(piece);
        if (FAILED(hr)) break;
        readAt += piece;
    }
    if (FAILED(hr)) {
        // Whatever did not come through is silence, never stale memory.
        const uint32_t done = writeAt - offset;
        for (WORD c = 0; c < channels; ++c) std::memset(out[c] + offset + done, 0, (frames - done) * sizeof(float));
    }
    return hr;
}

HRESULT CGateBridge::SaveState(std::vector<BYTE>* bytes, std::string* error)
{
    return plugin->SaveState(bytes, error);
}

HRESULT CGateBridge::LoadState(const std::vector<BYTE>& bytes, std::string* error)
{
    return plugin->LoadState(bytes, error);
}
