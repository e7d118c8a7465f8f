// The headless window system: a table of window records keyed by handle,
// the built-in control classes, SendMessage and the timer list. The table
// lock is never held while a window procedure runs, so a procedure may
// create, destroy or message other windows freely.
#include "platform/runtime/Window.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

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
    std::vector<HWND> children;  // creation order
    RECT rect{};                 // relative to the parent, pixels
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
    ULONGLONG serial;  // tells a replaced timer from the one that was collected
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
WindowSystem& Sys()
{
    static WindowSystem* system = new WindowSystem();
    return *system;
}


bool SameName(const std::string& a, const char* b)
{
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

std::shared_ptr<WindowRecord> Find(HWND hwnd)
{
    if (!hwnd) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    auto it = Sys().table.find(reinterpret_cast<uintptr_t>(hwnd));
    return it == Sys().table.end() ? nullptr : it->second;
}

LONG Clamp(const WindowRecord& w, LONG v)
{
    LONG lo = std::min(w.rangeMin, w.rangeMax), hi = std::max(w.rangeMin, w.rangeMax);
    return std::clamp(v, lo, hi);
}

LRESULT TrackbarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto w = Find(hwnd);
    if (!w) return 0;
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    switch (message) {
    case TBM_GETPOS: return w->pos;
    case TBM_GETRANGEMIN: return w->rangeMin;
    case TBM_GETRANGEMAX: return w->rangeMax;
    case TBM_SETPOS: w->pos = Clamp(*w, static_cast<LONG>(lParam)); return 0;
    case TBM_SETRANGE:
        w->rangeMin = LOWORD(static_cast<uintptr_t>(lParam));
        w->rangeMax = HIWORD(static_cast<uintptr_t>(lParam));
        w->pos = Clamp(*w, w->pos);
        return 0;
    case TBM_SETRANGEMIN: w->rangeMin = static_cast<LONG>(lParam); w->pos = Clamp(*w, w->pos); return 0;
    case TBM_SETRANGEMAX: w->rangeMax = static_cast<LONG>(lParam); w->pos = Clamp(*w, w->pos); return 0;
    default: break;
    }
    (void)wParam;
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

struct ClassEntry {
    std::string name;
    WNDPROC proc;
};
std::vector<ClassEntry>& Classes()
{
    static auto* classes = new std::vector<ClassEntry>{
        {WC_STATIC, &DefWindowProcA},
        {TRACKBAR_CLASS, &TrackbarProc},
        {WC_DIALOG, &DefWindowProcA},
    };
    return *classes;
}

WNDPROC FindClass(const char* name)
{
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    for (const ClassEntry& c : Classes())
        if (SameName(c.name, name)) return c.proc;
    return nullptr;
}

// Drops a destroyed window's record, its place among its parent's children
// and its timers.
void Forget(HWND hwnd)
{
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    auto w = Find(hwnd);
    if (!w) return;
    if (auto p = Find(w->parent)) {
        auto& siblings = p->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), hwnd), siblings.end());
    }
    Sys().timers.erase(std::remove_if(Sys().timers.begin(), Sys().timers.end(), [&](const TimerRecord& t) { return t.hwnd == hwnd; }),
                 Sys().timers.end());
    Sys().table.erase(reinterpret_cast<uintptr_t>(hwnd));
}

void DestroyTree(HWND hwnd)
{
    std::shared_ptr<WindowRecord> w;
    {
        std::lock_guard<std::recursive_mutex> guard(Sys().lock);
        w = Find(hwnd);
        if (!w || w->destroying) return;
        w->destroying = true;
        // No timer of a window that is going away fires any more.
        Sys().timers.erase(std::remove_if(Sys().timers.begin(), Sys().timers.end(), [&](const TimerRecord& t) { return t.hwnd == hwnd; }),
                     Sys().timers.end());
    }
    SendMessageA(hwnd, WM_DESTROY, 0, 0);
    for (;;) {
        HWND child = nullptr;
        {
            std::lock_guard<std::recursive_mutex> guard(Sys().lock);
            for (HWND c : w->children) {
                auto cw = Find(c);
                if (cw && !cw->destroying) { child = c; break; }
            }
        }
        if (!child) break;
        DestroyTree(child);
    }
    SendMessageA(hwnd, WM_NCDESTROY, 0, 0);
    Forget(hwnd);
}

} // namespace

