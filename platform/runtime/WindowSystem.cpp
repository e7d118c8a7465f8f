// The window system's table and the lookups every window call shares.
#include "platform/runtime/WindowSystem.h"

#include <algorithm>
#include <cstring>

namespace ndx::win {

// Creates the shared window system on first use and finds records in it by handle. Find returns a
// shared pointer copied under the lock, so the record outlives its removal from the table for as
// long as a caller holds it.
WindowSystem& Sys()
{
    static WindowSystem* system = new WindowSystem();
    return *system;
}

std::shared_ptr<WindowRecord> Find(HWND hwnd)
{
    if (!hwnd) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    auto it = Sys().table.find(reinterpret_cast<uintptr_t>(hwnd));
    return it == Sys().table.end() ? nullptr : it->second;
}

bool SameName(const std::string& a, const char* b)
{
    // Equal lengths also keep b[i] inside its string in the loop.
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

void DropTimersOf(HWND hwnd)
{
    std::vector<TimerRecord>& timers = Sys().timers;
    timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const TimerRecord& t) { return t.hwnd == hwnd; }),
                 timers.end());
}

} // namespace ndx::win
