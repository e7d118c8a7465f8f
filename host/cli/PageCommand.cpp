// nodrix page [--set ...] -o PAGE.svg: the property page as a picture.
#include "host/cli/Cli.h"

#include "host/files/AtomicFile.h"
#include "host/player/Player.h"
#include "host/player/Text.h"
#include "platform/com/TaskMem.h"
#include "platform/runtime/Window.h"
#include "platform/runtime/WindowSvg.h"

#include <atomic>
#include <cstdio>

namespace cli {

namespace {

// The frame's side of the page: it asks nothing of the frame that matters here.
class CPageSite final : public IPropertyPageSite {
public:
    // Answers for IUnknown and the site interface alone. The result is cleared before the check,
    // so a refused caller finds null, while a successful one gets a counted reference.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IPropertyPageSite) return E_NOINTERFACE;
        *ppv = static_cast<IPropertyPageSite*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
    // Doesn't delete at zero, because the site is a local variable of Page and ends with its
    // scope.
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
    STDMETHODIMP OnStatusChange(DWORD) override { return S_OK; }
    STDMETHODIMP GetLocaleID(LCID* id) override
    {
        if (id == nullptr) return E_POINTER;
        *id = 0x409;
        return S_OK;
    }
    STDMETHODIMP GetPageContainer(IUnknown** unk) override
    {
        if (unk) *unk = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

private:
    std::atomic<LONG> refs{1};
};

// A headless frame window, destroyed on every way out.
class CFrameWindow {
public:
    CFrameWindow(int width, int height)
        : hwnd(CreateWindowExA(0, WC_DIALOG, "Properties", WS_VISIBLE, 0, 0, width, height, nullptr, 0, nullptr,
                               nullptr))
    {}
    ~CFrameWindow()
    {
        if (hwnd) DestroyWindow(hwnd);
    }
    // Null when the window couldn't be created: the constructor doesn't report that, so Page
    // checks before going on.
    HWND Get() const { return hwnd; }

private:
    HWND hwnd;
};

} // namespace

int Page(const std::vector<std::string>& argv)
{
    const Args args(argv, {{"output", 'o', true, false}, {"set", 0, true, true}, {"module", 0, true, false}});
    if (args.Help()) {
        std::printf("usage: nodrix page [--set NAME=VALUE ...] -o PAGE.svg\n\n"
                    "Opens the plug-in's property page as a host's property frame does (the page\n"
                    "class the filter names, created through the module's class factory, given the\n"
                    "filter, activated in a window of its own) and draws it as SVG.\n\n"
                    "  -o, --output FILE    the picture (written whole or not at all)\n%s%s\n%s",
                    SetHelp().c_str(), ModuleHelp().c_str(), RegistryHelp().c_str());
        return 0;
    }
    if (!args.Positional().empty()) UsageError("unexpected argument '" + args.Positional()[0] + "'");
    if (!args.Has("output") || args.Value("output").empty()) UsageError("no output file given (-o PAGE.svg)");
    const std::string outPath = args.Value("output");

    std::unique_ptr<CPlugin> plugin = OpenPlugin(args.Value("module"));
    const CParamCatalog catalog = CatalogOf(*plugin);
    const std::vector<ParamSetting> settings = ParseSettings(catalog, args.Values("set"));
    std::string error;
    // The settings go in before the page is created, so they are in force when it is handed the
    // filter.
    if (FAILED(ApplyParameters(*plugin, settings, {}, &error))) RunError(error);

    ComPtr<IPropertyPage> page;
    if (FAILED(plugin->CreatePropertyPage(page.Put(), &error))) RunError(error);
    PROPPAGEINFO info{};
    info.cb = sizeof info;
    // Stands when GetPageInfo fails or when either side it names isn't positive.
    SIZE size{260, 280};
    if (SUCCEEDED(page->GetPageInfo(&info))) {
        if (info.size.cx > 0 && info.size.cy > 0) size = info.size;
        // The page allocates these strings and the caller frees them. info starts zeroed, so one
        // left unset is null, which CoTaskMemFree accepts.
        CoTaskMemFree(info.pszTitle);
        CoTaskMemFree(info.pszDocString);
        CoTaskMemFree(info.pszHelpFile);
    }

    CPageSite site;
    CFrameWindow frame(size.cx, size.cy);
    if (frame.Get() == nullptr) RunError("no window for the page");
    IUnknown* objects[] = {plugin->Filter()};
    // Each step runs only if the one before it succeeded: site, filter, window, showing. hr keeps
    // the first failure until the page has been closed.
    HRESULT hr = page->SetPageSite(&site);
    if (SUCCEEDED(hr)) hr = page->SetObjects(1, objects);
    RECT rect{0, 0, size.cx, size.cy};
    if (SUCCEEDED(hr)) hr = page->Activate(frame.Get(), &rect, FALSE);
    if (SUCCEEDED(hr)) hr = page->Show(SW_SHOW);
    std::string svg;
    if (SUCCEEDED(hr)) {
        // The activated page is looked for as the frame's child window, so the picture leaves the
        // frame out. The frame is drawn only when it has no child.
        HWND dialog = GetWindow(frame.Get(), GW_CHILD);
        svg = NdxWindowSvg(dialog ? dialog : frame.Get());
    }
    // As a frame closes a page: deactivate, drop the objects and the site.
    page->Deactivate();
    page->SetObjects(0, nullptr);
    page->SetPageSite(nullptr);
    // Released while site and frame still exist. page was declared before them, so its destructor
    // alone would let go of the page after both were gone.
    page.Reset();
    // Reported only now, so that a page that failed halfway is closed like any other.
    if (FAILED(hr)) RunError("the property page could not be opened (" + HresultText(hr) + ")");
    if (svg.empty()) RunError("the property page drew nothing");

    CAtomicFile file;
    FileError why;
    // The chain stops at the first failure, so a picture that wasn't written whole isn't
    // committed.
    if (FAILED(file.Create(outPath, &why)) || FAILED(file.Write(svg.data(), svg.size(), &why)) ||
        FAILED(file.Commit(&why)))
        RunError(why.message.empty() ? "cannot write " + outPath : why.message);

    // Values are read back from the plug-in, so the line also shows parameters the user didn't
    // set. One that can't be read is left out.
    std::string shown;
    for (const PluginParam& p : catalog.Params()) {
        MP_DATA v = 0;
        if (SUCCEEDED(plugin->Params()->GetParam(p.index, &v)))
            shown += (shown.empty() ? "" : ", ") + p.label + " " + catalog.Describe(p, v);
    }
    std::printf("drew the property page (%s) -> %s\n", shown.c_str(), outPath.c_str());
    return 0;
}

} // namespace cli
