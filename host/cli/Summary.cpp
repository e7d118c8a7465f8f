// The render summary.
#include "host/cli/Summary.h"

#include <cstdio>

namespace cli {

// Formats the line that closes a render. SummaryLine divides frames by rate to get the audio
// length, shows it through Duration, and divides it by the elapsed time for the speed.
std::string Duration(double seconds)
{
    char buffer[48];
    if (seconds < 60) {
        std::snprintf(buffer, sizeof buffer, "%.3f s", seconds);
    } else {
        // For 83.5 seconds this gives 1 minute and 23.5 left, printed as "1:23.500".
        const long long minutes = static_cast<long long>(seconds / 60);
        std::snprintf(buffer, sizeof buffer, "%lld:%06.3f", minutes, seconds - static_cast<double>(minutes) * 60);
    }
    return buffer;
}

std::string SummaryLine(const RenderStats& stats, WORD channels, DWORD rate, double elapsedSeconds,
                        const std::string& targets)
{
    // A rate of 0 gives length 0 instead of a division by zero.
    const double audio = rate ? static_cast<double>(stats.frames) / rate : 0;
    char speed[48];
    if (elapsedSeconds > 0 && stats.frames > 0)
        std::snprintf(speed, sizeof speed, "%.0fx real time", audio / elapsedSeconds);
    else std::snprintf(speed, sizeof speed, "no audio");
    char line[256];
    std::snprintf(line, sizeof line, "rendered %lld frames (%s, %s, %u Hz), %zu note%s, in %.3f s, %s -> ",
                  static_cast<long long>(stats.frames), Duration(audio).c_str(), channels == 1 ? "mono" : "stereo",
                  rate, stats.notes, stats.notes == 1 ? "" : "s", elapsedSeconds, speed);
    // Appended outside the fixed buffer, so long paths are not cut.
    return line + targets;
}

} // namespace cli
