// Message maps and routing through CWnd, dialogs from template data, and
// data exchange binding controls.
#include "platform/framework/Dialog.h"
#include "platform/framework/SliderCtrl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The message map handlers below append here in the order they run, so the log shows which class
// handled a message and in what order. It is shared by the whole file, so a test that compares it
// must clear it first.
std::vector<std::string> calls;

// Both handlers log and then pass the message on to CWnd, so the framework's own processing still
// takes place and only the order is observed.
class CBaseWnd : public CWnd {
public:
    afx_msg void OnTimer(UINT_PTR id)
    {
        calls.push_back("base timer " + std::to_string(id));
        CWnd::OnTimer(id);
    }
    afx_msg void OnDestroy()
    {
        calls.push_back("base destroy");
        CWnd::OnDestroy();
    }
    // The windows in these tests are objects on the stack, so this override only logs; a "delete
    // this" here would free stack memory.
    void PostNcDestroy() override { calls.push_back("post nc destroy"); }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CBaseWnd, CWnd)
    ON_WM_TIMER()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

class CDerivedWnd : public CBaseWnd {
public:
    afx_msg void OnTimer(UINT_PTR id)
    {
        calls.push_back("derived timer");
        CBaseWnd::OnTimer(id);
    }
    // FromHandlePermanent finds only objects bound to a window, so the suffix shows whether bar
    // came from such an object or was made for this call. A null bar is logged as id 0 and
    // temporary.
    afx_msg void OnHScroll(UINT code, UINT pos, CWnd* bar)
    {
        calls.push_back("scroll " + std::to_string(code) + " " + std::to_string(pos) + " " +
                        std::to_string(bar ? bar->GetDlgCtrlID() : 0) +
                        (FromHandlePermanent(bar ? bar->m_hWnd : nullptr) ? " permanent" : " temporary"));
    }
    DECLARE_MESSAGE_MAP()
};
// WM_DESTROY has no entry here, so the lookup has to go on to CBaseWnd's map. That is where the
// "base destroy" in the expected log comes from.
BEGIN_MESSAGE_MAP(CDerivedWnd, CBaseWnd)
    ON_WM_TIMER()
    ON_WM_HSCROLL()
END_MESSAGE_MAP()

TEST(MessageMap, DerivedEntriesWinAndBaseEntriesStillApply)
{
    calls.clear();
    int baseline = NdxLiveWindowCount();
    HWND h = CreateWindowExA(0, WC_STATIC, "text", WS_VISIBLE, 0, 0, 10, 10, nullptr, 0, nullptr, nullptr);
    // No object is ever bound to this child, so the scroll handler must see it as temporary. It is
    // destroyed with its parent h, which the final window count relies on.
    HWND other = CreateWindowExA(0, WC_STATIC, "", WS_CHILD, 0, 0, 1, 1, h, 33, nullptr, nullptr);
    {
        CDerivedWnd wnd;
        ASSERT_TRUE(wnd.SubclassWindow(h));
        EXPECT_EQ(CWnd::FromHandle(h), &wnd);
        // The unnamed object is destroyed at the end of this statement. Having failed to bind, it
        // must leave h alone, since the rest of the test still uses that window through wnd.
        EXPECT_FALSE(CBaseWnd().SubclassWindow(h)) << "one object per window";

        wnd.SendMessage(WM_TIMER, 4);
        // The low word carries the scroll code and the high word the position, so code 5 at
        // position 6 from control 33 is logged as "scroll 5 6 33 temporary".
        wnd.SendMessage(WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 6), reinterpret_cast<LPARAM>(other));
        wnd.SendMessage(WM_HSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), 0);
        wnd.SetWindowText("routed to the original procedure");
        EXPECT_EQ(wnd.GetWindowText(), "routed to the original procedure");
        wnd.DestroyWindow();
        EXPECT_EQ(wnd.m_hWnd, nullptr) << "unbound when the window went";
        EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);
    }
    const std::vector<std::string> expected = {"derived timer",          "base timer 4", "scroll 5 6 33 temporary",
                                               "scroll 8 0 0 temporary", "base destroy", "post nc destroy"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(NdxLiveWindowCount(), baseline);
}

