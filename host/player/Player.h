// The player: drives the plug-in through a whole piece as a sequencer does.
//
// It connects the host services (time converters over the MIDI file's
// tempo map, host time unit = the file's ticks), builds the graph source ->
// plug-in -> one sink per output pin, pauses and runs it, restarts the
// instrument's time base at host time 0, and then for every buffer queues
// the MIDI events due inside it and one buffer ahead (QueueEvents, one call
// per run of events of one track) before pushing the buffer itself. At the
// end it sends end of stream, stops the graph, disconnects the instrument
// and takes the graph apart.
//
// The instrument applies an event from the start of the sub-block that
// holds it, so by default timing is exact to the buffer. Sample-accurate
// rendering cuts buffers at the frames where events fall (and where timed
// notes end), so that each event starts a buffer and takes effect on its
// own frame.
#pragma once

#include "host/player/MidiSchedule.h"
#include "host/player/ParamArgs.h"
#include "host/player/PlayerSink.h"
#include "host/player/Plugin.h"

#include <functional>
#include <string>
#include <vector>

// Where the audio comes from: interleaved float frames, mono or stereo.
class IPlayerInput {
public:
    virtual ~IPlayerInput() = default;
    virtual WORD Channels() const = 0;
    virtual DWORD Rate() const = 0;
    // Frames the input expects to give, for progress; -1 when unknown.
    virtual LONGLONG FramesHint() const = 0;
    // Up to maxFrames frames; *got 0 at the end. A failure fills *error.
    virtual HRESULT Read(float* out, size_t maxFrames, size_t* got, std::string* error) = 0;
};

// An input over memory the caller keeps alive.
class CMemoryInput final : public IPlayerInput {
public:
    CMemoryInput(const float* samples, size_t frames, WORD channels, DWORD rate)
        : samples(samples),
          frames(frames),
          channels(channels),
          rate(rate)
    {}
    WORD Channels() const override { return channels; }
    DWORD Rate() const override { return rate; }
    LONGLONG FramesHint() const override { return static_cast<LONGLONG>(frames); }
    HRESULT Read(float* out, size_t maxFrames, size_t* got, std::string* error) override;

private:
    const float* samples;
    size_t frames;
    size_t done = 0;
    WORD channels;
    DWORD rate;
};

struct RenderSettings {
    static constexpr LONG kMaxBufferFrames = 1 << 20;
    static constexpr int kMaxOutputs = 16;

    LONG bufferFrames = 1024; // 1 .. kMaxBufferFrames
    bool sampleAccurate = false;
    int outputs = 1; // 1 .. kMaxOutputs, one sink per output pin
};

struct RenderStats {
    LONGLONG frames = 0; // pushed through the plug-in
    LONGLONG buffers = 0;
    size_t eventsQueued = 0;
    size_t notes = 0; // notes that start inside the rendered audio
};

// Frames done and expected (-1 when unknown), after every buffer.
using ProgressFn = std::function<void(LONGLONG done, LONGLONG total)>;

// Sets values, then sends the envelopes, through IMediaParams.
HRESULT ApplyParameters(CPlugin& plugin, const std::vector<ParamSetting>& settings,
                        const std::vector<ParamAutomation>& automation, std::string* error);

// Renders `input` through the plug-in into one consumer per output pin
// (outputs.size() must equal settings.outputs). A failure comes with a
// sentence in *error; the graph is taken apart and the instrument
// disconnected on every path.
HRESULT RenderThroughPlugin(CPlugin& plugin, const CMidiSchedule& schedule, const RenderSettings& settings,
                            IPlayerInput& input, const std::vector<AudioConsumer>& outputs, const ProgressFn& progress,
                            RenderStats* stats, std::string* error);
