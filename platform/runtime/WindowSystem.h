// Inside the headless window system (not for its callers): the per-process
// table of window records, the timer list and the interned fonts, shared by
// the files that implement the window calls. The table lock is recursive
// and is never held while a window procedure runs, so a procedure may
// create, destroy or message other windows freely.
#pragma once

#include "platform/runtime/Window.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ndx::win {

struct WindowRecord {
    HWND handle = nullptr;
    std::string className;
    WNDPROC proc = nullptr;
    LONG_PTR userData = 0;
    std::string text;
    DWORD style = 0;
    DWORD exStyle = 0;
    LONG_PTR id = 0;
    HWND parent = nullptr;
    std::vector<HWND> children; // creation order
    RECT rect{};                // relative to the parent, pixels
    HFONT font = nullptr;
    bool destroying = false;
    // Trackbar state (used by the trackbar class only).
    LONG rangeMin = 0;
    LONG rangeMax = 100;
    LONG pos = 0;
};

struct TimerRecord {
    HWND hwnd;
    UINT_PTR id;
    UINT interval;
    ULONGLONG due;
    TIMERPROC proc;
    ULONGLONG serial; // tells a replaced timer from the one that was collected
};

struct FontRecord {
    NDXFONTMETRICS metrics;
};

// One per process and never destroyed, so that windows and timers may still
// be touched from static destructors at exit.
struct WindowSystem {
    std::recursive_mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<WindowRecord>> table;
    uintptr_t nextHandle = 0x10010;
    std::vector<TimerRecord> timers;
    ULONGLONG clock = 0;
    ULONGLONG nextTimerSerial = 1;
    UINT_PTR nextThreadTimerId = 0x7F00;
    std::vector<std::unique_ptr<FontRecord>> fonts;
};
WindowSystem& Sys();

// The live record of hwnd, or null; holding it keeps the record alive.
std::shared_ptr<WindowRecord> Find(HWND hwnd);

// Class and face names compare ignoring ASCII case.
bool SameName(const std::string& a, const char* b);

// Removes every timer of hwnd; the caller holds the lock.
void DropTimersOf(HWND hwnd);

// The procedure of the built-in trackbar class.
LRESULT TrackbarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace ndx::win
