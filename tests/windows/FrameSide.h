// What the property-page test asks of the system's windows, behind plain
// types (as SystemSide.h, whose conventions it shares): the system's
// property frame on a thread of its own, windows found by caption and
// control id, trackbar geometry on the screen, window texts, and a picture
// of a window written as PNG. Windows cross as void* (HWND).
#pragma once

#include <cstdint>
#include <string>

namespace sys {

struct ScreenRect {
    int32_t left, top, right, bottom;
};

// OleCreatePropertyFrame for one object and one page class (16 bytes, as a
// GUID), with the given caption, on a new single-threaded-apartment thread:
// the frame is modal, so it runs there while the caller drives it.
struct FrameRun;
FrameRun* OpenPropertyFrame(void* object, const void* pageClsid, const char16_t* caption);
// Waits up to `milliseconds` for the frame call to return; its result in *hr.
bool FrameClosed(FrameRun* run, uint32_t milliseconds, int32_t* hr);
// Ends the run: a frame still open is asked to cancel (as its Cancel button
// would), then the thread is waited for up to 10 s and freed; a frame that
// still does not close is abandoned, and ends with the process.
void FrameRunFree(FrameRun* run, void* frame);

// A visible top-level window of this process whose caption contains that
// text (a frame adds words to the caption it is given), waited for.
void* WaitForTopWindow(const char* caption, uint32_t milliseconds);
// A descendant of `ancestor` with the control id and class (case ignored),
// waited for; null when none appears in time.
void* WaitForControl(void* ancestor, int32_t id, const char* className, uint32_t milliseconds);
void* ParentOf(void* window);
bool WindowAlive(void* window);
bool WindowEnabled(void* window);
bool WindowVisible(void* window);
std::string WindowText(void* window);
// The window's rectangle on the screen (of the Wine desktop).
bool WindowOnScreen(void* window, ScreenRect* rect);
// A trackbar's thumb and channel on the screen, and its position.
bool ThumbOnScreen(void* trackbar, ScreenRect* rect);
bool ChannelOnScreen(void* trackbar, ScreenRect* rect);
int32_t TrackbarPosition(void* trackbar);
// Dialog units of dialog's font as pixels (MapDialogRect on the live dialog).
bool DialogUnitsToPixels(void* dialog, int32_t cx, int32_t cy, int32_t* width, int32_t* height);

// The width in pixels of text in the window's font (WM_GETFONT), and the
// width of its client area: whether a label can show the text whole.
int32_t TextWidth(void* window, const char* text);
int32_t ClientWidth(void* window);

// Waits (up to 3 s) until the window has nothing left to paint and its
// picture stays the same, then writes what it shows (its window DC) into a
// 24-bit PNG at path; *width and *height get the picture's size. False with
// a reason.
bool CaptureWindowPng(void* window, const std::string& path, int32_t* width, int32_t* height, std::string* why);

} // namespace sys
