// CGateBridge: the gate module hosted for a plug-in format that hands audio
// over as one array per channel and MIDI as raw bytes at frame offsets. It
// is the reference host's set-up: the module from a given file through its
// own class factory (no registry), and while started the reference host's
// render graph (its services connected, source -> gate -> sink with one
// output pin, running). Then, block by block, raw MIDI goes in as short
// messages due at the frame about to be rendered, and audio is interleaved
// straight into the source's sample, pushed through the gate's pins, and
// split again out of the sink's sample into the caller's arrays.
//
// Steady-state work (SetControl, QueueMidi, Render, Relocate) allocates
// nothing and takes only the graph's own locks, which no other thread holds
// for long. Setting up, Start, Stop and the saved state are not for the
// audio thread.
#pragma once

#include "host/player/Plugin.h"
#include "host/player/RenderGraph.h"
#include "lv2/LiveMessageList.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

struct GateBridgeConfig {
    std::string modulePath;
    WORD channels = 2; // 1 or 2
    DWORD rate = 48000;
    LONG maxPiece = 4096; // frames per pushed buffer; longer renders are cut
};

// Where the module's message boxes go while this bridge renders on the
// calling thread (the instrument shows one when its timeline restarts).
using BridgeNoticeFn = void (*)(void* context, const char* text);

class CGateBridge {
public:
    ~CGateBridge();
    CGateBridge(const CGateBridge&) = delete;
    CGateBridge& operator=(const CGateBridge&) = delete;

    // Null with a sentence in *error when the module cannot be loaded or
    // is not the gate.
    static std::unique_ptr<CGateBridge> Create(const GateBridgeConfig& config, std::string* error);

    // Builds and runs the render graph, which starts the instrument's
    // timeline at 0 (a stream start, so the instrument's note state is
    // cleared); Stop takes the graph apart again.
    HRESULT Start(std::string* error);
    void Stop();
    bool Running() const { return graph != nullptr; }

    // A direct setting of a module parameter.
    HRESULT SetParam(DWORD index, float value);
    // One raw MIDI event, due at the next frame rendered. Events that are no
    // channel voice message are ignored (S_FALSE).
    HRESULT QueueMidi(const uint8_t* bytes, uint32_t size);
    // Renders `frames` frames from in[c] + offset into out[c] + offset.
    // Without a running graph the outputs get silence and E_UNEXPECTED.
    HRESULT Render(const float* const* in, float* const* out, uint32_t offset, uint32_t frames);
    // The host's transport jumped: the instrument's timeline restarts, so
    // every queued and sounding event is dropped.
    HRESULT Relocate();

    // The module's saved state through IPersistStream; Load refuses bytes
    // that are not a saved state before they reach the module.
    HRESULT SaveState(std::vector<BYTE>* bytes, std::string* error);
    HRESULT LoadState(const std::vector<BYTE>& bytes, std::string* error);

    void SetNoticeSink(BridgeNoticeFn fn, void* context)
    {
        noticeFn = fn;
        noticeContext = context;
    }
    // MIDI events the instrument refused (its queue full) since the last call.
    uint32_t TakeRefusedEvents() { return refused.exchange(0, std::memory_order_relaxed); }

    WORD Channels() const { return channels; }
    CPlugin& Plugin() { return *plugin; }

private:
    CGateBridge() = default;
    HRESULT Build(const GateBridgeConfig& config, std::string* error);
    HRESULT FlushMidi();
    HRESULT PushPiece(uint32_t frames);
    static void Interleave(void* context, BYTE* target, LONG bytes);
    HRESULT Take(const float* samples, size_t frames);
    static int PresentNotice(const char* text, const char* caption, UINT type);

    WORD channels = 2;
    DWORD rate = 0;
    LONG maxPiece = 0;
    bool firstPush = true;

    // Declared first, so destroyed last: the graph goes before the module.
    std::unique_ptr<CPlugin> plugin;
    std::unique_ptr<CRenderGraph> graph;
    ComPtr<CLiveMessageList> midi;

    // The block being rendered, for the source's writer and the sink.
    const float* const* blockIn = nullptr;
    float* const* blockOut = nullptr;
    uint32_t readAt = 0;
    uint32_t writeAt = 0;

    std::atomic<uint32_t> refused{0};
    BridgeNoticeFn noticeFn = nullptr;
    void* noticeContext = nullptr;
};
