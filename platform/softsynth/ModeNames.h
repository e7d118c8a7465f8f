// The eight channel modes by number, as the mode parameters (Passive, Active)
// select them, and the names a host shows and accepts for them. A host cannot
// learn these names from the plug-in: the mode parameters are plain numbers
// to the media-parameter interfaces.
#pragma once

#include <cstdint>

// Channel mode number; a parameter value may also give a number outside
// 0..7, which is no mode.
enum ChannelMode : int32_t {
    Normal = 0,
    Silence = 1,
    LeftOnly = 2,
    RightOnly = 3,
    CenterCancel = 4,
    SwapChannels = 5,
    AmpMod = 6,
    Mono = 7,
};

constexpr int32_t kModeCount = 8;

// 8-bit display names indexed by ChannelMode.
inline constexpr const char* kModeNames[kModeCount] = {
    "Normal", "Silence", "Left Only", "Right Only", "Center Cancel", "Swap Channels", "Amp Mod", "Mono",
};

// The display name for a mode number, or null when the number is no mode.
constexpr const char* ModeName(int32_t mode) noexcept
{
    return (mode >= 0 && mode < kModeCount) ? kModeNames[mode] : nullptr;
}