NDX_EXPORT BOOL RegisterClassA(LPCSTR className, WNDPROC proc)
{
    if (!className || !*className || !proc) return FALSE;
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    if (FindClass(className)) return FALSE;
    try {
        Classes().push_back({className, proc});
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
    return TRUE;
}

NDX_EXPORT HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style,
                                int x, int y, int cx, int cy, HWND parent, UINT_PTR id,
                                void* /*instance*/, void* param)
{
    if (!className) return nullptr;
    WNDPROC proc = FindClass(className);
    if (!proc) return nullptr;
    HWND hwnd = nullptr;
    try {
        std::lock_guard<std::recursive_mutex> guard(Sys().lock);
        std::shared_ptr<WindowRecord> p;
        if (parent) {
            p = Find(parent);
            if (!p || p->destroying) return nullptr;
        } else if (style & WS_CHILD) {
            return nullptr;
        }
        auto w = std::make_shared<WindowRecord>();
        hwnd = reinterpret_cast<HWND>(Sys().nextHandle);
        Sys().nextHandle += 0x10;
        w->handle = hwnd;
        w->className = className;
        w->proc = proc;
        w->text = windowName ? windowName : "";
        w->style = style;
        w->exStyle = exStyle;
        w->id = static_cast<LONG_PTR>(id);
        w->parent = parent;
        w->rect = RECT{x, y, x + std::max(cx, 0), y + std::max(cy, 0)};
        if (p) p->children.reserve(p->children.size() + 1);
        Sys().table.emplace(reinterpret_cast<uintptr_t>(hwnd), w);
        if (p) p->children.push_back(hwnd);
    } catch (const std::bad_alloc&) {
        if (hwnd) Forget(hwnd);
        return nullptr;
    }
    if (SendMessageA(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(param)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    return hwnd;
}

NDX_EXPORT BOOL DestroyWindow(HWND hwnd)
{
    auto w = Find(hwnd);
    if (!w || w->destroying) return FALSE;
    DestroyTree(hwnd);
    return TRUE;
}

NDX_EXPORT BOOL IsWindow(HWND hwnd) { return Find(hwnd) ? TRUE : FALSE; }

NDX_EXPORT LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto w = Find(hwnd);  // keeps the record alive while its procedure runs
    if (!w) return 0;
    WNDPROC proc;
    {
        std::lock_guard<std::recursive_mutex> guard(Sys().lock);
        proc = w->proc;
    }
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

NDX_EXPORT LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto w = Find(hwnd);
    if (!w) return 0;
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    switch (message) {
    case WM_SETTEXT:
        try {
            w->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
        } catch (const std::bad_alloc&) {
            return FALSE;
        }
        return TRUE;
    case WM_GETTEXT: {
        char* buffer = reinterpret_cast<char*>(lParam);
        if (!buffer || wParam == 0) return 0;
        size_t n = std::min(w->text.size(), static_cast<size_t>(wParam) - 1);
        std::memcpy(buffer, w->text.data(), n);
        buffer[n] = '\0';
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(w->text.size());
    case WM_SETFONT: w->font = reinterpret_cast<HFONT>(wParam); return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(w->font);
    default: return 0;
    }
}

NDX_EXPORT LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return proc ? proc(hwnd, message, wParam, lParam) : DefWindowProcA(hwnd, message, wParam, lParam);
}

NDX_EXPORT LONG_PTR GetWindowLongPtrA(HWND hwnd, int index)
{
    auto w = Find(hwnd);
    if (!w) return 0;
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_USERDATA: return w->userData;
    case GWLP_ID: return w->id;
    case GWL_STYLE: return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->exStyle);
    default: return 0;
    }
}

NDX_EXPORT LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value)
{
    auto w = Find(hwnd);
    if (!w) return 0;
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    LONG_PTR old = GetWindowLongPtrA(hwnd, index);
    switch (index) {
    case GWLP_WNDPROC: w->proc = reinterpret_cast<WNDPROC>(value); break;
    case GWLP_USERDATA: w->userData = value; break;
    case GWLP_ID: w->id = value; break;
    case GWL_STYLE: w->style = static_cast<DWORD>(value); break;
    case GWL_EXSTYLE: w->exStyle = static_cast<DWORD>(value); break;
    default: return 0;
    }
    return old;
}

NDX_EXPORT HWND GetParent(HWND hwnd)
{
    auto w = Find(hwnd);
    return w ? w->parent : nullptr;
}

