// SVG rendering of a window tree through the public window calls only, so it
// sees exactly what the controls report (text, styles, trackbar range and
// position) and works on any window a host or a module made.
#include "platform/runtime/WindowSvg.h"

#include "platform/runtime/Window.h"
#include "platform/win32/CodePage.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

// Draws a window tree as SVG text by walking it depth first with the public window calls.
// NdxRenderWindowSvg writes the document shell and starts RenderTree at the root; RenderTree picks
// a drawing by class name, then recurses into the children with the parent's position and enabled
// state. The whole document collects in one string, which is copied to the caller's buffer only at
// the end. NdxWriteWindowSvg gets the same text through NdxWindowSvg and saves it.
const char* const kFace = "#F0F0F0";
const char* const kText = "#000000";
const char* const kGreyText = "#A0A0A0";

// ANSI text as XML character data: markup characters escaped, everything
// beyond ASCII as a character reference.
void AppendEscaped(std::string& out, const std::string& text)
{
    // Taken as unsigned char so that bytes from 0x80 up compare as positive numbers and reach the
    // code page lookup.
    for (unsigned char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            if (c >= 0x20 && c < 0x7F) {
                out += static_cast<char>(c);
            } else if (c >= 0x80) {
                unsigned code = ndx::AnsiByteToWide(c);
                if (code < 0xA0) code = 0xFFFD; // a byte the code page leaves unassigned
                // Room for the longest result: three lead characters, eight hex digits, a
                // semicolon and the terminator make 13.
                char ref[16];
                std::snprintf(ref, sizeof ref, "&#x%X;", code);
                out += ref;
            } else {
                out += ' '; // control characters cannot appear in XML 1.0
            }
        }
    }
}

