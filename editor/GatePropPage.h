// CGatePropPage, the filter's property page: Passive and Active on sliders
// labelled with channel-mode names, Unused on a disabled slider labelled with
// its number. Every slider movement goes to the filter at once through
// IParamEditNotify, so the page is never modified and Apply has nothing to
// do. While open it re-reads the parameters every 200 ms, so it follows
// automation and changes made elsewhere.
//
// The page is a framework property page with a DirectShow CUnknown part, the
// IUnknown the module's class factory works with. The CUnknown operations map
// onto the framework's reference count: construction gives the page one
// reference, which the first successful query drops, so the factory's
// add-reference, query, release sequence leaves exactly the caller's one.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/dshow/BaseObject.h"
#include "platform/framework/OlePropertyPage.h"
#include "platform/framework/SliderCtrl.h"
#include "platform/mediaparams/MediaParams.h"
#include "platform/softsynth/ParamEditInterfaces.h"

#include <atomic>
#include <string>

class CGatePropPage : public COlePropertyPage, public CUnknown {
public:
    // The creation function of the class-factory table: a new page for
    // outer, as its CUnknown part, or null when memory is short. result is
    // not written.
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

    explicit CGatePropPage(IUnknown* outer);
    ~CGatePropPage() override;

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    void DoDataExchange(CDataExchange* pDX) override;
    void OnObjectsChanged() override;
    BOOL OnInitDialog() override;

    // The label text for a parameter value: the mode name when the value
    // truncates to a mode, otherwise (and always for Unused) the truncated
    // value as a signed integer; "NaN", "Inf" or "-Inf" for those.
    static std::string LabelText(float value, bool modeName);
    // The slider position for a value: truncated toward zero, within 0..7
    // (NaN gives 0).
    static int SliderPosition(float value);

    static constexpr UINT_PTR kRefreshTimer = 0;
    static constexpr UINT kRefreshIntervalMs = 200;

protected:
    afx_msg void OnHScroll(UINT sbCode, UINT pos, CWnd* scrollBar);
    afx_msg void OnTimer(UINT_PTR idEvent);
    afx_msg void OnDestroy();

    DECLARE_MESSAGE_MAP()
    DECLARE_INTERFACE_MAP()

private:
    // The page's identity: its non-delegating IUnknown, whichever way it is asked.
    IUnknown* IdentityUnknown() { return GetNonDelegatingUnknown(); }
    // Positions and labels of the three sliders from the parameters.
    void RefreshControls();

    CSliderCtrl passiveSlider;
    CSliderCtrl unusedSlider;
    CSliderCtrl activeSlider;
    ComPtr<IMediaParams> mediaParams;
    ComPtr<IParamEditNotify> editNotify;
    std::atomic<bool> firstQueryPending{true};
};