TEST(MessageMap, AnObjectDestroyedFirstTakesItsWindowWithIt)
{
    int baseline = NdxLiveWindowCount();
    HWND h = CreateWindowExA(0, WC_STATIC, "", WS_VISIBLE, 0, 0, 1, 1, nullptr, 0, nullptr, nullptr);
    {
        CWnd wnd;
        wnd.Attach(h); // bound without routing
    }
    // The brace above ran the CWnd destructor, which must destroy the attached window even though
    // nobody called DestroyWindow.
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(NdxLiveWindowCount(), baseline);
}

// Positions and sizes are in dialog units, not pixels. The first two entries leave out WS_CHILD,
// and the test below still expects it on the slider, so creation has to add it.
const DialogControl kControls[] = {
    {-1, WC_STATIC, "Label:", 18, 28, 50, 8, WS_VISIBLE | WS_GROUP | SS_RIGHT, 0},
    {1000, TRACKBAR_CLASS, "Slider1", 10, 9, 125, 15, WS_VISIBLE | WS_TABSTOP | TBS_BOTH | TBS_NOTICKS, 0},
    {1001, WC_STATIC, "Percent", 71, 28, 50, 8, WS_CHILD | WS_VISIBLE | WS_DISABLED, 0},
};
const DialogTemplate kTemplate = {
    WS_CHILD | WS_VISIBLE | DS_SETFONT, WS_EX_CONTROLPARENT, 0, 0, 145, 145, "", "MS Sans Serif", 8, kControls, 3};

class CTestDialog : public CDialog {
public:
    CSliderCtrl slider;
    int missingId = 0; // bound too when nonzero
    CSliderCtrl missing;
    std::vector<std::string> initSaw;
    BOOL exchangeResult = TRUE;

    void DoDataExchange(CDataExchange* pDX) override
    {
        DDX_Control(pDX, 1000, slider);
        // The slider is bound first, so when this second binding fails the slider is still bound,
        // which the test checks after its second creation.
        if (missingId) DDX_Control(pDX, missingId, missing);
    }
    BOOL OnInitDialog() override
    {
        // FALSE selects the direction that loads controls, and it is in this exchange that
        // DDX_Control binds them. The result is only stored, and the method returns TRUE whatever
        // it was, so a failed exchange does not stop the creation.
        exchangeResult = UpdateData(FALSE);
        initSaw.push_back(std::string(IsWindowVisible() ? "visible" : "hidden") + " with " +
                          std::to_string(GetDlgItem(1001) ? 3 : 0) + " controls");
        slider.SetRange(0, 7, TRUE);
        return TRUE;
    }
};