// The attribute lets the compiler check the arguments against the format string, as it does for
// printf.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...)
{
    // Longer results are cut at 511 characters, so text of open length, such as captions and face
    // names, is appended through AppendEscaped instead.
    char buf[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

std::string ClassOf(HWND hwnd)
{
    char cls[64];
    GetClassNameA(hwnd, cls, sizeof cls);
    std::string s = cls;
    // Class names compare ignoring ASCII case, so the name is raised to capitals to match the
    // capital literals in RenderTree; "msctls_trackbar32" becomes "MSCTLS_TRACKBAR32".
    for (char& ch : s)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return s;
}

std::string TextOf(HWND hwnd)
{
    int n = GetWindowTextLengthA(hwnd);
    // One more than the reported length, for the terminator. The final size follows the count that
    // WM_GETTEXT returns, since the procedure may copy fewer characters than it announced.
    std::string s(static_cast<size_t>(std::max(n, 0)) + 1, '\0');
    int got = GetWindowTextA(hwnd, s.data(), n + 1);
    s.resize(static_cast<size_t>(std::max(got, 0)));
    return s;
}

struct FontInfo {
    std::string face;
    double pixelSize; // em size
    LONG cellHeight;  // base unit Y
};

FontInfo FontFor(HWND hwnd)
{
    HFONT font = nullptr;
    // Asks the window first and then each ancestor, so a control without a font of its own takes
    // the nearest one set above it.
    for (HWND h = hwnd; h && !font; h = GetParent(h)) font = reinterpret_cast<HFONT>(SendMessageA(h, WM_GETFONT, 0, 0));
    NDXFONTMETRICS m;
    NdxGetFontMetrics(font, &m);
    LONG points = m.pointSize > 0 ? m.pointSize : 10;
    // Points become pixels at 96 per inch: 9 points give 12 pixels. A size that is not positive
    // has been replaced by 10 points.
    return FontInfo{m.faceName, points * 96.0 / 72.0, m.baseUnitY};
}

std::string FontAttributes(const FontInfo& f)
{
    std::string s = " font-family=\"";
    AppendEscaped(s, f.face);
    s += Format(", sans-serif\" font-size=\"%.2f\"", f.pixelSize);
    return s;
}

void RenderStatic(std::string& out, HWND hwnd, const RECT& r, DWORD style, bool enabled, int id)
{
    FontInfo f = FontFor(hwnd);
    // The alignment is a number in the low bits and not a set of flags, so it is masked and
    // compared whole. Types other than centre and right are drawn from the left edge.
    DWORD align = style & SS_TYPEMASK;
    const char* anchor = "start";
    double x = r.left;
    if (align == SS_CENTER) {
        anchor = "middle";
        x = (r.left + r.right) / 2.0;
    } else if (align == SS_RIGHT) {
        anchor = "end";
        x = r.right;
    }
    // Baseline: the dialog font's ascent is 11 of its 13 pixel cell.
    double baseline = r.top + f.cellHeight * 11.0 / 13.0;
    out += Format("<text xml:space=\"preserve\" class=\"static%s\" data-ctrl-id=\"%d\" x=\"%.1f\" y=\"%.1f\" "
                  "text-anchor=\"%s\" fill=\"%s\"",
                  enabled ? "" : " disabled", id, x, baseline, anchor, enabled ? kText : kGreyText);
    out += FontAttributes(f);
    out += ">";
    AppendEscaped(out, TextOf(hwnd));
    out += "</text>\n";
}

void RenderTrackbar(std::string& out, HWND hwnd, const RECT& r, DWORD style, bool enabled, int id)
{
    LONG lo = static_cast<LONG>(SendMessageA(hwnd, TBM_GETRANGEMIN, 0, 0));
    LONG hi = static_cast<LONG>(SendMessageA(hwnd, TBM_GETRANGEMAX, 0, 0));
    LONG pos = static_cast<LONG>(SendMessageA(hwnd, TBM_GETPOS, 0, 0));
    bool vertical = (style & TBS_VERT) != 0;
    // Work along the trackbar's axis: "along" is x for a horizontal one.
    double a0 = vertical ? r.top : r.left, a1 = vertical ? r.bottom : r.right;
    double c0 = vertical ? r.left : r.top, c1 = vertical ? r.right : r.bottom;
    double across = c1 - c0;
    // The thumb scales with the thickness of the control between fixed limits: 24 pixels across
    // give a thumb 11 long and 16 across.
    double thumbAlong = std::max(5.0, std::min(11.0, across * 11.0 / 24.0));
    double thumbAcross = std::max(6.0, across - 8.0);
    // The channel is inset by half a thumb plus 2 at both ends, which keeps the thumb inside the
    // control at the extremes. For a width of 100 and a thumb of 11 it runs from 7.5 to 92.5. In a
    // control too short for this the channel shrinks to a point instead of turning negative.
    double chStart = a0 + thumbAlong / 2 + 2, chEnd = std::max(chStart, a1 - thumbAlong / 2 - 2);
    double mid = (c0 + c1) / 2;
    // A position outside the range is drawn at the nearer end, while data-pos still reports it
    // unchanged. The test on hi and lo avoids a division by zero. With range 0 to 100, position 25
    // and the channel above, the thumb centre is 7.5 + 0.25 * 85 = 28.75.
    double frac = hi > lo ? static_cast<double>(std::clamp(pos, lo, hi) - lo) / (hi - lo) : 0.0;
    double thumbCentre = chStart + frac * (chEnd - chStart);
    // Both helpers take axis-relative coordinates and swap them for a vertical trackbar, so the
    // drawing below is written once for both directions.
    auto rect = [&](double along, double acrossPos, double lenAlong, double lenAcross, const char* attrs) {
        double x = vertical ? acrossPos : along, y = vertical ? along : acrossPos;
        double w = vertical ? lenAcross : lenAlong, h = vertical ? lenAlong : lenAcross;
        out += Format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" %s/>\n", x, y, w, h, attrs);
    };
    auto line = [&](double along, double acrossFrom, double acrossTo, const char* colour) {
        if (vertical)
            out += Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\"/>\n", acrossFrom, along,
                          acrossTo, along, colour);
        else
            out += Format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\"/>\n", along, acrossFrom,
                          along, acrossTo, colour);
    };

    out += Format("<g class=\"trackbar%s\" data-ctrl-id=\"%d\" data-min=\"%d\" data-max=\"%d\" data-pos=\"%d\">\n",
                  enabled ? "" : " disabled", id, lo, hi, pos);
    // The channel: a sunken groove along the axis.
    rect(chStart - 2, mid - 2, chEnd - chStart + 4, 4,
         enabled ? "class=\"channel\" fill=\"#FFFFFF\" stroke=\"#808080\" stroke-width=\"1\""
                 : "class=\"channel\" fill=\"#F4F4F4\" stroke=\"#C8C8C8\" stroke-width=\"1\"");
    if (!(style & TBS_NOTICKS)) {
        const char* colour = enabled ? "#404040" : "#C0C0C0";
        // One tick per unit is drawn only for automatic ticks and at most 100 units; otherwise the
        // step is the whole range, which leaves a tick at each end. A range of a single value gets
        // one tick.
        bool every = (style & TBS_AUTOTICKS) && hi > lo && hi - lo <= 100;
        for (LONG t = lo; t <= hi; t += every ? 1 : std::max<LONG>(1, hi - lo)) {
            double at = chStart + (hi > lo ? static_cast<double>(t - lo) / (hi - lo) : 0.0) * (chEnd - chStart);
            // Ticks sit on the bottom or right side by default, on the top or left with TBS_TOP,
            // and on both sides with TBS_BOTH.
            if (!(style & TBS_TOP) || (style & TBS_BOTH)) line(at, c1 - 3, c1 - 1, colour);
            if ((style & TBS_TOP) || (style & TBS_BOTH)) line(at, c0 + 1, c0 + 3, colour);
            if (hi <= lo) break;
        }
    }
    // Drawn last so that it covers the channel.
    rect(thumbCentre - thumbAlong / 2, mid - thumbAcross / 2, thumbAlong, thumbAcross,
         enabled ? "class=\"thumb\" fill=\"#D4D0C8\" stroke=\"#404040\" stroke-width=\"1\""
                 : "class=\"thumb\" fill=\"#F4F4F4\" stroke=\"#B8B8B8\" stroke-width=\"1\"");
    out += "</g>\n";
}

