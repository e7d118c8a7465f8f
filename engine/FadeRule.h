// How the crossfade moves by one frame. The rule for a sub-block is fixed by
// the note state at its start; the fade itself is a float stored after every
// step, so 200 steps from 0 leave it just below 1.0 and the 201st clamps.
#pragma once

#include <bit>
#include <cstdint>

// 0.005 as the single-precision value 0x3BA3D70A.
inline constexpr float kFadeStep = std::bit_cast<float>(0x3BA3D70Au);

struct FadeRule {
    enum Kind : uint8_t {
        FollowTarget, // the modulation controller drives the fade towards target
        Rise,         // a note is held or a timed note sounds
        Fall,         // nothing sounds
    };
    Kind kind;
    float target; // FollowTarget only

    float Next(float fade) const
    {
        switch (kind) {
        case FollowTarget:
            // Both tests, in this order, every frame: the fade settles within
            // one step at or above the target.
            if (fade > target) fade -= kFadeStep;
            if (fade < target) fade += kFadeStep;
            return fade;
        case Rise:
            if (fade < 1.0f) fade += kFadeStep;
            if (fade > 1.0f) fade = 1.0f;
            return fade;
        case Fall:
        default:
            if (fade > 0.0f) fade -= kFadeStep;
            if (fade < 0.0f) fade = 0.0f;
            return fade;
        }
    }

    // Next depends on the fade alone, so once a frame leaves the fade
    // bit-for-bit unchanged every later frame of the sub-block does too.
    static bool Same(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }
};
