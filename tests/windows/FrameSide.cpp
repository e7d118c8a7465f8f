// The system's side of the property-page test (see FrameSide.h).
#include "tests/windows/FrameSide.h"

#include "tests/windows/PngFile.h"

#include <windows.h>

#include <commctrl.h>
#include <olectl.h>

#include <cstring>
#include <vector>

namespace sys {

namespace {

// Windows cross the header as void*, and each function turns them back into HWND through this
// cast, which checks nothing.
HWND Hwnd(void* window)
{
    return static_cast<HWND>(window);
}

// Polls every 10 ms until found() answers non-null or the time is up.
template <typename Find>
void* PollFor(uint32_t milliseconds, Find found)
{
    // The deadline is set once, and each round searches before it looks at the clock, so a wait of
    // 0 ms still makes one attempt.
    const ULONGLONG until = GetTickCount64() + milliseconds;
    for (;;) {
        if (void* w = found()) return w;
        if (GetTickCount64() >= until) return nullptr;
        Sleep(10);
    }
}

struct TopSearch {
    const char* caption;
    HWND found;
};

// Returning TRUE goes on to the next window and FALSE ends the enumeration, so the first match
// wins.
BOOL CALLBACK FindTop(HWND window, LPARAM data)
{
    auto* search = reinterpret_cast<TopSearch*>(data);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    // Other processes' windows are passed over before their captions are read, so an equal caption
    // elsewhere cannot match.
    if (process != GetCurrentProcessId()) return TRUE;
    char caption[256] = {};
    GetWindowTextA(window, caption, sizeof caption);
    if (std::strstr(caption, search->caption) == nullptr) return TRUE;
    search->found = window;
    return FALSE;
}

struct ControlSearch {
    int id;
    const char* className;
    HWND found;
};

// EnumChildWindows visits descendants at every depth, so a control inside the page's dialog is
// found from the frame. Both id and class must match.
BOOL CALLBACK FindControl(HWND child, LPARAM data)
{
    auto* search = reinterpret_cast<ControlSearch*>(data);
    char cls[64] = {};
    GetClassNameA(child, cls, sizeof cls);
    if (GetDlgCtrlID(child) != search->id || lstrcmpiA(cls, search->className) != 0) return TRUE;
    search->found = child;
    return FALSE;
}

bool ToScreen(HWND window, const RECT& client, ScreenRect* out)
{
    POINT corners[2] = {{client.left, client.top}, {client.right, client.bottom}};
    // MapWindowPoints also returns 0 when the client origin lies exactly at the screen's origin.
    // Clearing the last error first tells that valid 0 from a failure.
    SetLastError(0);
    if (MapWindowPoints(window, HWND_DESKTOP, corners, 2) == 0 && GetLastError() != 0) return false;
    *out = ScreenRect{corners[0].x, corners[0].y, corners[1].x, corners[1].y};
    return true;
}

} // namespace

// Shared by the caller and the frame thread, so it must outlive the thread. The object is held as
// a plain pointer without a reference of its own: the caller keeps it alive for the whole run. The
// caption is a copy, because the thread may read it after OpenPropertyFrame has returned.
struct FrameRun {
    IUnknown* object;
    CLSID page;
    std::u16string caption;
    HANDLE thread = nullptr;
    HRESULT hr = E_PENDING;
};

namespace {

DWORD WINAPI FrameThread(LPVOID parameter)
{
    auto* run = static_cast<FrameRun*>(parameter);
    // A failed initialization skips the frame and becomes the run's result. Only a successful one
    // is paired with CoUninitialize.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(hr)) {
        hr = OleCreatePropertyFrame(nullptr, 0, 0, reinterpret_cast<LPCOLESTR>(run->caption.c_str()), 1, &run->object,
                                    1, &run->page, 0, 0, nullptr);
        CoUninitialize();
    }
    // Written as the thread's last act and read only after a wait on the thread handle has
    // succeeded, so no lock is needed.
    run->hr = hr;
    return 0;
}

} // namespace

FrameRun* OpenPropertyFrame(void* object, const void* pageClsid, const char16_t* caption)
{
    auto* run = new FrameRun{static_cast<IUnknown*>(object), {}, caption};
    std::memcpy(&run->page, pageClsid, sizeof run->page);
    run->thread = CreateThread(nullptr, 0, &FrameThread, run, 0, nullptr);
    // Without a thread nobody else uses the run, so it is deleted here. Otherwise the caller owns
    // it until FrameRunFree.
    if (run->thread == nullptr) {
        delete run;
        return nullptr;
    }
    return run;
}

