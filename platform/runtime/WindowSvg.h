// Renders a window tree to SVG so that a person can look at a page without a
// screen. The root is drawn at the origin; children at their positions in
// pixels (dialog templates were converted from dialog units with their font's
// metrics when the windows were made). Drawn: a frame for dialogs and other
// containers, static texts with their alignment, trackbars with a channel and
// the thumb at the position within the range; disabled controls are grey;
// hidden windows and everything under them are left out.
#pragma once

#include "platform/runtime/WindowTypes.h"

#include <string>

// Writes the SVG document for root into buffer (truncated to size - 1 and
// zero-terminated when buffer is given) and returns the full length without
// the terminator; -1 when root is no window.
NDX_EXPORT int NdxRenderWindowSvg(HWND root, char* buffer, int size);
// Writes the SVG document for root to a file; FALSE when root is no window
// or the file cannot be written.
NDX_EXPORT BOOL NdxWriteWindowSvg(HWND root, const char* path);

// The document as a string (empty when root is no window).
inline std::string NdxWindowSvg(HWND root)
{
    int n = NdxRenderWindowSvg(root, nullptr, 0);
    if (n < 0) return {};
    std::string s(static_cast<size_t>(n) + 1, '\0');
    NdxRenderWindowSvg(root, s.data(), n + 1);
    s.resize(static_cast<size_t>(n));
    return s;
}