void RenderTree(std::string& out, HWND hwnd, LONG offsetX, LONG offsetY, bool isRoot, bool parentEnabled)
{
    LONG_PTR style = GetWindowLongPtrA(hwnd, GWL_STYLE);
    // Returning here also skips the children. A hidden root therefore leaves only the document's
    // background.
    if (!(style & WS_VISIBLE)) return;
    RECT wr;
    GetWindowRect(hwnd, &wr);
    // Child rectangles are relative to their parent, so the parent's drawn corner is added: left
    // 10 inside a parent drawn at 100 gives 110. The root's own position is dropped.
    RECT r = isRoot ? RECT{0, 0, wr.right - wr.left, wr.bottom - wr.top}
                    : RECT{offsetX + wr.left, offsetY + wr.top, offsetX + wr.right, offsetY + wr.bottom};
    // A disabled ancestor greys everything below it, although IsWindowEnabled looks only at the
    // window's own style.
    bool enabled = parentEnabled && !(style & WS_DISABLED);
    int id = GetDlgCtrlID(hwnd);
    std::string cls = ClassOf(hwnd);
    HWND child = GetWindow(hwnd, GW_CHILD);
    if (cls == "STATIC") {
        RenderStatic(out, hwnd, r, static_cast<DWORD>(style), enabled, id);
    } else if (cls == "MSCTLS_TRACKBAR32") {
        RenderTrackbar(out, hwnd, r, static_cast<DWORD>(style), enabled, id);
    } else if (cls == "#32770" || child) {
        // The half pixel shift and the size less one keep the one pixel outline inside the window:
        // a width of 100 is stroked from 0.5 to 99.5.
        out += Format("<rect class=\"frame\" x=\"%.1f\" y=\"%.1f\" width=\"%d\" height=\"%d\" fill=\"%s\" "
                      "stroke=\"#808080\" stroke-width=\"1\"/>\n",
                      r.left + 0.5, r.top + 0.5, std::max<LONG>(0, r.right - r.left - 1),
                      std::max<LONG>(0, r.bottom - r.top - 1), kFace);
    } else {
        out += Format("<rect class=\"unknown\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"none\" "
                      "stroke=\"#808080\" stroke-dasharray=\"3 2\"/>\n",
                      r.left, r.top, r.right - r.left, r.bottom - r.top);
    }
    // Children come after their parent in the document and so appear on top of it, in creation
    // order.
    for (; child; child = GetWindow(child, GW_HWNDNEXT)) RenderTree(out, child, r.left, r.top, false, enabled);
}

} // namespace

NDX_EXPORT int NdxRenderWindowSvg(HWND root, char* buffer, int size)
{
    if (!IsWindow(root)) return -1;
    std::string out;
    try {
        RECT wr;
        GetWindowRect(root, &wr);
        // At least 1 by 1, so that an empty window still gives a view box with an area.
        LONG w = std::max<LONG>(1, wr.right - wr.left), h = std::max<LONG>(1, wr.bottom - wr.top);
        out += Format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\">\n",
                      w, h, w, h);
        out += Format("<rect width=\"%d\" height=\"%d\" fill=\"%s\"/>\n", w, h, kFace);
        RenderTree(out, root, 0, 0, true, true);
        out += "</svg>\n";
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (buffer && size > 0) {
        size_t n = std::min(out.size(), static_cast<size_t>(size) - 1);
        std::memcpy(buffer, out.data(), n);
        buffer[n] = '\0';
    }
    // The full length even when the copy was cut, so a caller can pass null first, allocate that
    // many bytes plus one, and call again.
    return static_cast<int>(out.size());
}

NDX_EXPORT BOOL NdxWriteWindowSvg(HWND root, const char* path)
{
    if (!path) return FALSE;
    std::string svg = NdxWindowSvg(root);
    if (svg.empty()) return FALSE;
    FILE* f = std::fopen(path, "wb");
    if (!f) return FALSE;
    bool ok = std::fwrite(svg.data(), 1, svg.size(), f) == svg.size();
    // The file is closed even after a short write, and a failing close counts as failure because
    // buffered data may only be written then.
    ok = (std::fclose(f) == 0) && ok;
    return ok ? TRUE : FALSE;
}
