// CGateTimeline: what the gate did, read back from the rendered audio. Each
// output frame is compared with what every channel mode makes of the input
// frame; runs of frames that one mode gives exactly are the gate at rest
// (closed: the Passive mode; open: the Active mode), runs that no mode gives
// are crossfades. The gate starts closed, and each crossfade that ends in
// the other mode opens or closes it; a crossfade that comes back to the
// mode it left is a note shorter than the fade. A change of mode without a
// crossfade is a change of the mode in force (automation).
//
// Only the runs are kept, and the waveforms as a few thousand min/max bins
// for the plot, so any length of audio takes little memory. The input is
// fed as the player reads it (ahead of the plug-in) and the output as the
// plug-in delivers it; the frames in between wait in a queue.
#pragma once

#include "platform/win32/Types.h"

#include <string>
#include <vector>

// What each channel mode makes of a frame, in the plug-in's arithmetic
// (mode numbers as the parameters give them; others give silence).
void GateModeFrame(int mode, float l, float r, float* outL, float* outR);

struct GateRun {
    LONGLONG start = 0;
    LONGLONG end = 0; // one past the last frame
    bool crossfade = false;
    unsigned modes = 0;   // bit m: mode m gives every frame of the run exactly
    LONGLONG unclear = 0; // frames at its end that every mode gives (silent input)
};

struct GateEvent {
    enum Kind { Start, Opens, Closes, OpensAndCloses, PassiveChanges, ActiveChanges, End };
    Kind kind = Start;
    LONGLONG frame = 0;
    LONGLONG length = 0; // frames of the crossfade; 0 for the others
    int from = -1;       // mode before (-1 none)
    int to = -1;         // mode after
    bool open = false;   // the gate's state after the event
};

// Min and max of each channel over a stretch of frames, for drawing.
struct WaveBin {
    float inMin[2] = {0, 0}, inMax[2] = {0, 0};
    float outMin[2] = {0, 0}, outMax[2] = {0, 0};
    bool used = false;
};

class CGateTimeline {
public:
    // The modes in force when rendering starts; the bins are merged pairwise
    // whenever there are more than 2 x `columns` of them.
    CGateTimeline(int channels, int passiveMode, int activeMode, size_t columns = 1200);

    // Input frames, in order, as they are read.
    void Input(const float* samples, size_t frames);
    // Output frames, in order; each takes the oldest input frame waiting.
    // E_UNEXPECTED (with a sentence) when more comes out than went in.
    HRESULT Output(const float* samples, size_t frames, std::string* error);

    // After the last output: the runs with short mode coincidences inside
    // crossfades folded in, and the events read from them.
    void Finish();

    int Channels() const { return channels; }
    LONGLONG Frames() const { return frames; }
    const std::vector<GateRun>& Runs() const { return runs; }
    const std::vector<GateEvent>& Events() const { return events; }
    // The mode a run is named by: the expected one when it fits, else the
    // first fitting in a fixed order.
    int ModeOf(const GateRun& run, int expected) const;
    // Whether the gate is open during each run (after Finish).
    const std::vector<bool>& OpenDuring() const { return openDuring; }
    // The mode each run is named by (after Finish); -1 for crossfades.
    const std::vector<int>& ModeDuring() const { return modeDuring; }
    const std::vector<WaveBin>& Bins() const { return bins; }
    LONGLONG BinFrames() const { return binFrames; }
    // The largest sample magnitude seen, in or out.
    float Peak() const { return peak; }

private:
    void Frame(const float* in, const float* out);
    void Bin(const float* in, const float* out);

    const int channels;
    int passive;
    int active;
    size_t columns;
    std::vector<float> queue; // input frames waiting for their output
    size_t queueHead = 0;
    LONGLONG frames = 0;
    std::vector<GateRun> runs;
    std::vector<GateEvent> events;
    std::vector<bool> openDuring;
    std::vector<int> modeDuring;
    std::vector<WaveBin> bins;
    LONGLONG binFrames = 1;
    LONGLONG inBin = 0;
    float peak = 0;
};
