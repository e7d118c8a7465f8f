// The one line a render ends with.
#pragma once

#include "host/player/Player.h"

#include <string>

namespace cli {

// "rendered 441000 frames (10.000 s, stereo, 44100 Hz), 12 notes, in 0.052 s,
// 192x real time -> out.wav"
std::string SummaryLine(const RenderStats& stats, WORD channels, DWORD rate, double elapsedSeconds,
                        const std::string& targets);

// "10.000 s" or "10:00.000".
std::string Duration(double seconds);

} // namespace cli