TEST(Dialog, CreatedFromTemplateDataInPixelsWithControlsInOrder)
{
    int baseline = NdxLiveWindowCount();
    HWND frame = CreateWindowExA(0, WC_DIALOG, "frame", WS_VISIBLE, 0, 0, 400, 400, nullptr, 0, nullptr, nullptr);
    CTestDialog dlg;
    ASSERT_TRUE(dlg.CreateIndirect(&kTemplate, frame));
    EXPECT_EQ(GetParent(dlg.m_hWnd), frame);
    EXPECT_EQ(dlg.initSaw, std::vector<std::string>{"hidden with 3 controls"})
        << "controls exist before init; shown after";
    EXPECT_TRUE(dlg.IsWindowVisible());
    EXPECT_TRUE(dlg.exchangeResult);

    RECT r;
    GetClientRect(dlg.m_hWnd, &r);
    // The font gives base units of 6 x 13, and fractions round to nearest: 217.5 becomes 218 here
    // and 235.625 becomes 236 below.
    EXPECT_EQ(r.right, 218);  // 145 x 6 / 4
    EXPECT_EQ(r.bottom, 236); // 145 x 13 / 8
    HWND first = GetWindow(dlg.m_hWnd, GW_CHILD);
    EXPECT_EQ(GetDlgCtrlID(first), -1);
    HWND tb = GetWindow(first, GW_HWNDNEXT);
    EXPECT_EQ(tb, dlg.slider.m_hWnd) << "DDX_Control bound the slider";
    GetWindowRect(tb, &r);
    // Left is 10 x 6 / 4 = 15 and top 9 x 13 / 8 = 14.6, so 15. Width 187.5 rounds to 188 and
    // height 24.4 to 24, giving 203 and 39. These are screen coordinates, equal to client ones
    // because frame and dialog both start at 0, 0.
    EXPECT_EQ((std::vector<LONG>{r.left, r.top, r.right, r.bottom}), (std::vector<LONG>{15, 15, 203, 39}));
    EXPECT_EQ(GetWindowLongPtrA(tb, GWL_STYLE) & (WS_CHILD | WS_TABSTOP | TBS_BOTH | TBS_NOTICKS),
              static_cast<LONG_PTR>(WS_CHILD | WS_TABSTOP | TBS_BOTH | TBS_NOTICKS));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg.m_hWnd, 1001)));
    EXPECT_EQ(dlg.GetDlgItemText(1001), "Percent");
    EXPECT_EQ(SendMessageA(tb, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(NdxGetFont("MS Sans Serif", 8)));

    // OnInitDialog set the range to 0 to 7, so 9 is clamped to 7.
    dlg.slider.SetPos(9);
    EXPECT_EQ(dlg.slider.GetPos(), 7);
    EXPECT_EQ(dlg.slider.GetRangeMax(), 7);
    EXPECT_FALSE(dlg.CreateIndirect(&kTemplate, frame)) << "already created";

    dlg.DestroyWindow();
    EXPECT_EQ(dlg.slider.m_hWnd, nullptr) << "controls are unbound with their window";
    dlg.missingId = 1234;
    ASSERT_TRUE(dlg.CreateIndirect(&kTemplate, frame)) << "binds again after a new creation";
    EXPECT_FALSE(dlg.exchangeResult) << "a control that is not there fails the exchange";
    EXPECT_NE(dlg.slider.m_hWnd, nullptr);
    DestroyWindow(frame);
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_EQ(NdxLiveWindowCount(), baseline);
}

TEST(Dialog, AFailedControlLeavesNoWindowBehind)
{
    int baseline = NdxLiveWindowCount();
    // A valid control precedes the unknown class, so the failure comes with a dialog half built,
    // and the count below proves that what was already created is removed again.
    const DialogControl bad[] = {kControls[0], {7, "NoSuchClass", "", 0, 0, 1, 1, WS_VISIBLE, 0}};
    DialogTemplate t = kTemplate;
    t.controls = bad;
    t.controlCount = 2;
    t.style = WS_POPUP | WS_VISIBLE;
    CTestDialog dlg;
    EXPECT_FALSE(dlg.CreateIndirect(&t, nullptr));
    EXPECT_EQ(dlg.m_hWnd, nullptr);
    EXPECT_TRUE(dlg.initSaw.empty());
    EXPECT_EQ(NdxLiveWindowCount(), baseline);

    CModuleState mod;
    AFX_MANAGE_STATE(&mod);
    EXPECT_FALSE(dlg.Create(55, nullptr)) << "no such template";
    // The changes to t after this call must be visible to Create, so the module has to refer to t
    // itself. A copy would still list two controls and fail on the unknown class.
    mod.AddDialog(55, &t);
    t.style = WS_POPUP; // without DS_SETFONT: system font metrics 8 x 16
    t.controlCount = 1;
    ASSERT_TRUE(dlg.Create(55, nullptr));
    RECT r;
    GetClientRect(dlg.m_hWnd, &r);
    // With 8 x 16 metrics, 145 x 8 / 4 and 145 x 16 / 8 both come to 290.
    EXPECT_EQ(r.right, 290);
    EXPECT_EQ(r.bottom, 290);
    EXPECT_FALSE(dlg.IsWindowVisible());
    dlg.DestroyWindow();
}

} // namespace
