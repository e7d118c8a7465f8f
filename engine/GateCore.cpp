// The gate core's stream-reset cut and the mix of a sub-block.
#include "engine/GateCore.h"

#include <algorithm>

namespace {

// Frames whose fades are collected before the mix of a moving fade runs.
constexpr uint32_t kRampChunk = 256;

} // namespace

void CutHoldsBefore(ActiveEventList& events, int64_t position)
{
    for (SynthEvent& e : events) {
        if (e.sampleTime < position) CutHold(e);
    }
}

float MixSubBlock(float fade, const FadeRule& rule, const MixKernels& kernels, const FrameBlock* block, uint32_t frames,
                  uint32_t writable)
{
    if (!block) writable = 0;

    if (writable && block->backward) {
        // Output ahead of the input in shared memory: write from the last
        // chunk to the first, recomputing each chunk's starting fade from the
        // fade at frame 0 (the recurrence is cheap and settles quickly).
        for (uint32_t end = writable; end > 0;) {
            const uint32_t first = (end - 1) / kRampChunk * kRampChunk;
            float f = fade;
            for (uint32_t i = 0; i < first; ++i) {
                const float next = rule.Next(f);
                if (FadeRule::Same(next, f)) break;
                f = next;
            }
            float fades[kRampChunk];
            for (uint32_t k = 0; k < end - first; ++k) fades[k] = f = rule.Next(f);
            kernels.ramp(*block, first, end - first, fades);
            end = first;
        }
        writable = 0; // written; what follows only moves the fade
    }

    float fades[kRampChunk];
    uint32_t i = 0;
    while (i < frames) {
        // Collect the frames over which the fade moves.
        uint32_t k = 0;
        const uint32_t room = std::min(kRampChunk, frames - i);
        while (k < room) {
            const float next = rule.Next(fade);
            if (FadeRule::Same(next, fade)) break;
            fade = next;
            fades[k++] = next;
        }
        if (k == 0) {
            // The fade has settled: every remaining frame has this fade.
            if (i < writable) kernels.constant(*block, i, writable - i, fade);
            break;
        }
        if (i < writable) kernels.ramp(*block, i, std::min(k, writable - i), fades);
        i += k;
    }
    return fade;
}
