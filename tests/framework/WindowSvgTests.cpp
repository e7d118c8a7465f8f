// SVG rendering: alignment, greyed disabled controls, thumb placement,
// escaping, hidden subtrees.
#include "platform/runtime/Window.h"
#include "platform/runtime/WindowSvg.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

// Builds a small window tree, renders it to SVG text and inspects that text with regular
// expressions. Make creates the windows with chosen ids, and Attribute finds an element again
// through the data-ctrl-id that carries the id. The SVG is a snapshot, so after the trackbar is
// moved and disabled the tree has to be rendered anew. The buffer version is then compared with
// the string, before and after the window is destroyed.
HWND Make(const char* cls, HWND parent, int id, DWORD style, const char* text, int x, int y, int cx, int cy)
{
    return CreateWindowExA(0, cls, text, style, x, y, cx, cy, parent, static_cast<UINT_PTR>(id), nullptr, nullptr);
}

// The attribute value of the first element that carries data-ctrl-id="id".
std::string Attribute(const std::string& svg, int id, const std::string& name)
{
    // Excluding ">" keeps the match inside one tag, and the closing quote keeps id 1 from matching
    // 10.
    std::regex element("<[a-z]+ [^>]*data-ctrl-id=\"" + std::to_string(id) + "\"[^>]*>");
    std::smatch m;
    // A miss comes back as a marker text, so the caller's comparison fails with a readable reason.
    if (!std::regex_search(svg, m, element)) return "<missing>";
    std::smatch a;
    // The tag needs a named string, because the submatches in a are iterators into it.
    std::string tag = m.str();
    // The leading space keeps a request for "x" from matching the end of a longer name such as
    // "cx".
    if (!std::regex_search(tag, a, std::regex(" " + name + "=\"([^\"]*)\""))) return "<no attribute>";
    return a[1];
}

TEST(WindowSvg, DrawsTextsTrackbarsAndGreysDisabledControls)
{
    const DWORD child = WS_CHILD | WS_VISIBLE;
    HWND dlg = Make(WC_DIALOG, nullptr, 0, WS_VISIBLE, "", 0, 0, 200, 100);
    SendMessageA(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(NdxGetFont("MS Sans Serif", 8)), 0);
    Make(WC_STATIC, dlg, 1, child | SS_LEFT, "Left <&> \x80", 10, 10, 50, 13);
    Make(WC_STATIC, dlg, 2, child | SS_CENTER, "Mid", 10, 30, 50, 13);
    Make(WC_STATIC, dlg, 3, child | SS_RIGHT | WS_DISABLED, "Right", 10, 50, 50, 13);
    HWND tb = Make(TRACKBAR_CLASS, dlg, 4, child | TBS_BOTH | TBS_NOTICKS, "", 0, 70, 100, 24);
    SendMessageA(tb, TBM_SETRANGE, TRUE, MAKELPARAM(0, 4));
    SendMessageA(tb, TBM_SETPOS, TRUE, 2);
    // This window lacks WS_VISIBLE while its child has it, so the child's text can be left out
    // only on account of its parent.
    HWND hidden = Make(WC_DIALOG, dlg, 5, WS_CHILD, "", 0, 0, 10, 10);
    Make(WC_STATIC, hidden, 6, child, "Never drawn", 0, 0, 10, 10);

    std::string svg = NdxWindowSvg(dlg);
    ASSERT_FALSE(svg.empty());
    EXPECT_NE(svg.find("width=\"200\" height=\"100\""), std::string::npos);
    EXPECT_NE(svg.find("class=\"frame\""), std::string::npos);

    EXPECT_EQ(Attribute(svg, 1, "text-anchor"), "start");
    EXPECT_EQ(Attribute(svg, 1, "x"), "10.0");
    EXPECT_EQ(Attribute(svg, 2, "text-anchor"), "middle");
    // The anchor point moves with the alignment: the left edge 10, the middle 10 + 50 / 2 = 35, or
    // the right edge 10 + 50 = 60.
    EXPECT_EQ(Attribute(svg, 2, "x"), "35.0");
    EXPECT_EQ(Attribute(svg, 3, "text-anchor"), "end");
    EXPECT_EQ(Attribute(svg, 3, "x"), "60.0");
    EXPECT_EQ(Attribute(svg, 1, "fill"), "#000000");
    EXPECT_EQ(Attribute(svg, 3, "fill"), "#A0A0A0");
    EXPECT_EQ(Attribute(svg, 3, "class"), "static disabled");
    EXPECT_NE(svg.find("Left &lt;&amp;&gt; &#x20AC;"), std::string::npos) << "markup escaped, 1252 byte as a reference";
    EXPECT_EQ(svg.find("Never drawn"), std::string::npos);

    EXPECT_EQ(Attribute(svg, 4, "data-pos"), "2");
    // The thumb sits at the middle of the channel for position 2 of 0..4.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(svg, m, std::regex("class=\"channel\"[^>]*")));
    ASSERT_TRUE(std::regex_search(svg, m,
                                  std::regex("<rect x=\"([0-9.]+)\" y=\"[0-9.]+\" width=\"([0-9.]+)\" "
                                             "height=\"[0-9.]+\" class=\"thumb\"")));
    // Left edge plus half the width. The control starts at 0 and is 100 wide, so the middle is 50;
    // the tolerance allows for rounding.
    double thumbCentre = std::stod(m[1]) + std::stod(m[2]) / 2;
    EXPECT_NEAR(thumbCentre, 50.0, 0.6);

    SendMessageA(tb, TBM_SETPOS, TRUE, 4);
    EnableWindow(tb, FALSE);
    // Assigning svg invalidates the matches held in m, so m is filled by a new search before it is
    // read again.
    svg = NdxWindowSvg(dlg);
    EXPECT_EQ(Attribute(svg, 4, "class"), "trackbar disabled");
    ASSERT_TRUE(std::regex_search(svg, m,
                                  std::regex("<rect x=\"([0-9.]+)\" y=\"[0-9.]+\" width=\"([0-9.]+)\" "
                                             "height=\"[0-9.]+\" class=\"thumb\" fill=\"(#[0-9A-F]+)\"")));
    EXPECT_LE(std::stod(m[1]) + std::stod(m[2]), 100.0) << "the thumb stays inside the control at the end of the range";
    EXPECT_NE(m[3], "#D4D0C8") << "disabled thumb is drawn differently";

    char small[8];
    // The result is the full length, although just seven characters and the terminator fit, so a
    // caller can tell that the text was cut.
    int n = NdxRenderWindowSvg(dlg, small, sizeof small);
    EXPECT_EQ(n, static_cast<int>(svg.size()));
    EXPECT_EQ(std::string(small), svg.substr(0, 7));
    DestroyWindow(dlg);
    EXPECT_EQ(NdxRenderWindowSvg(dlg, nullptr, 0), -1);
    EXPECT_FALSE(NdxWriteWindowSvg(dlg, "/nonexistent/x.svg"));
}

} // namespace
