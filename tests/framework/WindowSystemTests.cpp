// The headless window system: tree, text, trackbars, enable state,
// destruction order, timers and simulated user drags.
#include "platform/runtime/Window.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Runs the headless window system through its Win32-style calls and checks the messages that
// result. Windows of the recorder class append what they receive to one shared list, and can
// destroy a window or kill a timer from inside a message before default processing continues. The
// fixture resets that shared state before each test and compares the live window count afterwards,
// so a test must destroy its top-level windows. Time is advanced by hand through NdxPumpTimers, so
// nothing waits on a real clock.
struct Seen {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<Seen> seen;
// Called from the recorder's WM_DESTROY / WM_TIMER when set.
HWND destroyOnDestroy = nullptr;
std::pair<HWND, UINT_PTR> killOnTimer{nullptr, 0};

LRESULT RecorderProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Text and font queries are left out, so reading a window's text or font does not disturb the
    // exact message lists that tests compare.
    if (message != WM_SETTEXT && message != WM_GETTEXT && message != WM_GETTEXTLENGTH && message != WM_GETFONT)
        seen.push_back({hwnd, message, wParam, lParam});
    // The handle stays set, so the nested destroy is tried again on each WM_DESTROY of the tree,
    // the children's included, and must be refused each time.
    if (message == WM_DESTROY && destroyOnDestroy) {
        EXPECT_FALSE(DestroyWindow(destroyOnDestroy));
    }
    // Runs while a pump is still delivering, which is how a test removes a timer that is due in
    // that same pump.
    if (message == WM_TIMER && killOnTimer.first) KillTimer(killOnTimer.first, killOnTimer.second);
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

class WindowSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterClassA("NdxRecorder", &RecorderProc); // FALSE after the first test: already there
        seen.clear();
        destroyOnDestroy = nullptr;
        killOnTimer = {nullptr, 0};
        baseline = NdxLiveWindowCount();
        NdxPumpTimers(100000); // let nothing from an earlier test fall due here
    }
    void TearDown() override { EXPECT_EQ(NdxLiveWindowCount(), baseline); }

    static HWND Make(const char* cls, HWND parent, int id, DWORD style = WS_CHILD | WS_VISIBLE, const char* text = "")
    {
        // All windows get the same place, 1,2 with a size of 30 by 40, so tests can expect a right
        // edge of 31 and a bottom edge of 42.
        return CreateWindowExA(0, cls, text, style, 1, 2, 30, 40, parent, static_cast<UINT_PTR>(id), nullptr, nullptr);
    }
    // Keeps the order of arrival, so the result can be compared with an exact sequence.
    std::vector<UINT> MessagesTo(HWND hwnd) const
    {
        std::vector<UINT> out;
        for (const Seen& s : seen)
            if (s.hwnd == hwnd) out.push_back(s.message);
        return out;
    }

    int baseline = 0;
};

TEST_F(WindowSystem, ChildrenKeepCreationOrderAndAnswerByIdAndText)
{
    HWND top = Make("NdxRecorder", nullptr, 0, WS_VISIBLE);
    ASSERT_TRUE(top);
    HWND a = Make("static", top, 7, WS_CHILD | WS_VISIBLE, "Hello"); // class names ignore case
    HWND b = Make(TRACKBAR_CLASS, top, 8);
    // The id passes through an unsigned pointer-sized value and must still read back as -1.
    HWND c = Make(WC_STATIC, top, -1);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(GetWindow(top, GW_CHILD), a);
    EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
    EXPECT_EQ(GetWindow(b, GW_HWNDNEXT), c);
    EXPECT_EQ(GetWindow(c, GW_HWNDNEXT), nullptr);
    EXPECT_EQ(GetDlgItem(top, 8), b);
    EXPECT_EQ(GetDlgItem(top, 99), nullptr);
    EXPECT_EQ(GetDlgCtrlID(c), -1);
    EXPECT_EQ(GetParent(a), top);

    char buf[4];
    EXPECT_EQ(GetWindowTextA(a, buf, sizeof buf), 3); // truncated and terminated
    EXPECT_STREQ(buf, "Hel");
    EXPECT_TRUE(SetDlgItemTextA(top, 7, "Bye"));
    EXPECT_EQ(GetWindowTextLengthA(a), 3);
    EXPECT_FALSE(SetDlgItemTextA(top, 99, "x"));

    RECT r;
    ASSERT_TRUE(GetWindowRect(b, &r));
    // The parent also lies at 1,2, yet the child's left edge is 1 and its bottom 2 + 40 = 42: the
    // rectangle is not shifted by the parent's position.
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.bottom, 42);
    DestroyWindow(top);
}

