// The eight channel modes: what each makes of a frame's first two channels.
// This scalar table is the definition; the vector kernels in ProcessKernels
// compute exactly the same operations, lane by lane, in the same order.
#pragma once

#include "params/ParamTable.h"

struct StereoPair {
    float left;
    float right;
};

// Mode numbers outside 0..7 give silence, exactly like Silence itself, so the
// kernels fold every such number onto Silence.
constexpr int32_t KernelMode(int32_t mode) { return mode >= 0 && mode < kModeCount ? mode : Silence; }

template <int32_t M>
inline StereoPair ModePair(float l, float r)
{
    if constexpr (M == Normal) return {l, r};
    else if constexpr (M == LeftOnly) return {l, l};
    else if constexpr (M == RightOnly) return {r, r};
    // The plain difference, not halved.
    else if constexpr (M == CenterCancel) return {l - r, l - r};
    else if constexpr (M == SwapChannels) return {r, l};
    // Each channel modulates the other.
    else if constexpr (M == AmpMod) return {l * r, l * r};
    else if constexpr (M == Mono) return {(l + r) * 0.5f, (l + r) * 0.5f};
    else return {0.0f, 0.0f};
}

// The crossfade of one channel. Written out in full even at a fade of exactly
// 0 or 1: dropping the 0*x term would change signed zeros and stop Inf and
// NaN from propagating.
inline float MixChannel(float fade, float passive, float active)
{
    return (1.0f - fade) * passive + fade * active;
}