NDX_EXPORT HWND GetWindow(HWND hwnd, UINT relation)
{
    auto w = Find(hwnd);
    if (!w) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    if (relation == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
    auto p = Find(w->parent);
    if (!p) return nullptr;
    auto it = std::find(p->children.begin(), p->children.end(), hwnd);
    if (it == p->children.end()) return nullptr;
    if (relation == GW_HWNDNEXT) return (it + 1 == p->children.end()) ? nullptr : *(it + 1);
    if (relation == GW_HWNDPREV) return it == p->children.begin() ? nullptr : *(it - 1);
    return nullptr;
}

NDX_EXPORT HWND GetDlgItem(HWND parent, int id)
{
    auto p = Find(parent);
    if (!p) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    for (HWND c : p->children) {
        auto w = Find(c);
        if (w && static_cast<int>(w->id) == id) return c;
    }
    return nullptr;
}

NDX_EXPORT int GetDlgCtrlID(HWND hwnd)
{
    auto w = Find(hwnd);
    return w ? static_cast<int>(w->id) : 0;
}

NDX_EXPORT int GetClassNameA(HWND hwnd, LPSTR buffer, int size)
{
    auto w = Find(hwnd);
    if (!w || !buffer || size <= 0) return 0;
    size_t n = std::min(w->className.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, w->className.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

NDX_EXPORT BOOL SetWindowTextA(HWND hwnd, LPCSTR text)
{
    if (!IsWindow(hwnd)) return FALSE;
    return SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

NDX_EXPORT int GetWindowTextA(HWND hwnd, LPSTR buffer, int size)
{
    if (!buffer || size <= 0) return 0;
    buffer[0] = '\0';
    return static_cast<int>(SendMessageA(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

NDX_EXPORT int GetWindowTextLengthA(HWND hwnd) { return static_cast<int>(SendMessageA(hwnd, WM_GETTEXTLENGTH, 0, 0)); }

NDX_EXPORT BOOL SetDlgItemTextA(HWND parent, int id, LPCSTR text)
{
    HWND item = GetDlgItem(parent, id);
    return item ? SetWindowTextA(item, text) : FALSE;
}

NDX_EXPORT BOOL EnableWindow(HWND hwnd, BOOL enable)
{
    auto w = Find(hwnd);
    if (!w) return FALSE;
    bool wasDisabled, changed;
    {
        std::lock_guard<std::recursive_mutex> guard(Sys().lock);
        wasDisabled = (w->style & WS_DISABLED) != 0;
        if (enable) w->style &= ~WS_DISABLED;
        else w->style |= WS_DISABLED;
        changed = wasDisabled == (enable != 0);
    }
    if (changed) SendMessageA(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled ? TRUE : FALSE;
}

NDX_EXPORT BOOL IsWindowEnabled(HWND hwnd)
{
    auto w = Find(hwnd);
    return (w && !(w->style & WS_DISABLED)) ? TRUE : FALSE;
}

NDX_EXPORT BOOL ShowWindow(HWND hwnd, int command)
{
    auto w = Find(hwnd);
    if (!w) return FALSE;
    bool was, now = command != SW_HIDE;
    {
        std::lock_guard<std::recursive_mutex> guard(Sys().lock);
        was = (w->style & WS_VISIBLE) != 0;
        if (now) w->style |= WS_VISIBLE;
        else w->style &= ~WS_VISIBLE;
    }
    if (was != now) SendMessageA(hwnd, WM_SHOWWINDOW, now ? TRUE : FALSE, 0);
    return was ? TRUE : FALSE;
}

NDX_EXPORT BOOL IsWindowVisible(HWND hwnd)
{
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    auto w = Find(hwnd);
    if (!w) return FALSE;
    for (; w; w = Find(w->parent))
        if (!(w->style & WS_VISIBLE)) return FALSE;
    return TRUE;
}

NDX_EXPORT BOOL MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL /*repaint*/)
{
    auto w = Find(hwnd);
    if (!w) return FALSE;
    {
        std::lock_guard<std::recursive_mutex> guard(Sys().lock);
        w->rect = RECT{x, y, x + std::max(cx, 0), y + std::max(cy, 0)};
    }
    SendMessageA(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
    SendMessageA(hwnd, WM_SIZE, 0, MAKELPARAM(static_cast<WORD>(std::max(cx, 0)), static_cast<WORD>(std::max(cy, 0))));
    return TRUE;
}

NDX_EXPORT BOOL GetWindowRect(HWND hwnd, LPRECT rect)
{
    auto w = Find(hwnd);
    if (!w || !rect) return FALSE;
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    *rect = w->rect;
    return TRUE;
}

NDX_EXPORT BOOL GetClientRect(HWND hwnd, LPRECT rect)
{
    auto w = Find(hwnd);
    if (!w || !rect) return FALSE;
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    *rect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    return TRUE;
}

NDX_EXPORT UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    if (hwnd) {
        auto w = Find(hwnd);
        if (!w || w->destroying) return 0;
    } else {
        if (!proc) return 0;
        id = Sys().nextThreadTimerId++;
    }
    UINT interval = std::max(elapse, USER_TIMER_MINIMUM);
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

NDX_EXPORT int MulDiv(int number, int numerator, int denominator)
{
    if (denominator == 0) return -1;
    long long p = static_cast<long long>(number) * numerator;
    long long q = denominator;
    // Round half away from zero.
    long long r = (p >= 0) == (q > 0) ? (std::llabs(p) + std::llabs(q) / 2) / std::llabs(q)
                                      : -((std::llabs(p) + std::llabs(q) / 2) / std::llabs(q));
    if (r > INT32_MAX || r < INT32_MIN) return -1;
    return static_cast<int>(r);
}

NDX_EXPORT HFONT NdxGetFont(LPCSTR faceName, int pointSize)
{
    if (!faceName) faceName = "";
    if (pointSize <= 0) pointSize = 8;
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    for (const auto& f : Sys().fonts)
        if (f->metrics.pointSize == pointSize && SameName(f->metrics.faceName, faceName))
            return reinterpret_cast<HFONT>(f.get());
    auto f = std::unique_ptr<FontRecord>(new (std::nothrow) FontRecord{});
    if (!f) return nullptr;
    std::strncpy(f->metrics.faceName, faceName, sizeof f->metrics.faceName - 1);
    f->metrics.pointSize = pointSize;
    f->metrics.baseUnitX = std::max(1, MulDiv(6, pointSize, 8));
    f->metrics.baseUnitY = std::max(1, MulDiv(13, pointSize, 8));
    try {
        Sys().fonts.push_back(std::move(f));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return reinterpret_cast<HFONT>(Sys().fonts.back().get());
}

NDX_EXPORT BOOL NdxGetFontMetrics(HFONT font, NDXFONTMETRICS* metrics)
{
    if (!metrics) return FALSE;
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    for (const auto& f : Sys().fonts)
        if (reinterpret_cast<HFONT>(f.get()) == font) {
            *metrics = f->metrics;
            return TRUE;
        }
    // The system font.
    *metrics = NDXFONTMETRICS{8, 16, 0, "System"};
    return font == nullptr ? TRUE : FALSE;
}

NDX_EXPORT BOOL MapDialogRect(HWND dialog, LPRECT rect)
{
    if (!rect || !IsWindow(dialog)) return FALSE;
    NDXFONTMETRICS m;
    NdxGetFontMetrics(reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0)), &m);
    rect->left = MulDiv(rect->left, m.baseUnitX, 4);
    rect->right = MulDiv(rect->right, m.baseUnitX, 4);
    rect->top = MulDiv(rect->top, m.baseUnitY, 8);
    rect->bottom = MulDiv(rect->bottom, m.baseUnitY, 8);
    return TRUE;
}

NDX_EXPORT BOOL NdxUserDragTrackbar(HWND trackbar, LONG pos)
{
    char cls[32];
    if (!GetClassNameA(trackbar, cls, sizeof cls) || !SameName(cls, TRACKBAR_CLASS)) return FALSE;
    for (HWND h = trackbar; h; h = GetParent(h))
        if (!IsWindowEnabled(h)) return FALSE;
    if (!IsWindowVisible(trackbar)) return FALSE;
    SendMessageA(trackbar, TBM_SETPOS, TRUE, pos);
    LONG now = static_cast<LONG>(SendMessageA(trackbar, TBM_GETPOS, 0, 0));
    UINT message = (GetWindowLongPtrA(trackbar, GWL_STYLE) & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
    HWND parent = GetParent(trackbar);
    LPARAM self = reinterpret_cast<LPARAM>(trackbar);
    SendMessageA(parent, message, MAKEWPARAM(TB_THUMBTRACK, static_cast<WORD>(now)), self);
    SendMessageA(parent, message, MAKEWPARAM(TB_THUMBPOSITION, static_cast<WORD>(now)), self);
    SendMessageA(parent, message, MAKEWPARAM(TB_ENDTRACK, 0), self);
    return TRUE;
}

NDX_EXPORT int NdxLiveWindowCount(void)
{
    std::lock_guard<std::recursive_mutex> guard(Sys().lock);
    return static_cast<int>(Sys().table.size());
}
