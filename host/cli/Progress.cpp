// The render progress bar.
#include "host/cli/Progress.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace cli {

namespace {

// Draws and wipes the progress line of a render on standard error. Update returns early unless a
// terminal is there and enough time has passed. drawn records whether a line is on screen, so
// Finish, which the destructor also runs, does nothing when there is none or when it is called
// again. Times are cut to whole seconds, so 75.9 shows as 1:15.
std::string MinutesAndSeconds(double seconds)
{
    if (seconds < 0) seconds = 0;
    const long long whole = static_cast<long long>(seconds);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", whole / 60, whole % 60);
    return buffer;
}

} // namespace

// A rate of 0 becomes 1, because Update divides by it.
Progress::Progress(DWORD sampleRate) : rate(sampleRate ? sampleRate : 1), terminal(::isatty(2) == 1) {}

Progress::~Progress()
{
    Finish();
}

double Progress::ElapsedSeconds() const
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Progress::Update(LONGLONG done, LONGLONG total)
{
    if (!terminal) return;
    const Clock::time_point now = Clock::now();
    if (now - start < std::chrono::seconds(1)) return;
    if (drawn && now - lastDraw < std::chrono::milliseconds(100)) return;
    lastDraw = now;
    drawn = true;
    const double at = static_cast<double>(done) / rate;
    if (total > 0) {
        // Capped at 1 so that filled can't exceed kWidth, whose remainder is cast to an unsigned
        // count. A quarter done gives 8 marks and 24 dots.
        const double fraction = done >= total ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
        constexpr int kWidth = 32;
        const int filled = static_cast<int>(fraction * kWidth);
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(kWidth - filled), '.');
        std::fprintf(stderr, "\r[%s] %3d%%  %s / %s", bar.c_str(), static_cast<int>(fraction * 100),
                     MinutesAndSeconds(at).c_str(), MinutesAndSeconds(static_cast<double>(total) / rate).c_str());
    } else {
        std::fprintf(stderr, "\rrendered %s", MinutesAndSeconds(at).c_str());
    }
    std::fflush(stderr);
}

void Progress::Finish()
{
    if (!drawn) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn = false;
}

} // namespace cli
