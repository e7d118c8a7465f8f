// Dialog template 200: two mode sliders (Passive at the top, Active below),
// the disabled Unused slider, their labels and the version line. Template
// order is creation and tab order.
#include "editor/PageResources.h"

namespace {

constexpr DWORD kStatic = WS_CHILD | WS_VISIBLE | WS_GROUP;
// The value labels reach the sliders' right edge (71 + 64 = 10 + 125). At 50
// dialog units "Swap Channels" is a pixel too wide for the label in the
// 8-point dialog font the page gets under Wine (76 px in 75), and the label
// wraps it and shows only "Swap".
constexpr short kValueWidth = 64;
constexpr DWORD kSlider = WS_CHILD | WS_VISIBLE | WS_TABSTOP | TBS_HORZ | TBS_BOTH | TBS_NOTICKS;

const DialogControl kControls[] = {
    {-1, WC_STATIC, "Pelloquin Nodrix DXi2  v1.0", 18, 114, 109, 8, kStatic | SS_CENTER, 0},
    {-1, WC_STATIC, "Passive:", 18, 28, 50, 8, kStatic | SS_RIGHT, 0},
    {IDC_PASSIVE_SLIDER, TRACKBAR_CLASS, "Slider1", 10, 9, 125, 15, kSlider, 0},
    {IDC_PASSIVE_LABEL, WC_STATIC, "Percent", 71, 28, kValueWidth, 8, kStatic | SS_LEFT, 0},
    {-1, WC_STATIC, "Unused:", 18, 93, 50, 8, kStatic | SS_RIGHT | WS_DISABLED, 0},
    {IDC_UNUSED_SLIDER, TRACKBAR_CLASS, "Slider1", 10, 74, 125, 15, kSlider | WS_DISABLED, 0},
    {IDC_UNUSED_LABEL, WC_STATIC, "Percent", 71, 93, kValueWidth, 8, kStatic | SS_LEFT | WS_DISABLED, 0},
    {-1, WC_STATIC, "Active:", 18, 61, 50, 8, kStatic | SS_RIGHT, 0},
    {IDC_ACTIVE_SLIDER, TRACKBAR_CLASS, "Slider1", 10, 42, 125, 15, kSlider, 0},
    {IDC_ACTIVE_LABEL, WC_STATIC, "Percent", 71, 61, kValueWidth, 8, kStatic | SS_LEFT, 0},
};

// clang-format off: the template's fields one group a line, as a resource script lays them out
const DialogTemplate kGatePage = {
    WS_CHILD | WS_VISIBLE | DS_SETFONT,     WS_EX_CONTROLPARENT, 0, 0, 145, 145, "", "MS Sans Serif", 8, kControls,
    sizeof kControls / sizeof kControls[0],
};
// clang-format on

} // namespace

const DialogTemplate& GatePageTemplate()
{
    return kGatePage;
}

BOOL RegisterGatePageTemplate(CModuleState* state)
{
    return (state ? state : AfxGetStaticModuleState())->AddDialog(IDD_GATE_PAGE, &kGatePage);
}