TEST_F(WindowSystem, CreationIsRefusedForUnknownClassesAndOrphanChildren)
{
    EXPECT_EQ(Make("NoSuchClass", nullptr, 0, WS_VISIBLE), nullptr);
    EXPECT_EQ(Make(WC_STATIC, nullptr, 0, WS_CHILD), nullptr);
    HWND top = Make(WC_DIALOG, nullptr, 0, WS_VISIBLE);
    DestroyWindow(top);
    EXPECT_EQ(Make(WC_STATIC, top, 1), nullptr); // dead parent
    EXPECT_FALSE(IsWindow(top));
    // A message to a destroyed window is not delivered and answers 0.
    EXPECT_EQ(SendMessageA(top, WM_GETTEXTLENGTH, 0, 0), 0);
}

TEST_F(WindowSystem, TrackbarClampsPositionToItsRange)
{
    HWND top = Make(WC_DIALOG, nullptr, 0, WS_VISIBLE);
    HWND tb = Make(TRACKBAR_CLASS, top, 1);
    // A new trackbar has a maximum of 100, so the position 50 set next is accepted as it is.
    EXPECT_EQ(SendMessageA(tb, TBM_GETRANGEMAX, 0, 0), 100);
    SendMessageA(tb, TBM_SETPOS, TRUE, 50);
    SendMessageA(tb, TBM_SETRANGE, TRUE, MAKELPARAM(0, 7));
    EXPECT_EQ(SendMessageA(tb, TBM_GETPOS, 0, 0), 7) << "a new range pulls the position in";
    // Pairs of requested and resulting position for the range 0..7: below it, at both ends, inside
    // and above.
    const std::pair<LONG, LONG> cases[] = {{-5, 0}, {0, 0}, {3, 3}, {7, 7}, {99, 7}};
    for (auto [set, expect] : cases) {
        SendMessageA(tb, TBM_SETPOS, TRUE, set);
        EXPECT_EQ(SendMessageA(tb, TBM_GETPOS, 0, 0), expect) << set;
    }
    // Raising the minimum to 4 leaves 7 alone because it is still in range; a later request for 1
    // is then lifted to 4.
    SendMessageA(tb, TBM_SETRANGEMIN, TRUE, 4);
    EXPECT_EQ(SendMessageA(tb, TBM_GETPOS, 0, 0), 7);
    SendMessageA(tb, TBM_SETPOS, TRUE, 1);
    EXPECT_EQ(SendMessageA(tb, TBM_GETPOS, 0, 0), 4);
    DestroyWindow(top);
}

TEST_F(WindowSystem, EnableAndShowReportThePreviousState)
{
    HWND top = Make("NdxRecorder", nullptr, 0, WS_VISIBLE);
    HWND child = Make("NdxRecorder", top, 1, WS_CHILD | WS_VISIBLE | WS_DISABLED);
    EXPECT_FALSE(IsWindowEnabled(child));
    // As in Win32, the return value tells whether the window was disabled before the call, not
    // whether the call worked. The second call therefore returns FALSE and sends no message.
    EXPECT_TRUE(EnableWindow(child, TRUE)) << "was disabled";
    EXPECT_TRUE(IsWindowEnabled(child));
    EXPECT_FALSE(GetWindowLongPtrA(child, GWL_STYLE) & WS_DISABLED);
    EXPECT_FALSE(EnableWindow(child, TRUE));
    EXPECT_EQ(MessagesTo(child), (std::vector<UINT>{WM_CREATE, WM_ENABLE})) << "WM_ENABLE only on a change";

    EXPECT_TRUE(IsWindowVisible(child));
    ShowWindow(top, SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(child)) << "a hidden parent hides its children";
    // The child keeps its own visible bit; IsWindowVisible also looks at the ancestors, so showing
    // the parent again would bring the child back.
    EXPECT_TRUE(GetWindowLongPtrA(child, GWL_STYLE) & WS_VISIBLE);
    DestroyWindow(top);
}

