// Dialog base units on Windows: the template font made as the dialog
// manager makes it (its point size at the screen's pixels per inch) and
// measured the same way, so a page can tell its frame its size in pixels
// before its dialog exists.
#include <windows.h>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

void SystemUnits(LONG* baseX, LONG* baseY)
{
    const LONG units = GetDialogBaseUnits();
    if (baseX) *baseX = LOWORD(units);
    if (baseY) *baseY = HIWORD(units);
}

} // namespace

extern "C" BOOL NdxDialogBaseUnits(const char* faceName, int pointSize, LONG* baseX, LONG* baseY)
{
    if (faceName == nullptr) {
        SystemUnits(baseX, baseY);
        return TRUE;
    }
    HDC screen = GetDC(nullptr);
    if (screen == nullptr) {
        SystemUnits(baseX, baseY);
        return FALSE;
    }
    const int height = -MulDiv(pointSize > 0 ? pointSize : 8, GetDeviceCaps(screen, LOGPIXELSY), 72);
    HFONT font = CreateFontA(height, 0, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, faceName);
    BOOL measured = FALSE;
    if (font != nullptr) {
        HGDIOBJ previous = SelectObject(screen, font);
        TEXTMETRICA metrics;
        SIZE extent;
        if (GetTextMetricsA(screen, &metrics) && GetTextExtentPoint32A(screen, kAlphabet, 52, &extent)) {
            // The average width of the letters, rounded, as dialogs reckon it.
            if (baseX) *baseX = (extent.cx / 26 + 1) / 2;
            if (baseY) *baseY = metrics.tmHeight;
            measured = TRUE;
        }
        SelectObject(screen, previous);
        DeleteObject(font);
    }
    ReleaseDC(nullptr, screen);
    if (!measured) SystemUnits(baseX, baseY);
    return measured;
}
