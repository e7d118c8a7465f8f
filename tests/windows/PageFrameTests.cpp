// The property page in the system's property frame, used with a real mouse.
// The frame (OleCreatePropertyFrame) runs modal on a thread of its own; this
// thread finds its windows, photographs the frame, and asks the script that
// runs the program for mouse input on the X display: it writes
// page-request-N.txt ("drag X1 Y1 X2 Y2" or "click X Y", in the screen
// coordinates of the Wine desktop, or "key NAME...") and waits for
// page-done-N.txt. Every wait
// polls with a bound; a bound that passes fails the check.
#include "tests/windows/PageFrameTests.h"

#include "editor/PageResources.h"
#include "engine/GateFilter.h"
#include "params/ParamTable.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/TaskMem.h"
#include "platform/framework/PropertyPageInterfaces.h"
#include "platform/mediaparams/MediaParams.h"
#include "platform/softsynth/ParamEditInterfaces.h"
#include "tests/windows/Checks.h"
#include "tests/windows/FrameSide.h"
#include "tests/windows/SystemSide.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using winecheck::Hr;
using winecheck::Report;

constexpr char kDll[] = "PqDxi2Nodrix.dll";
constexpr char kCaptionText[] = "Nodrix page test";
constexpr char16_t kCaption[] = u"Nodrix page test";
constexpr uint32_t kWindowWaitMs = 15000;
constexpr uint32_t kMouseWaitMs = 20000;
constexpr uint32_t kEffectWaitMs = 5000;

// The host's edit sink: every EditValues the store forwards, from any thread.
class CEditRecorder final : public IParamEditNotify {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IParamEditNotify) return E_NOINTERFACE;
        *ppv = static_cast<IParamEditNotify*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
    STDMETHODIMP BeginEdit(DWORD*, DWORD) override { return S_OK; }
    STDMETHODIMP EndEdit(DWORD*, DWORD) override { return S_OK; }
    STDMETHODIMP EditValues(DWORD* indices, DWORD count, MP_DATA* values) override
    {
        std::lock_guard<std::mutex> guard(lock);
        for (DWORD i = 0; i < count; ++i) edits.push_back({indices[i], values[i]});
        return S_OK;
    }
    // The values sent for index, in order.
    std::vector<MP_DATA> ValuesFor(DWORD index)
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<MP_DATA> out;
        for (const auto& [i, v] : edits)
            if (i == index) out.push_back(v);
        return out;
    }
    std::atomic<LONG> refs{1};

private:
    std::mutex lock;
    std::vector<std::pair<DWORD, MP_DATA>> edits;
};