bool FrameClosed(FrameRun* run, uint32_t milliseconds, int32_t* hr)
{
    // A timeout leaves *hr untouched and the run intact, so the caller can ask again or go on to
    // FrameRunFree.
    if (run == nullptr || WaitForSingleObject(run->thread, milliseconds) != WAIT_OBJECT_0) return false;
    *hr = run->hr;
    return true;
}

void FrameRunFree(FrameRun* run, void* frame)
{
    if (run == nullptr) return;
    // A wait of 0 ms only asks whether the thread has ended. WM_COMMAND is posted rather than
    // sent, so this thread does not block on the frame.
    if (WaitForSingleObject(run->thread, 0) != WAIT_OBJECT_0 && frame != nullptr)
        PostMessageA(Hwnd(frame), WM_COMMAND, IDCANCEL, 0);
    // On a timeout the run is deliberately left allocated: the thread may still read it and will
    // store its result there.
    if (WaitForSingleObject(run->thread, 10000) != WAIT_OBJECT_0) return;
    CloseHandle(run->thread);
    delete run;
}

void* WaitForTopWindow(const char* caption, uint32_t milliseconds)
{
    return PollFor(milliseconds, [&]() -> void* {
        TopSearch search{caption, nullptr};
        EnumWindows(&FindTop, reinterpret_cast<LPARAM>(&search));
        // A match that is not visible yet counts as not found, and the next round searches afresh.
        return search.found != nullptr && IsWindowVisible(search.found) ? search.found : nullptr;
    });
}

void* WaitForControl(void* ancestor, int32_t id, const char* className, uint32_t milliseconds)
{
    return PollFor(milliseconds, [&]() -> void* {
        ControlSearch search{id, className, nullptr};
        EnumChildWindows(Hwnd(ancestor), &FindControl, reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr && IsWindowVisible(search.found) ? search.found : nullptr;
    });
}

void* ParentOf(void* window)
{
    return GetParent(Hwnd(window));
}

bool WindowAlive(void* window)
{
    return IsWindow(Hwnd(window)) != FALSE;
}

bool WindowEnabled(void* window)
{
    return IsWindowEnabled(Hwnd(window)) != FALSE;
}

bool WindowVisible(void* window)
{
    return IsWindowVisible(Hwnd(window)) != FALSE;
}

std::string WindowText(void* window)
{
    char text[256] = {};
    GetWindowTextA(Hwnd(window), text, sizeof text);
    return text;
}

bool WindowOnScreen(void* window, ScreenRect* rect)
{
    RECT r;
    if (!GetWindowRect(Hwnd(window), &r)) return false;
    *rect = ScreenRect{r.left, r.top, r.right, r.bottom};
    return true;
}

bool ThumbOnScreen(void* trackbar, ScreenRect* rect)
{
    RECT r = {};
    // The rectangle comes back in the trackbar's client coordinates. It starts out all zero, so a
    // message that fills in nothing fails the width test below.
    SendMessageA(Hwnd(trackbar), TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&r));
    return r.right > r.left && ToScreen(Hwnd(trackbar), r, rect);
}

bool ChannelOnScreen(void* trackbar, ScreenRect* rect)
{
    RECT r = {};
    SendMessageA(Hwnd(trackbar), TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&r));
    return r.right > r.left && ToScreen(Hwnd(trackbar), r, rect);
}

int32_t TrackbarPosition(void* trackbar)
{
    return static_cast<int32_t>(SendMessageA(Hwnd(trackbar), TBM_GETPOS, 0, 0));
}

bool DialogUnitsToPixels(void* dialog, int32_t cx, int32_t cy, int32_t* width, int32_t* height)
{
    // MapDialogRect converts in place, using the dialog's font. With base units of 8 by 16 pixels,
    // 145 by 145 units become 290 by 290 pixels (145 * 8 / 4 and 145 * 16 / 8).
    RECT r = {0, 0, cx, cy};
    if (!MapDialogRect(Hwnd(dialog), &r)) return false;
    *width = r.right - r.left;
    *height = r.bottom - r.top;
    return true;
}

