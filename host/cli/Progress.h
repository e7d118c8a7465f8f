// The progress bar of long renders: drawn on standard error only when it is
// a terminal and only once a render has taken more than a second, redrawn
// at most ten times a second, and wiped before anything else is printed.
#pragma once

#include "platform/win32/Types.h"

#include <chrono>

namespace cli {

class Progress {
public:
    explicit Progress(DWORD sampleRate);
    ~Progress();

    void Update(LONGLONG done, LONGLONG total);
    // Removes the bar, if one was drawn.
    void Finish();
    double ElapsedSeconds() const;

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point start = Clock::now();
    Clock::time_point lastDraw{};
    DWORD rate;
    bool terminal;
    bool drawn = false;
};

} // namespace cli