template <typename Test>
bool PollUntil(uint32_t milliseconds, Test done)
{
    const uint64_t until = sys::Milliseconds() + milliseconds;
    for (;;) {
        if (done()) return true;
        if (sys::Milliseconds() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Mouse input through the script: one request, answered once the X server
// has been given the events.
bool AskForMouse(const std::string& request)
{
    static int serial = 0;
    const std::string name = "page-request-" + std::to_string(++serial);
    {
        std::ofstream out(name + ".tmp");
        out << request << "\n";
        if (!out) return false;
    }
    std::remove((name + ".txt").c_str());
    if (std::rename((name + ".tmp").c_str(), (name + ".txt").c_str()) != 0) return false;
    const std::string done = "page-done-" + std::to_string(serial) + ".txt";
    std::printf("page: asked for \"%s\"\n", request.c_str());
    return PollUntil(kMouseWaitMs, [&] { return std::ifstream(done).good(); });
}

std::string Drag(int x1, int y1, int x2, int y2)
{
    return "drag " + std::to_string(x1) + " " + std::to_string(y1) + " " + std::to_string(x2) + " " +
           std::to_string(y2);
}

std::string Click(int x, int y)
{
    return "click " + std::to_string(x) + " " + std::to_string(y);
}

int CentreX(const sys::ScreenRect& r)
{
    return (r.left + r.right) / 2;
}

int CentreY(const sys::ScreenRect& r)
{
    return (r.top + r.bottom) / 2;
}

std::string Text(float v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
}

float Param(IMediaParams* params, DWORD index)
{
    MP_DATA v = -1.0f;
    params->GetParam(index, &v);
    return v;
}

// The page's controls inside a frame that is up.
struct PageWindows {
    void* frame = nullptr;
    void* dialog = nullptr;
    void* passive = nullptr;
    void* unused = nullptr;
    void* active = nullptr;
    void* passiveLabel = nullptr;
    void* unusedLabel = nullptr;
    void* activeLabel = nullptr;
};

bool FindPage(PageWindows* w)
{
    w->frame = sys::WaitForTopWindow(kCaptionText, kWindowWaitMs);
    if (!w->frame) return false;
    w->active = sys::WaitForControl(w->frame, IDC_ACTIVE_SLIDER, "msctls_trackbar32", kWindowWaitMs);
    w->passive = sys::WaitForControl(w->frame, IDC_PASSIVE_SLIDER, "msctls_trackbar32", kWindowWaitMs);
    w->unused = sys::WaitForControl(w->frame, IDC_UNUSED_SLIDER, "msctls_trackbar32", kWindowWaitMs);
    w->activeLabel = sys::WaitForControl(w->frame, IDC_ACTIVE_LABEL, "STATIC", kWindowWaitMs);
    w->passiveLabel = sys::WaitForControl(w->frame, IDC_PASSIVE_LABEL, "STATIC", kWindowWaitMs);
    w->unusedLabel = sys::WaitForControl(w->frame, IDC_UNUSED_LABEL, "STATIC", kWindowWaitMs);
    if (w->active) w->dialog = sys::ParentOf(w->active);
    return w->active && w->passive && w->unused && w->activeLabel && w->passiveLabel && w->unusedLabel;
}

// The page's size as GetPageInfo tells a frame, from a page of its own.
bool PageInfoSize(int32_t* width, int32_t* height)
{
    ComPtr<IPropertyPage> page;
    HRESULT hr = CoCreateInstance(CLSID_GatePropPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, page.PutVoid());
    PROPPAGEINFO info{};
    info.cb = sizeof info;
    if (SUCCEEDED(hr)) hr = page->GetPageInfo(&info);
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
    *width = info.size.cx;
    *height = info.size.cy;
    return SUCCEEDED(hr);
}

// Closes the frame with one of its buttons, clicked with the mouse.
void CloseWith(sys::FrameRun* run, const PageWindows& w, int buttonId, const char* name)
{
    sys::ScreenRect r{};
    void* button = sys::WaitForControl(w.frame, buttonId, "Button", kWindowWaitMs);
    const bool asked = button && sys::WindowOnScreen(button, &r) && AskForMouse(Click(CentreX(r), CentreY(r)));
    int32_t hr = E_FAIL;
    const bool closed = asked && sys::FrameClosed(run, kWindowWaitMs, &hr);
    Report(closed && hr == S_OK, std::string("a click on ") + name + " closes the frame",
           !button  ? "no button"
           : !asked ? "the click was not made"
           : closed ? Hr(hr)
                    : "still open");
    Report(closed && !sys::WindowAlive(w.dialog), std::string("after ") + name + " the page's window is gone", "");
}

// A picture of the frame beside the first one: page.png gives page-NAME.png.
void Photograph(void* frame, const std::string& firstPath, const char* name, const char* when)
{
    const std::string path = firstPath.substr(0, firstPath.rfind('.')) + "-" + name + ".png";
    int32_t width = 0, height = 0;
    std::string why;
    const bool shot = sys::CaptureWindowPng(frame, path, &width, &height, &why);
    Report(shot, std::string("a screenshot of the frame ") + when, shot ? path : why);
}

// An object's reference count, read with an AddRef and a Release.
ULONG References(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

} // namespace

void CheckPropertyFrame(const std::string& screenshotPath)
{
    HRESULT hr = S_OK;
    ComPtr<IUnknown> filter;
    hr = CoCreateInstance(CLSID_GateFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, filter.PutVoid());
    ComPtr<IMediaParams> params;
    ComPtr<IParamEditHookup> hookup;
    if (SUCCEEDED(hr)) hr = filter->QueryInterface(IID_IMediaParams, params.PutVoid());
    if (SUCCEEDED(hr)) hr = filter->QueryInterface(IID_IParamEditHookup, hookup.PutVoid());
    CEditRecorder sink;
    if (SUCCEEDED(hr)) hr = hookup->SetEditNotify(&sink);
    Report(SUCCEEDED(hr), "a filter with a host edit sink registered", Hr(hr));
    if (FAILED(hr)) return;

    // ---- first frame: look, drag, click, keys, follow, Cancel.
    const ULONG referencesBefore = References(filter.Get());
    sys::FrameRun* run = sys::OpenPropertyFrame(filter.Get(), &CLSID_GatePropPage, kCaption);
    PageWindows w;
    const bool up = run && FindPage(&w);
    Report(up, "OleCreatePropertyFrame shows the page with its three sliders and labels", kCaptionText);
    if (!up) {
        sys::FrameRunFree(run, sys::WaitForTopWindow(kCaptionText, 0));
        return;
    }
    std::printf("page: frame %p, page dialog %p\n", w.frame, w.dialog);

    const std::string passiveText = sys::WindowText(w.passiveLabel), activeText = sys::WindowText(w.activeLabel),
                      unusedText = sys::WindowText(w.unusedLabel);
    Report(passiveText == "Silence" && activeText == "Normal" && unusedText == "0" &&
               sys::TrackbarPosition(w.passive) == 1 && sys::TrackbarPosition(w.active) == 0 &&
               sys::TrackbarPosition(w.unused) == 0,
           "a new filter shows Passive 1 Silence, Active 0 Normal, Unused 0",
           passiveText + " / " + activeText + " / " + unusedText);
    Report(!sys::WindowEnabled(w.unused) && !sys::WindowEnabled(w.unusedLabel) && sys::WindowEnabled(w.active),
           "the Unused row is disabled, the mode sliders are not", "");

    // Every mode name fits a mode label on one line in the dialog's own font
    // (a static that is too narrow wraps the text and shows its first word).
    std::string clipped;
    for (int mode = 0; mode < kModeCount; ++mode) {
        const char* name = ModeName(mode);
        const int32_t need = sys::TextWidth(w.activeLabel, name), have = sys::ClientWidth(w.activeLabel);
        std::printf("page: \"%s\" is %d px wide, the label %d px\n", name, need, have);
        if (need < 0 || need > have) clipped += std::string(clipped.empty() ? "" : ", ") + name;
    }
    Report(clipped.empty(), "every mode name fits its label on one line",
           clipped.empty() ? "" : "too wide: " + clipped);

    int32_t infoWidth = 0, infoHeight = 0, liveWidth = 0, liveHeight = 0;
    const bool sized =
        PageInfoSize(&infoWidth, &infoHeight) &&
        sys::DialogUnitsToPixels(w.dialog, GatePageTemplate().cx, GatePageTemplate().cy, &liveWidth, &liveHeight);
    Report(sized && infoWidth == liveWidth && infoHeight == liveHeight && infoWidth > 0,
           "GetPageInfo's size is the template's 145 x 145 dialog units in the live dialog's font",
           std::to_string(infoWidth) + " x " + std::to_string(infoHeight) + " px, the dialog maps " +
               std::to_string(liveWidth) + " x " + std::to_string(liveHeight));

    int32_t shotWidth = 0, shotHeight = 0;
    std::string why;
    const bool shot = sys::CaptureWindowPng(w.frame, screenshotPath, &shotWidth, &shotHeight, &why);
    Report(shot, "a screenshot of the frame",
           shot ? screenshotPath + ", " + std::to_string(shotWidth) + " x " + std::to_string(shotHeight) + " px" : why);

    // The Active thumb dragged to position 5. Passive sits at 1 on a slider
    // of the same size, so the two thumbs give the distance of one step.
    sys::ScreenRect activeThumb{}, passiveThumb{}, activeChannel{};
    const bool geometry = sys::ThumbOnScreen(w.active, &activeThumb) && sys::ThumbOnScreen(w.passive, &passiveThumb) &&
                          sys::ChannelOnScreen(w.active, &activeChannel);
    sys::ScreenRect passiveWindow{}, activeWindow{};
    sys::WindowOnScreen(w.passive, &passiveWindow);
    sys::WindowOnScreen(w.active, &activeWindow);
    // Thumb offsets within their own trackbars.
    const int stepPx = (passiveThumb.left - passiveWindow.left) - (activeThumb.left - activeWindow.left);
    std::printf("page: Active thumb %d,%d-%d,%d, channel %d,%d-%d,%d, one step %d px\n", activeThumb.left,
                activeThumb.top, activeThumb.right, activeThumb.bottom, activeChannel.left, activeChannel.top,
                activeChannel.right, activeChannel.bottom, stepPx);
    const int fromX = CentreX(activeThumb), fromY = CentreY(activeThumb);
    const bool dragged = geometry && stepPx > 0 && AskForMouse(Drag(fromX, fromY, fromX + 5 * stepPx, fromY));
    const bool atFive = dragged && PollUntil(kEffectWaitMs, [&] { return Param(params.Get(), Active) == 5.0f; });
    const std::string shown = sys::WindowText(w.activeLabel);
    Report(atFive && shown == "Swap Channels" && sys::TrackbarPosition(w.active) == 5,
           "dragging the Active thumb to 5 sets parameter 3 to 5 and shows Swap Channels",
           !dragged ? "no drag" : "parameter 3 = " + Text(Param(params.Get(), Active)) + ", label " + shown);
    Photograph(w.frame, screenshotPath, "swap", "showing Swap Channels");
    const std::vector<MP_DATA> activeEdits = sink.ValuesFor(Active);
    Report(!activeEdits.empty() && activeEdits.back() == 5.0f, "the host's edit sink saw the drag end at 5",
           std::to_string(activeEdits.size()) + " edits of parameter 3");

    // A click on the disabled Unused slider does nothing; one near the right
    // end of the Passive channel moves Passive one page towards it (the
    // trackbar's default page, a fifth of the range 0..7: 1). The Unused
    // click comes first, so once Passive has moved it has been handled too.
    sys::ScreenRect unusedChannel{}, passiveChannel{};
    const bool channels =
        sys::ChannelOnScreen(w.unused, &unusedChannel) && sys::ChannelOnScreen(w.passive, &passiveChannel);
    const bool clicked = channels && AskForMouse(Click(unusedChannel.right - 4, CentreY(unusedChannel))) &&
                         AskForMouse(Click(passiveChannel.right - 4, CentreY(passiveChannel)));
    const bool paged = clicked && PollUntil(kEffectWaitMs, [&] { return Param(params.Get(), Passive) == 2.0f; });
    const std::string passiveShown = sys::WindowText(w.passiveLabel);
    Report(paged && passiveShown == "Left Only" && sys::TrackbarPosition(w.passive) == 2,
           "a click in the Passive channel moves parameter 1 one page, from 1 to 2 (Left Only)",
           !clicked ? "no click" : "parameter 1 = " + Text(Param(params.Get(), Passive)) + ", label " + passiveShown);
    const std::vector<MP_DATA> passiveEdits = sink.ValuesFor(Passive);
    Report(!passiveEdits.empty() && passiveEdits.back() == 2.0f, "the host's edit sink saw the page step",
           std::to_string(passiveEdits.size()) + " edits of parameter 1");
    Report(
        Param(params.Get(), Unused) == 0.0f && sink.ValuesFor(Unused).empty() && sys::TrackbarPosition(w.unused) == 0,
        "a click on the disabled Unused slider changes nothing", "parameter 2 = " + Text(Param(params.Get(), Unused)));

    // The keyboard: the clicked Passive slider has the focus, Right moves it
    // one line; Tab goes on to the next slider that takes the focus (Active:
    // the Unused one is disabled), where Left moves it back one.
    const bool keyed = AskForMouse("key Right Tab Left");
    const bool moved = keyed && PollUntil(kEffectWaitMs, [&] {
                           return Param(params.Get(), Passive) == 3.0f && Param(params.Get(), Active) == 4.0f;
                       });
    Report(
        moved && sys::WindowText(w.passiveLabel) == "Right Only" && sys::WindowText(w.activeLabel) == "Center Cancel",
        "Right, Tab, Left: Passive one line up to 3 (Right Only), then Active one line down to 4 (Center Cancel)",
        !keyed
            ? "no keys"
            : "parameters 1 and 3 = " + Text(Param(params.Get(), Passive)) + ", " + Text(Param(params.Get(), Active)));

    // The two longest mode names at once.
    Photograph(w.frame, screenshotPath, "after", "showing Right Only and Center Cancel");

    // A change made elsewhere shows at the page's next refresh.
    const uint64_t setAt = sys::Milliseconds();
    hr = params->SetParam(Active, 6.7f);
    const bool followed =
        SUCCEEDED(hr) && PollUntil(2000, [&] {
            return sys::TrackbarPosition(w.active) == 6 && sys::WindowText(w.activeLabel) == "Amp Mod";
        });
    const uint64_t latency = sys::Milliseconds() - setAt;
    Report(followed && latency < 1000, "SetParam(3, 6.7) from the host shows as 6 Amp Mod at the next refresh",
           "after " + std::to_string(latency) + " ms (the page re-reads every 200 ms)");

    CloseWith(run, w, 2 /* IDCANCEL */, "Cancel");
    sys::FrameRunFree(run, w.frame);
    Report(References(filter.Get()) == referencesBefore, "the closed frame's page let go of the filter",
           std::to_string(References(filter.Get())) + " references, " + std::to_string(referencesBefore) + " before");
    Report(Param(params.Get(), Active) == 6.7f && Param(params.Get(), Passive) == 3.0f,
           "Cancel keeps what the sliders set (every move was applied at once)", "");

    // ---- second frame: OK.
    run = sys::OpenPropertyFrame(filter.Get(), &CLSID_GatePropPage, kCaption);
    PageWindows again;
    const bool upAgain = run && FindPage(&again);
    Report(upAgain && sys::WindowText(again.activeLabel) == "Amp Mod" && sys::TrackbarPosition(again.passive) == 3,
           "a second frame opens on the filter's present values", upAgain ? sys::WindowText(again.activeLabel) : "");
    if (upAgain) CloseWith(run, again, 1 /* IDOK */, "OK");
    sys::FrameRunFree(run, again.frame ? again.frame : sys::WaitForTopWindow(kCaptionText, 0));

    // Every page the frames made is gone, and with the filter released the
    // DLL can leave.
    hookup->SetEditNotify(nullptr);
    hookup.Reset();
    params.Reset();
    filter.Reset();
    Report(sink.refs.load() == 1, "the filter let go of the host's edit sink", std::to_string(sink.refs.load()));
    sys::FreeUnusedLibraries();
    Report(!sys::ModuleLoaded(kDll), "with the frames closed and the filter released the DLL unloads", "");
}
