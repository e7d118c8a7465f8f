// Timers: a list kept with the window table and driven by NdxPumpTimers
// on a clock of its own, so hosts and tests decide when time passes.
#include "platform/runtime/WindowSystem.h"

#include <algorithm>
#include <new>

using namespace ndx::win;

// Keeps timers in a list and fires them against a clock that moves only when NdxPumpTimers is
// called. SetTimer adds or replaces an entry, keyed by window and id, and KillTimer removes it.
// The pump copies the due entries under the lock, then delivers them without it, so a callback may
// set or kill timers.
NDX_EXPORT UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    if (hwnd) {
        auto w = Find(hwnd);
        if (!w || w->destroying) return 0;
    } else {
        // Without a window there is nobody to message, so a callback is required, and the caller's
        // id is replaced by a generated one.
        if (!proc) return 0;
        id = Sys().nextThreadTimerId++;
    }
    UINT interval = std::max(elapse, USER_TIMER_MINIMUM);
    // With the clock at 100, a request for 5 ms is raised to 10 and falls due at 110.
    TimerRecord t{hwnd, id, interval, Sys().clock + interval, proc, Sys().nextTimerSerial++};
    auto it = std::find_if(Sys().timers.begin(), Sys().timers.end(),
                           [&](const TimerRecord& r) { return r.hwnd == hwnd && r.id == id; });
    try {
        if (it != Sys().timers.end()) *it = t;
        else Sys().timers.push_back(t);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (!hwnd) return id;
    // Zero means failure, so a window timer with id 0 reports 1, though its record keeps id 0.
    return id ? id : 1;
}

NDX_EXPORT BOOL KillTimer(HWND hwnd, UINT_PTR id)
{
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    auto it = std::find_if(Sys().timers.begin(), Sys().timers.end(),
                           [&](const TimerRecord& r) { return r.hwnd == hwnd && r.id == id; });
    if (it == Sys().timers.end()) return FALSE;
    Sys().timers.erase(it);
    return TRUE;
}

NDX_EXPORT int NdxPumpTimers(DWORD elapsedMs)
{
    std::vector<TimerRecord> due;
    ULONGLONG now;
    {
        std::lock_guard<std::recursive_mutex> guard(Sys().lock);
        Sys().clock += elapsedMs;
        now = Sys().clock;
        try {
            for (const TimerRecord& t : Sys().timers)
                if (t.due <= now) due.push_back(t);
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }
    // Earliest due first; timers due together fire in the order they were set.
    std::stable_sort(due.begin(), due.end(), [](const TimerRecord& a, const TimerRecord& b) {
        return a.due != b.due ? a.due < b.due : a.serial < b.serial;
    });
    int delivered = 0;
    for (const TimerRecord& t : due) {
        {
            // Skip timers killed or replaced by an earlier delivery of this pump.
            std::lock_guard<std::recursive_mutex> guard(Sys().lock);
            auto it = std::find_if(Sys().timers.begin(), Sys().timers.end(),
                                   [&](const TimerRecord& r) { return r.serial == t.serial; });
            if (it == Sys().timers.end()) continue;
            // Counted from the new clock, so missed periods are not made up: a 10 ms timer pumped
            // by 35 ms fires once.
            it->due = now + it->interval;
        }
        if (t.proc) t.proc(t.hwnd, WM_TIMER, t.id, static_cast<DWORD>(now));
        else SendMessageA(t.hwnd, WM_TIMER, t.id, 0);
        ++delivered;
    }
    return delivered;
}

NDX_EXPORT ULONGLONG NdxTimerClock(void)
{
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    return Sys().clock;
}
