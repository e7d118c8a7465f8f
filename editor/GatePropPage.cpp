// The property page: slider binding, refresh from the parameters, and slider
// moves sent through the edit interface.
#include "editor/GatePropPage.h"

#include "editor/PageResources.h"
#include "params/ParamTable.h"
#include "platform/com/TaskMem.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

struct SliderRow {
    DWORD param;
    int slider;
    int label;
    bool modeName;
};

// Passive, Active, Unused: the order of range setting and of refresh.
constexpr SliderRow kRows[] = {
    {Passive, IDC_PASSIVE_SLIDER, IDC_PASSIVE_LABEL, true},
    {Active, IDC_ACTIVE_SLIDER, IDC_ACTIVE_LABEL, true},
    {Unused, IDC_UNUSED_SLIDER, IDC_UNUSED_LABEL, false},
};

const SliderRow* RowForSlider(int id)
{
    for (const SliderRow& row : kRows)
        if (row.slider == id) return &row;
    return nullptr;
}

} // namespace

CUnknown* CGatePropPage::CreateInstance(IUnknown* outer, HRESULT* /*result*/)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    CGatePropPage* page = NdxNew<CGatePropPage>(outer);
    return page ? static_cast<CUnknown*>(page) : nullptr;
}

CGatePropPage::CGatePropPage(IUnknown* outer)
    : COlePropertyPage(IDD_GATE_PAGE, IDS_GATE_PAGE_CAPTION),
      CUnknown(u"NodrixPropPage", outer)
{
    // Aggregated, the page's interfaces answer for the outer object.
    m_pOuterUnknown = outer;
}

CGatePropPage::~CGatePropPage()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // Released while still active: close the window while this class's
    // handlers and sliders still exist.
    if (m_hWnd) DestroyWindow();
    mediaParams.Reset();
    editNotify.Reset();
}

STDMETHODIMP CGatePropPage::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    HRESULT hr = InternalQueryInterface(&riid, ppv);
    // The caller now holds a reference of its own: drop the one construction gave.
    if (hr == S_OK && firstQueryPending.exchange(false)) InternalRelease();
    return hr;
}

STDMETHODIMP_(ULONG) CGatePropPage::NonDelegatingAddRef()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    return InternalAddRef();
}

STDMETHODIMP_(ULONG) CGatePropPage::NonDelegatingRelease()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // Nobody ever got an interface (the first query failed) and the caller is
    // letting go of its last reference: the construction reference would keep
    // an unreachable page alive, so it goes too.
    if (m_dwRef.load() == 2 && firstQueryPending.load() && firstQueryPending.exchange(false)) InternalRelease();
    return InternalRelease();
}

void CGatePropPage::DoDataExchange(CDataExchange* pDX)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    COlePropertyPage::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_ACTIVE_SLIDER, activeSlider);
    DDX_Control(pDX, IDC_UNUSED_SLIDER, unusedSlider);
    DDX_Control(pDX, IDC_PASSIVE_SLIDER, passiveSlider);
}

void CGatePropPage::OnObjectsChanged()
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    mediaParams.Reset();
    editNotify.Reset();
    ULONG count = 0;
    IUnknown** objects = GetObjectArray(&count);
    for (ULONG i = 0; i < count; ++i) {
        ComPtr<IMediaParams> params;
        HRESULT hr = objects[i]->QueryInterface(IID_IMediaParams, params.PutVoid());
        if (hr != S_OK || !params) continue;
        mediaParams = params;
        if (objects[i]->QueryInterface(IID_IParamEditNotify, editNotify.PutVoid()) != S_OK) editNotify.Reset();
        break;
    }
    if (mediaParams && m_hWnd) {
        UpdateData(FALSE);
        // Show the new object's values now rather than at the next refresh.
        RefreshControls();
    }
}

BOOL CGatePropPage::OnInitDialog()
{
    COlePropertyPage::OnInitDialog();
    passiveSlider.SetRange(0, 7, TRUE);
    activeSlider.SetRange(0, 7, TRUE);
    unusedSlider.SetRange(0, 7, TRUE);
    if (mediaParams) RefreshControls();
    SetTimer(kRefreshTimer, kRefreshIntervalMs);
    return TRUE;
}

void CGatePropPage::RefreshControls()
{
    ComPtr<IMediaParams> params = mediaParams; // a callee may replace the member
    if (!params) return;
    for (const SliderRow& row : kRows) {
        MP_DATA value = 0.0f;
        if (FAILED(params->GetParam(row.param, &value))) continue;
        CSliderCtrl& slider = row.slider == IDC_PASSIVE_SLIDER  ? passiveSlider
                              : row.slider == IDC_ACTIVE_SLIDER ? activeSlider
                                                                : unusedSlider;
        slider.SetPos(SliderPosition(value));
        SetDlgItemText(row.label, LabelText(value, row.modeName).c_str());
    }
}

void CGatePropPage::OnHScroll(UINT sbCode, UINT pos, CWnd* scrollBar)
{
    COlePropertyPage::OnHScroll(sbCode, pos, scrollBar);
    ComPtr<IParamEditNotify> sink = editNotify; // alive for the call whatever the sink does
    if (!sink || !scrollBar) return;
    const SliderRow* row = RowForSlider(scrollBar->GetDlgCtrlID());
    if (!row) return;
    MP_DATA value = static_cast<MP_DATA>(scrollBar->SendMessage(TBM_GETPOS));
    SetDlgItemText(row->label, LabelText(value, row->modeName).c_str());
    DWORD index = row->param;
    sink->EditValues(&index, 1, &value);
}

void CGatePropPage::OnTimer(UINT_PTR idEvent)
{
    if (mediaParams) RefreshControls();
    COlePropertyPage::OnTimer(idEvent);
}

void CGatePropPage::OnDestroy()
{
    COlePropertyPage::OnDestroy();
    KillTimer(kRefreshTimer);
}

std::string CGatePropPage::LabelText(float value, bool modeName)
{
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
    // Truncation in floating point: converting an out-of-range float to an
    // integer would be undefined, and every float this large is whole anyway.
    double truncated = std::trunc(static_cast<double>(value)) + 0.0; // + 0.0 turns -0 into 0
    if (modeName && truncated >= 0.0 && truncated < kModeCount)
        if (const char* name = ModeName(static_cast<int32_t>(truncated))) return name;
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", truncated);
    return text;
}

int CGatePropPage::SliderPosition(float value)
{
    if (std::isnan(value)) return 0;
    return static_cast<int>(std::clamp(std::trunc(value), 0.0f, 7.0f));
}

BEGIN_MESSAGE_MAP(CGatePropPage, COlePropertyPage)
    ON_WM_HSCROLL()
    ON_WM_TIMER()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

BEGIN_INTERFACE_MAP(CGatePropPage, COlePropertyPage)
    INTERFACE_FUNCTION(IID_IUnknown, IdentityUnknown)
END_INTERFACE_MAP()