int32_t TextWidth(void* window, const char* text)
{
    HWND hwnd = Hwnd(window);
    HDC dc = GetDC(hwnd);
    if (dc == nullptr) return -1;
    // A device context from GetDC does not carry the window's font, so the text would otherwise be
    // measured in the default one. The previous object is put back before the release.
    HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(hwnd, WM_GETFONT, 0, 0)));
    SIZE extent = {-1, -1};
    GetTextExtentPoint32A(dc, text, static_cast<int>(std::strlen(text)), &extent);
    SelectObject(dc, previous);
    ReleaseDC(hwnd, dc);
    return extent.cx;
}

int32_t ClientWidth(void* window)
{
    RECT r = {};
    GetClientRect(Hwnd(window), &r);
    return r.right - r.left;
}

namespace {

BOOL CALLBACK FindUnpainted(HWND child, LPARAM data)
{
    // With no rectangle and FALSE for erase this is a pure query: it neither validates the region
    // nor triggers painting.
    if (!GetUpdateRect(child, nullptr, FALSE)) return TRUE;
    *reinterpret_cast<bool*>(data) = true;
    return FALSE;
}

// Whether the window or a descendant still has an update region: what the
// screen shows of it is then not yet what it will show.
bool PaintPending(HWND hwnd)
{
    bool pending = GetUpdateRect(hwnd, nullptr, FALSE) != FALSE;
    if (!pending) EnumChildWindows(hwnd, &FindUnpainted, reinterpret_cast<LPARAM>(&pending));
    return pending;
}

} // namespace

namespace {

// What the window shows now, as RGB rows; empty when it cannot be copied.
std::vector<uint8_t> CopyWindow(HWND hwnd, int w, int h)
{
    std::vector<uint8_t> rgb;
    // The window's own device context: what the window has drawn, its
    // children's pixels included, whether or not the display has caught up.
    HDC source = GetWindowDC(hwnd);
    if (source == nullptr) return rgb;
    HDC memory = CreateCompatibleDC(source);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h; // top row first
    info.bmiHeader.biPlanes = 1;
    // At 32 bits the rows need no padding, so the pixels can be read below as one run of w * h * 4
    // bytes.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap != nullptr && bits != nullptr) {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        const BOOL copied = BitBlt(memory, 0, 0, w, h, source, 0, 0, SRCCOPY);
        // GDI may batch drawing calls, so the blit has to be flushed before the bitmap's memory is
        // read directly.
        GdiFlush();
        SelectObject(memory, previous);
        if (copied) {
            const auto* px = static_cast<const uint8_t*>(bits);
            rgb.resize(static_cast<size_t>(w) * h * 3);
            for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
                // The DIB stores blue, green, red and an unused byte. Bytes 10, 20, 30, 0 become
                // 30, 20, 10.
                rgb[i * 3] = px[i * 4 + 2];
                rgb[i * 3 + 1] = px[i * 4 + 1];
                rgb[i * 3 + 2] = px[i * 4];
            }
        }
    }
    // This also frees the memory behind bits, which is why the pixels were copied out first. The
    // bitmap was deselected above because a selected one cannot be deleted.
    if (bitmap) DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(hwnd, source);
    return rgb;
}

} // namespace

bool CaptureWindowPng(void* window, const std::string& path, int32_t* width, int32_t* height, std::string* why)
{
    HWND hwnd = Hwnd(window);
    RECT r;
    if (!GetWindowRect(hwnd, &r) || r.right <= r.left || r.bottom <= r.top) {
        *why = "no window rectangle";
        return false;
    }
    const int w = r.right - r.left, h = r.bottom - r.top;
    *width = w;
    *height = h;
    // A frame that has just come up still paints for a while (its tab is
    // added after the page): the picture is taken once nothing is left to
    // paint and two copies 50 ms apart agree.
    std::vector<uint8_t> previous, now;
    const ULONGLONG until = GetTickCount64() + 3000;
    for (;;) {
        // Pending paint yields an empty picture, which then becomes previous, so two equal copies
        // are needed again from there.
        now = PaintPending(hwnd) ? std::vector<uint8_t>() : CopyWindow(hwnd, w, h);
        // Without the emptiness test, two failed or skipped copies in a row would compare equal
        // and pass as a settled picture.
        if (!now.empty() && now == previous) break;
        if (GetTickCount64() >= until) {
            *why = now.empty() ? "the window could not be copied" : "the window's picture did not settle in 3 s";
            return false;
        }
        // The swap keeps this round's picture for the next comparison without copying it; now is
        // overwritten at the top of the loop.
        previous.swap(now);
        Sleep(50);
    }
    if (!testsupport::WritePng(path, w, h, now)) {
        *why = "the PNG could not be written";
        return false;
    }
    return true;
}

} // namespace sys
