// Dialog fonts: interned handles with one set of metrics scaled by point
// size, and the dialog-unit conversion that uses them.
#include "platform/runtime/WindowSystem.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

using namespace ndx::win;

// Scales dialog-font metrics and converts dialog units to pixels, with MulDiv doing the rounding
// throughout. NdxGetFont creates or reuses a record whose address serves as the handle, and
// NdxGetFontMetrics finds the record again by that address. MapDialogRect and NdxDialogBaseUnits
// build on that lookup.
NDX_EXPORT int MulDiv(int number, int numerator, int denominator)
{
    if (denominator == 0) return -1;
    // The 64-bit product cannot overflow. Half the divisor is added before dividing, so 5 * 6 / 4
    // = 7.5 gives 8, and -5 gives -8.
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
    // At 10 points the width is 60 / 8, rounded to 8, and the height 130 / 8, rounded to 16. The
    // minimum of 1 also replaces MulDiv's -1 on overflow.
    f->metrics.baseUnitX = std::max(1, MulDiv(6, pointSize, 8));
    f->metrics.baseUnitY = std::max(1, MulDiv(13, pointSize, 8));
    try {
        // The vector owns pointers, so its growth moves no record and handles already given out
        // stay valid.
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
    // The handle is only compared, not dereferenced, so an unknown one yields the system metrics
    // and FALSE.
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

NDX_EXPORT BOOL NdxDialogBaseUnits(LPCSTR faceName, int pointSize, LONG* baseX, LONG* baseY)
{
    NDXFONTMETRICS m;
    BOOL made = NdxGetFontMetrics(faceName ? NdxGetFont(faceName, pointSize) : nullptr, &m);
    if (!made) NdxGetFontMetrics(nullptr, &m);
    if (baseX) *baseX = m.baseUnitX;
    if (baseY) *baseY = m.baseUnitY;
    return made;
}