TEST_F(WindowSystem, DestroyTellsTheWindowFirstAndTearsDownChildrenBeforeIt)
{
    HWND top = Make("NdxRecorder", nullptr, 0, WS_VISIBLE);
    HWND a = Make("NdxRecorder", top, 1);
    HWND a1 = Make("NdxRecorder", a, 2);
    HWND b = Make("NdxRecorder", top, 3);
    // Drops the creation messages, so the comparison below covers the destruction alone.
    seen.clear();
    destroyOnDestroy = top; // a second destroy from inside is refused
    ASSERT_TRUE(DestroyWindow(top));
    std::vector<std::pair<HWND, UINT>> order;
    for (const Seen& s : seen) order.push_back({s.hwnd, s.message});
    // WM_DESTROY travels from parent to child and WM_NCDESTROY comes back up. The whole subtree of
    // a is finished before b hears anything, and top gets its last message when no child is left.
    const std::vector<std::pair<HWND, UINT>> expected = {
        {top, WM_DESTROY}, {a, WM_DESTROY}, {a1, WM_DESTROY},  {a1, WM_NCDESTROY},
        {a, WM_NCDESTROY}, {b, WM_DESTROY}, {b, WM_NCDESTROY}, {top, WM_NCDESTROY},
    };
    EXPECT_EQ(order, expected);
    for (HWND h : {top, a, a1, b}) EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(DestroyWindow(top));
}

TEST_F(WindowSystem, TimersFireWhenPumpedAndOncePerPump)
{
    HWND w = Make("NdxRecorder", nullptr, 0, WS_VISIBLE);
    EXPECT_NE(SetTimer(w, 0, 200, nullptr), 0u) << "id 0 is a valid window timer";
    seen.clear();
    // Elapsed time adds up across pumps: 199 is one short of the interval, and 1 more makes 200.
    EXPECT_EQ(NdxPumpTimers(199), 0);
    EXPECT_EQ(NdxPumpTimers(1), 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, WM_TIMER);
    EXPECT_EQ(seen[0].wParam, 0u);
    // 1000 / 200 makes five intervals, but missed ones are merged rather than queued.
    EXPECT_EQ(NdxPumpTimers(1000), 1) << "a timer that fell due five times is delivered once";

    SetTimer(w, 0, 200, nullptr); // replacing restarts the interval
    EXPECT_EQ(NdxPumpTimers(150), 0);
    // Without the restart, 150 + 150 would pass 200 and fire. Counting from here, the timer falls
    // due after 150 + 50.
    SetTimer(w, 0, 200, nullptr);
    EXPECT_EQ(NdxPumpTimers(150), 0);
    EXPECT_EQ(NdxPumpTimers(50), 1);

    EXPECT_TRUE(KillTimer(w, 0));
    EXPECT_FALSE(KillTimer(w, 0));
    EXPECT_EQ(NdxPumpTimers(1000), 0);

    SetTimer(w, 5, 1, nullptr); // raised to the minimum interval
    EXPECT_EQ(NdxPumpTimers(USER_TIMER_MINIMUM - 1), 0);
    EXPECT_EQ(NdxPumpTimers(1), 1);
    DestroyWindow(w);
    EXPECT_EQ(NdxPumpTimers(1000), 0) << "timers die with their window";
    // A timer cannot be set on a destroyed window, and 0 reports the failure.
    EXPECT_EQ(SetTimer(w, 1, 100, nullptr), 0u);
}

TEST_F(WindowSystem, ATimerKilledByAnEarlierDeliveryOfTheSamePumpStaysSilent)
{
    HWND w = Make("NdxRecorder", nullptr, 0, WS_VISIBLE);
    SetTimer(w, 1, 100, nullptr);
    // Both timers fall due in the same pump. Timer 1 is delivered first and kills timer 2, so the
    // pump must check that a timer still exists just before delivering it. The return value counts
    // deliveries, not timers that were due.
    SetTimer(w, 2, 100, nullptr);
    killOnTimer = {w, 2};
    seen.clear();
    EXPECT_EQ(NdxPumpTimers(100), 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].wParam, 1u);
    DestroyWindow(w);
}

