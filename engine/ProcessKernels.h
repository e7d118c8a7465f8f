// The frame loops of the gate processor, generated for every mode pair from
// the modes in ChannelModes.h. The pair is chosen once per call (one kernel
// per pair), so the per-frame work is straight-line arithmetic: both modes of
// the frame, then the crossfade of the two.
#pragma once

#include <cstddef>
#include <cstdint>

// One sub-block's frames as the kernels see them: interleaved floats, the
// stride counted in floats. Only the first two channels of a frame are read
// or written; a one-channel frame x is processed as the pair (x, x) and takes
// the left result.
struct FrameBlock {
    enum Path : uint8_t {
        Stereo,  // two channels packed on both sides, same buffer or disjoint
        Strided, // anything else: per-frame loads and stores
    };
    const float* in;
    float* out;
    uint32_t inStride;
    uint32_t outStride;
    uint32_t inChannels;
    uint32_t outChannels;
    Path path;
    bool backward; // Strided over overlapping memory with the output ahead

    // Fills in path and backward for `frames` frames.
    void Classify(size_t frames);
};

struct MixKernels {
    // Frames [first, first + n) at one fade.
    void (*constant)(const FrameBlock& block, size_t first, size_t n, float fade);
    // Frames [first, first + n), frame first + k at fades[k].
    void (*ramp)(const FrameBlock& block, size_t first, size_t n, const float* fades);
};

// The switch between the settled-fade loops: KernelsFor hands out the one on
// the processor's wide vectors (AVX) where it has them, unless this turned it
// off. Only for tests and benchmarks that compare the two loops, which give
// the same bits; the module never calls it. A processor keeps the kernels it
// found until its mode values change, so switch before its first Process.
// Returns the previous setting.
bool UseWideKernels(bool on);
// Whether this processor has the wide vectors at all.
bool WideKernelsAvailable();

// The kernels of a mode pair. Mode numbers outside 0..7 give silence.
const MixKernels& KernelsFor(int32_t passiveMode, int32_t activeMode);

// The Enabled-off copy between layouts that differ, frame by frame over the
// first two channels: mono to stereo duplicates, stereo to mono takes the
// first channel. Safe when both sides share a buffer.
void CopyFrames(const FrameBlock& block, size_t frames);