TEST_F(WindowSystem, UserDragMovesAnEnabledTrackbarAndNotifiesItsParent)
{
    HWND top = Make("NdxRecorder", nullptr, 0, WS_VISIBLE);
    HWND tb = Make(TRACKBAR_CLASS, top, 5);
    SendMessageA(tb, TBM_SETRANGE, TRUE, MAKELPARAM(0, 7));
    seen.clear();
    // The request for 12 lies beyond the range 0..7, so the drag ends at 7 and the parent is told
    // 7 as well.
    ASSERT_TRUE(NdxUserDragTrackbar(tb, 12));
    EXPECT_EQ(SendMessageA(tb, TBM_GETPOS, 0, 0), 7);
    // Has to stop the test on a mismatch, since the loop below indexes three entries.
    ASSERT_EQ(seen.size(), 3u);
    // The parent gets these in this order: tracking, the final position, then the end of the drag.
    // The low word of wParam holds the code and lParam the trackbar's handle.
    const WORD codes[] = {TB_THUMBTRACK, TB_THUMBPOSITION, TB_ENDTRACK};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].hwnd, top);
        EXPECT_EQ(seen[i].message, WM_HSCROLL);
        EXPECT_EQ(LOWORD(seen[i].wParam), codes[i]);
        EXPECT_EQ(seen[i].lParam, reinterpret_cast<LPARAM>(tb));
    }
    EXPECT_EQ(HIWORD(seen[0].wParam), 7);

    seen.clear();
    EnableWindow(tb, FALSE);
    EXPECT_FALSE(NdxUserDragTrackbar(tb, 2));
    EnableWindow(tb, TRUE);
    EnableWindow(top, FALSE);
    EXPECT_FALSE(NdxUserDragTrackbar(tb, 2)) << "a disabled parent disables its controls";
    // The single message comes from disabling top itself. The refused drags notified nobody, and
    // enabling the trackbar told just the trackbar.
    EXPECT_TRUE(MessagesTo(top) == std::vector<UINT>{WM_ENABLE});
    EXPECT_EQ(SendMessageA(tb, TBM_GETPOS, 0, 0), 7);
    EXPECT_FALSE(NdxUserDragTrackbar(top, 2)) << "not a trackbar";
    DestroyWindow(top);
}

TEST_F(WindowSystem, DialogUnitsUseTheFontBaseUnits)
{
    NDXFONTMETRICS m;
    ASSERT_TRUE(NdxGetFontMetrics(NdxGetFont("MS Sans Serif", 8), &m));
    EXPECT_EQ(m.baseUnitX, 6);
    EXPECT_EQ(m.baseUnitY, 13);
    EXPECT_EQ(NdxGetFont("ms sans serif", 8), NdxGetFont("MS Sans Serif", 8)) << "fonts are interned";
    // Twice the point size doubles both base units, 6 by 13 to 12 by 26.
    ASSERT_TRUE(NdxGetFontMetrics(NdxGetFont("MS Sans Serif", 16), &m));
    EXPECT_EQ(m.baseUnitX, 12);
    EXPECT_EQ(m.baseUnitY, 26);

    HWND dlg = Make(WC_DIALOG, nullptr, 0, WS_VISIBLE);
    // MapDialogRect takes its base units from the dialog's font, so the font is set first.
    SendMessageA(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(NdxGetFont("MS Sans Serif", 8)), 0);
    RECT r{10, 9, 135, 24};
    ASSERT_TRUE(MapDialogRect(dlg, &r));
    // Horizontal units are quarters of the base width, 10 x 6 / 4 = 15; vertical ones are eighths
    // of the height, so the bottom is 24 x 13 / 8 = 39.
    EXPECT_EQ(r.left, 15);
    EXPECT_EQ(r.top, 15);    // 9 x 13 / 8 = 14.6
    EXPECT_EQ(r.right, 203); // 135 x 6 / 4 = 202.5, rounded away from zero
    EXPECT_EQ(r.bottom, 39);
    DestroyWindow(dlg);
    // -15 / 2 = -7.5 rounds away from zero to -8. A zero divisor gives -1 instead of a division
    // fault.
    EXPECT_EQ(MulDiv(-5, 3, 2), -8);
    EXPECT_EQ(MulDiv(1, 1, 0), -1);
}

} // namespace
