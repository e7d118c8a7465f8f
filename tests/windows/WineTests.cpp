// The plug-in DLL under Wine: a host's view of it through the system's own
// COM, registry, resources and filter graph manager. Every check prints one
// line ("ok: ..." or "FAIL: ..."); the last line counts them. Wine's exit
// status is not always the program's, so the script reads the lines.
//
//   wine_tests.exe EXPECTED.f32     (written by the Linux wine_reference)
//
//   wine_tests.exe registered DLLPATH   the keys regsvr32 wrote, read back
//   wine_tests.exe unregistered         the keys regsvr32 /u removed
//   wine_tests.exe page SCREENSHOT.png  the page in the system's property
//                                       frame, used with the mouse (run by
//                                       scripts/test-page-windows.sh)
//
// The DLL must be registered (regsvr32) before the first form; it is
// created by class identifier alone, as a host creates it.
#include "editor/PageResources.h"
#include "engine/GateFilter.h"
#include "host/services/HostLists.h"
#include "module/ModuleResources.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/TaskMem.h"
#include "platform/dshow/Interfaces.h"
#include "platform/framework/PropertyPageInterfaces.h"
#include "platform/mediaparams/MediaParams.h"
#include "platform/softsynth/NameInterfaces.h"
#include "platform/softsynth/ParamEditInterfaces.h"
#include "platform/softsynth/SoftSynthInterfaces.h"
#include "platform/win32/Module.h"
#include "platform/win32/Registry.h"
#include "tests/support/RegistrationKeys.h"
#include "tests/windows/Checks.h"
#include "tests/windows/PageFrameTests.h"
#include "tests/windows/Scenario.h"
#include "tests/windows/SystemSide.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace winecheck {

namespace {
// Plain integers without a lock, so Report belongs on one thread. The worker threads of
// CheckStress gather their results in atomics instead, and the main thread reports them after the
// run.
int failures = 0;
int checks = 0;
} // namespace

// The detail is printed for passing checks as well, so callers may put measurements in it; an
// empty one drops the colon. Flushing at once keeps the lines already reported if a later check
// ends the process.
void Report(bool ok, const std::string& name, const std::string& detail)
{
    ++checks;
    if (!ok) ++failures;
    std::printf("%s: %s%s%s\n", ok ? "ok" : "FAIL", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    std::fflush(stdout);
}

// Eight digits, the prefix and the terminator take 11 of the 16 characters. E_NOINTERFACE, for
// example, reads 0x80004002; the cast to unsigned keeps negative failure codes in that form.
std::string Hr(int32_t hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

int Checks()
{
    return checks;
}

int Failures()
{
    return failures;
}

} // namespace winecheck

namespace {

constexpr char kDll[] = "PqDxi2Nodrix.dll";
// The application's title, which the message box has as its caption.
constexpr char kCaption[] = "PqDxi2Nodrix";

using winecheck::Hr;
using winecheck::Report;

// Lengths are compared first, so the loop can index both texts up to n. The casts to unsigned char
// matter because tolower is undefined for negative char values other than EOF.
bool SameTextIgnoringCase(const std::string& a, const char* b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Each call makes a separate filter through the registered class. The pointer is empty on failure
// and *hr is overwritten either way, so callers test the pointer before they use it.
ComPtr<IUnknown> CreateFilter(HRESULT* hr)
{
    ComPtr<IUnknown> filter;
    *hr = CoCreateInstance(CLSID_GateFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, filter.PutVoid());
    return filter;
}

// ---- the system's filter graph manager behind our scenario -----------------

class CSystemGraph final : public scenario::IGraph {
public:
    // Made() reports the creation result when there is no graph, otherwise the result of removing
    // the clock. A graph that kept its clock therefore counts as not made, since the scenario
    // expects an unpaced run.
    CSystemGraph()
    {
        int32_t hr = 0;
        graph = sys::NewGraph(&hr);
        made = hr;
        if (graph != nullptr) made = sys::GraphRemoveClock(graph);
    }
    ~CSystemGraph() override { sys::GraphRelease(graph); }
    HRESULT Made() const { return made; }
    void* Raw() const { return graph; }
    HRESULT Add(IBaseFilter* filter, const WCHAR* name) override { return sys::GraphAdd(graph, filter, name); }
    HRESULT ConnectDirect(IPin* out, IPin* in) override { return sys::GraphConnectDirect(graph, out, in); }
    HRESULT Run() override { return sys::GraphRun(graph); }
    // A wait that succeeds only says that some completion event came. The code tells a normal end,
    // EC_COMPLETE, from an abort or an error, which becomes E_FAIL. The limit is ten seconds, so a
    // stalled stream fails instead of hanging the program.
    HRESULT WaitForCompletion() override
    {
        int32_t code = 0;
        const HRESULT hr = sys::GraphWaitForCompletion(graph, 10000, &code);
        if (FAILED(hr)) return hr;
        return code == EC_COMPLETE ? S_OK : E_FAIL;
    }
    HRESULT Stop() override { return sys::GraphStop(graph); }

private:
    // Owned by this object: the one reference from sys::NewGraph, given back in the destructor. It
    // is void* because the system's own declarations stay behind SystemSide.h.
    void* graph = nullptr;
    HRESULT made = E_FAIL;
};

// ---- the registry, through the system's advapi32 --------------------------

using testsupport::Dump;

constexpr char kFilterKey[] = "CLSID\\{A5012EAD-6C27-460B-96A0-F1D193E812A5}";
constexpr char kPageKey[] = "CLSID\\{7FDFB1EA-51F8-4B1A-AA5F-A2580E3A14BD}";
constexpr char kSoftSynths[] = "MfxSoftSynths";
constexpr char kSoftSynthKey[] = "MfxSoftSynths\\{A5012EAD-6C27-460B-96A0-F1D193E812A5}";
const std::string kMapperEntry =
    std::string(testsupport::kFilterCategoryKey) + "\\Instance\\{A5012EAD-6C27-460B-96A0-F1D193E812A5}";

// The tree below HKEY_CLASSES_ROOT\path in the form the Linux registration
// tests compare (RegistryDump.h); empty when the key does not open.
Dump DumpPath(const std::string& path)
{
    Dump out;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
    // A tree that was read only in part is dropped whole, so the comparison reports its keys as
    // missing rather than working from half a dump. The key is closed in both cases.
    if (!testsupport::ReadRegistryTree(key, path, out)) out.clear();
    RegCloseKey(key);
    return out;
}

// Goes through both maps so that the comparison works in both directions. With {a=1, b=2} expected
// and {b=3, c=4} found, the text is " missing a; b is 3; extra c=4;". An empty result means
// equality, which is what the callers test.
std::string Differences(const Dump& expected, const Dump& got)
{
    std::string text;
    for (const auto& [key, value] : expected) {
        auto it = got.find(key);
        if (it == got.end()) text += " missing " + key + ";";
        else if (it->second != value) text += " " + key + " is " + it->second + ";";
    }
    // The first loop cannot see keys that exist only in the registry, so this one looks for them.
    for (const auto& [key, value] : got)
        if (expected.find(key) == expected.end()) text += " extra " + key + "=" + value + ";";
    return text;
}

// What regsvr32 wrote: the COM server keys and the soft-synth key exactly as
// the Linux registration tests expect them, and the entry the system's
// filter mapper keeps for the filter.
void CheckRegistered(const std::string& dllPath)
{
    std::string diff =
        Differences(testsupport::InprocServerKeys(kFilterKey, "Pelloquin Nodrix DXi2", dllPath), DumpPath(kFilterKey));
    Report(diff.empty(), "the filter's COM server keys", diff);
    diff = Differences(testsupport::InprocServerKeys(kPageKey, "Nodrix DXi2 Properties", dllPath), DumpPath(kPageKey));
    Report(diff.empty(), "the property page's COM server keys", diff);
    // An entry without a bar is a key and one with a bar is a value below it; "sz:" with nothing
    // after it is an empty string that must still be present.
    const Dump synths = {
        {kSoftSynths, ""},
        {kSoftSynthKey, ""},
        {std::string(kSoftSynthKey) + "|Description", "sz:Pelloquin Nodrix DXi2"},
        {std::string(kSoftSynthKey) + "|HelpFilePath", "sz:"},
        {std::string(kSoftSynthKey) + "|HelpFileTopic", "sz:"},
    };
    // The dump starts at the parent key, so a subkey of any other synth shows up here as "extra"
    // and fails the check.
    diff = Differences(synths, DumpPath(kSoftSynths));
    Report(diff.empty(), "MfxSoftSynths holds the filter's key alone", diff);
    // The system's second-generation mapper keeps merit and pins as one
    // binary record; it starts with its version (2), the merit and the pin count.
    const Dump entry = DumpPath(kMapperEntry);
    // Looked up with find so that an absent record leaves an iterator to test; both the check and
    // the detail text below depend on that.
    auto data = entry.find(kMapperEntry + "|FilterData");
    // rfind from position 0 is a prefix test, here for a binary value. The hex text then holds
    // three little-endian numbers: 02000000 is 2, 00002000 is 0x200000 and 02000000 is 2. The
    // leading colon ties the match to the start of the bytes.
    const bool record = data != entry.end() && data->second.rfind("type3:", 0) == 0 &&
                        data->second.find(":020000000000200002000000") != std::string::npos;
    // count comes before at in each pair because at throws when the name is missing, and that
    // would end the program instead of failing one check.
    const bool named = entry.count(kMapperEntry + "|FriendlyName") &&
                       entry.at(kMapperEntry + "|FriendlyName") == "sz:Pelloquin Nodrix DXi2" &&
                       entry.count(kMapperEntry + "|CLSID") &&
                       entry.at(kMapperEntry + "|CLSID") == "sz:{A5012EAD-6C27-460B-96A0-F1D193E812A5}";
    Report(record && named, "the filter mapper's entry: name, class, merit 0x200000 and two pins",
           data != entry.end() ? data->second.substr(0, 40) : "no FilterData");
}

// DumpPath gives an empty map for a key that does not open, so any content means the key is still
// there. For the soft synth only the filter's own subkey is looked at, not its parent, which may
// be shared with other synths.
void CheckUnregistered()
{
    std::string left;
    for (const std::string& key :
         {std::string(kFilterKey), std::string(kPageKey), std::string(kSoftSynthKey), kMapperEntry})
        if (!DumpPath(key).empty()) left += " " + key;
    Report(left.empty(), "regsvr32 /u removed every key", left);
}

// ---- checks --------------------------------------------------------------

void CheckActivationAndInterfaces()
{
    HRESULT hr = S_OK;
    ComPtr<IUnknown> filter = CreateFilter(&hr);
    Report(SUCCEEDED(hr) && filter, "CoCreateInstance of the filter by class identifier", Hr(hr));
    // Everything below calls through this pointer, so without a filter the one failed line above
    // stands for the whole group.
    if (!filter) return;
    struct Published {
        const char* name;
        const IID* iid;
        bool filtersOwn; // false: the parameter store's, a COM object of its own
    };
    const Published published[] = {
        {"IUnknown", &IID_IUnknown, true},
        {"IPersist", &IID_IPersist, true},
        {"IMediaFilter", &IID_IMediaFilter, true},
        {"IBaseFilter", &IID_IBaseFilter, true},
        {"IAMovieSetup", &IID_IAMovieSetup, true},
        {"IDispatch", &IID_IDispatch, true},
        {"ISpecifyPropertyPages", &IID_ISpecifyPropertyPages, true},
        {"IPersistStream", &IID_IPersistStream, true},
        {"ISoftSynth", &IID_ISoftSynth, true},
        {"ISoftSynth2", &IID_ISoftSynth2, true},
        {"ISourceSettings", &IID_ISourceSettings, true},
        {"IHostCompanionSlot", &IID_IHostCompanionSlot, true},
        {"IMediaParams", &IID_IMediaParams, false},
        {"IMediaParamInfo", &IID_IMediaParamInfo, false},
        {"IParamEditHookup", &IID_IParamEditHookup, false},
        {"IParamEditNotify", &IID_IParamEditNotify, false},
    };
    // The reference point for the store's interfaces. It is fetched once here, and each of them
    // must lead back to this same pointer.
    ComPtr<IBaseFilter> base;
    filter->QueryInterface(IID_IBaseFilter, base.PutVoid());
    std::string missing;
    for (const Published& p : published) {
        ComPtr<IUnknown> asked;
        ComPtr<IUnknown> back;
        const HRESULT q = filter->QueryInterface(*p.iid, asked.PutVoid());
        // The filter's interfaces lead back to its one IUnknown; the store
        // answers IUnknown itself and hands every other request to the
        // filter, so its interfaces lead back to the filter's IBaseFilter.
        const HRESULT b = !asked         ? E_POINTER
                          : p.filtersOwn ? asked->QueryInterface(IID_IUnknown, back.PutVoid())
                                         : asked->QueryInterface(IID_IBaseFilter, back.PutVoid());
        // COM promises a stable pointer only for IUnknown, so that is the identity compared for
        // the filter's own interfaces. The others are compared by the IBaseFilter pointer.
        const IUnknown* expected = p.filtersOwn ? filter.Get() : static_cast<IUnknown*>(base.Get());
        // Both results go into the text, for example "IMediaParams 0x80004002/0x80004003" when the
        // first request is refused and there is nothing to ask the second of. All entries are
        // tried, so one line lists every one that fails.
        if (FAILED(q) || FAILED(b) || back.Get() != expected)
            missing += std::string(missing.empty() ? "" : ", ") + p.name + " " + Hr(q) + "/" + Hr(b);
    }
    Report(missing.empty(), "every published interface answers and leads back to the filter", missing);
    ComPtr<IUnknown> none;
    // A refusal has to do two things: return E_NOINTERFACE and leave the output pointer null,
    // since callers often test only the pointer.
    const HRESULT q = filter->QueryInterface(IID_IPropertyPage, none.PutVoid());
    Report(q == E_NOINTERFACE && !none, "an interface the filter does not have is refused", Hr(q));

    ComPtr<IPersist> persist;
    CLSID clsid{};
    hr = filter->QueryInterface(IID_IPersist, persist.PutVoid());
    if (SUCCEEDED(hr)) hr = persist->GetClassID(&clsid);
    Report(SUCCEEDED(hr) && clsid == CLSID_GateFilter, "IPersist::GetClassID names the filter's class", Hr(hr));

    // The page list comes from the system's task allocator and goes back to it.
    ComPtr<ISpecifyPropertyPages> pages;
    // Zeroed so that the pointer is null if GetPages is never reached; CoTaskMemFree accepts null.
    // The list is examined before it is freed, as the comparison reads its memory.
    CAUUID list{};
    hr = filter->QueryInterface(IID_ISpecifyPropertyPages, pages.PutVoid());
    if (SUCCEEDED(hr)) hr = pages->GetPages(&list);
    const bool onePage =
        SUCCEEDED(hr) && list.cElems == 1 && list.pElems != nullptr && list.pElems[0] == CLSID_GatePropPage;
    CoTaskMemFree(list.pElems);
    Report(onePage, "GetPages names the property page", Hr(hr));

    // Parameter indices start at 0, so index 3 is the fourth, Active, which the state test below
    // also sets and reads back.
    ComPtr<IMediaParamInfo> info;
    DWORD count = 0;
    MP_PARAMINFO pinfo{};
    hr = filter->QueryInterface(IID_IMediaParamInfo, info.PutVoid());
    if (SUCCEEDED(hr)) hr = info->GetParamCount(&count);
    if (SUCCEEDED(hr)) hr = info->GetParamInfo(3, &pinfo);
    Report(SUCCEEDED(hr) && count == 4 && std::u16string(pinfo.szLabel) == u"Active",
           "IMediaParamInfo: four parameters, the fourth is Active", Hr(hr));

    // The saved state through a stream the system implements.
    ComPtr<IMediaParams> params;
    ComPtr<IPersistStream> stream;
    int32_t made = 0;
    ComPtr<IStream> memory = ComPtr<IStream>::Attach(static_cast<IStream*>(sys::NewSystemStream(&made)));
    // From here each step runs only if the one before succeeded, so hr keeps the first failure and
    // the report shows it. A missing stream puts its creation result into the same chain.
    hr = memory ? filter->QueryInterface(IID_IMediaParams, params.PutVoid()) : made;
    if (SUCCEEDED(hr)) hr = params->SetParam(3, 6.0f);
    if (SUCCEEDED(hr)) hr = filter->QueryInterface(IID_IPersistStream, stream.PutVoid());
    if (SUCCEEDED(hr)) hr = stream->Save(memory.Get(), TRUE);
    LARGE_INTEGER zero{};
    // Saving leaves the position behind the written bytes and loading reads from the current
    // position, so without going back to the start the second filter would find nothing to read.
    if (SUCCEEDED(hr)) hr = memory->Seek(zero, STREAM_SEEK_SET, nullptr);
    HRESULT created = S_OK;
    ComPtr<IUnknown> other = CreateFilter(&created);
    ComPtr<IPersistStream> otherStream;
    ComPtr<IMediaParams> otherParams;
    MP_DATA value = 0;
    // The second filter is a fresh object, so the value can only reach it through the stream. If
    // it could not be created, that result takes the place of hr.
    if (SUCCEEDED(hr)) hr = other ? other->QueryInterface(IID_IPersistStream, otherStream.PutVoid()) : created;
    if (SUCCEEDED(hr)) hr = otherStream->Load(memory.Get());
    if (SUCCEEDED(hr)) hr = other->QueryInterface(IID_IMediaParams, otherParams.PutVoid());
    if (SUCCEEDED(hr)) hr = otherParams->GetParam(3, &value);
    // Comparing floats with == is sound here because 6.0 has an exact binary form and should come
    // back unchanged.
    Report(SUCCEEDED(hr) && value == 6.0f, "saved state through the system's IStream loads into a new filter", Hr(hr));

    ComPtr<IPropertyPage> page;
    hr = CoCreateInstance(CLSID_GatePropPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, page.PutVoid());
    PROPPAGEINFO pageInfo{};
    // The caller states the size of the structure before the call, which is how COM versions such
    // structures.
    pageInfo.cb = sizeof pageInfo;
    if (SUCCEEDED(hr)) hr = page->GetPageInfo(&pageInfo);
    const bool titled =
        SUCCEEDED(hr) && pageInfo.pszTitle != nullptr && std::u16string(pageInfo.pszTitle) == u"Nodrix DXi2";
    // The page allocates these strings and the caller frees them. The title was compared above,
    // before this, and strings never filled in are still null from the initialisation.
    CoTaskMemFree(pageInfo.pszTitle);
    CoTaskMemFree(pageInfo.pszDocString);
    CoTaskMemFree(pageInfo.pszHelpFile);
    IUnknown* objects[] = {filter.Get()};
    if (SUCCEEDED(hr)) hr = page->SetObjects(1, objects);
    // A count of zero tells the page to let go of its objects. This matters beyond the page
    // itself, as a filter still held would also keep the DLL from unloading.
    if (SUCCEEDED(hr)) hr = page->SetObjects(0, nullptr);
    Report(SUCCEEDED(hr) && titled, "the property page is created by class identifier, titled, given the filter",
           Hr(hr));
}

// Compares the resources inside the built DLL with the tables the framework uses, which this
// program has compiled in. The two are separate copies of the same content, so a change to one has
// to be made in the other.
void CheckResources()
{
    size_t count = 0;
    const StringResource* strings = ModuleStrings(&count);
    std::string wrong;
    for (size_t i = 0; i < count; ++i) {
        std::string text;
        if (!sys::LoadModuleString(kDll, strings[i].id, &text) || text != strings[i].text)
            wrong += " " + std::to_string(strings[i].id) + "='" + text + "'";
    }
    // The count is tested as well because an empty table would leave nothing to compare and so
    // pass.
    Report(count == 4 && wrong.empty(), "string table 1-4 as the framework holds it", wrong);

    std::string fileVersion, productVersion;
    std::vector<uint16_t> numbers;
    const ModuleVersionBlock& version = ModuleVersion();
    // The load comes first in the chain, so the strings and numbers are compared only after it has
    // filled them.
    const bool ok = sys::VersionStrings(kDll, &fileVersion, &productVersion, &numbers) &&
                    fileVersion == version.fileVersion && productVersion == version.productVersion &&
                    numbers == std::vector<uint16_t>(version.fileVersionNumbers, version.fileVersionNumbers + 4);
    Report(ok, "version block", "FileVersion '" + fileVersion + "', ProductVersion '" + productVersion + "'");

    sys::DialogResource dialog;
    std::string why;
    const DialogTemplate& data = GatePageTemplate();
    // If loading fails, `why` already holds the reason and the report below prints it; each later
    // comparison writes to the same text, and an empty one means a match.
    if (sys::LoadDialogResource(kDll, IDD_GATE_PAGE, &dialog, &why)) {
        if (dialog.style != data.style || dialog.exStyle != data.exStyle || dialog.cx != data.cx ||
            dialog.cy != data.cy || dialog.faceName != data.faceName || dialog.pointSize != data.pointSize ||
            dialog.caption != data.caption || dialog.items.size() != data.controlCount)
            why = "the dialog's own fields differ";
        // Runs only while nothing differs. A different number of items has set `why` above, so the
        // loop indexes data.controls only when both sides have the same count.
        for (size_t i = 0; why.empty() && i < dialog.items.size(); ++i) {
            const sys::DialogItem& r = dialog.items[i];
            const DialogControl& c = data.controls[i];
            // Class names compare without case, as the window manager compares them.
            if (r.id != c.id || !SameTextIgnoringCase(r.className, c.className) || r.text != c.text || r.x != c.x ||
                r.y != c.y || r.cx != c.cx || r.cy != c.cy || r.style != c.style || r.exStyle != c.exStyle)
                why = "control " + std::to_string(i) + " differs: " + r.className + " '" + r.text + "' id " +
                      std::to_string(r.id) + " at " + std::to_string(r.x) + "," + std::to_string(r.y) + " " +
                      std::to_string(r.cx) + "x" + std::to_string(r.cy) + " style " + Hr(HRESULT(r.style)) + " ex " +
                      Hr(HRESULT(r.exStyle));
        }
    }
    Report(why.empty(), "dialog template 200 as the framework holds it", why);
}

// Compares bytes, not values: 0.0 and -0.0 differ, while equal NaN patterns match. The common part
// comes first, so a shorter output reports its length only if all it has agrees: 1000 matching
// samples out of 1200 give "1000 samples, expected 1200".
std::string FirstDifference(const std::vector<float>& got, const std::vector<float>& expected)
{
    for (size_t i = 0; i < std::min(got.size(), expected.size()); ++i)
        if (std::memcmp(&got[i], &expected[i], sizeof(float)) != 0) return "first difference at " + std::to_string(i);
    if (got.size() != expected.size())
        return std::to_string(got.size()) + " samples, expected " + std::to_string(expected.size());
    return "";
}

// The shared piece through the system's graph manager, offered by the
// source as plain float and again in the extended wave format.
void CheckGraph(const std::string& expectedPath)
{
    std::vector<float> expected;
    // An empty reference is refused too, because an empty output would compare equal to it.
    if (!scenario::ReadFloats(expectedPath, &expected) || expected.empty()) {
        Report(false, "the piece through the system's filter graph", "cannot read " + expectedPath);
        return;
    }
    // Each form gets its own filter and graph, so the second run starts without notes or settings
    // left by the first. Both are held to the same expected samples, as only the description of
    // the format differs.
    for (bool extensible : {false, true}) {
        const std::string form = extensible ? " (extended wave format)" : "";
        HRESULT hr = S_OK;
        ComPtr<IUnknown> filter = CreateFilter(&hr);
        ComPtr<IBaseFilter> gate;
        if (filter) hr = filter->QueryInterface(IID_IBaseFilter, gate.PutVoid());
        // Declared after the filter pointers, so it is destroyed before them and the graph lets go
        // of the filter while this function still holds it.
        CSystemGraph graph;
        if (FAILED(graph.Made()) || !gate) {
            Report(false, "the piece through the system's filter graph" + form,
                   "graph " + Hr(graph.Made()) + ", filter " + Hr(hr));
            // Moves on instead of returning, so the other wave format is still tried.
            continue;
        }
        const uint32_t builder = sys::CurrentThreadId();
        std::atomic<uint32_t> streamer{0};
        scenario::Result result;
        std::string error;
        const uint64_t start = sys::Milliseconds();
        hr = scenario::RunScenario(
            graph, gate.Get(),
            [&](LONG) {
                // Stored again for each buffer, on the thread that pushes the stream; it is atomic
                // because the builder's thread reads it afterwards.
                streamer = sys::CurrentThreadId();
                return S_OK;
            },
            &result, &error, extensible);
        const uint64_t took = sys::Milliseconds() - start;
        Report(SUCCEEDED(hr), "connected with ConnectDirect, run without a clock to EC_COMPLETE" + form,
               SUCCEEDED(hr) ? std::to_string(result.buffers) + " buffers in " + std::to_string(took) + " ms" : error);
        if (FAILED(hr)) continue;
        // Asked once, for the plain form. A streamer of 0 would mean that the callback never ran,
        // so it must not pass as "another thread".
        if (!extensible)
            Report(streamer != 0 && streamer != builder, "the stream ran on a thread other than the graph's builder",
                   "");
        const std::string difference = FirstDifference(result.output, expected);
        Report(difference.empty(), "output bit-identical to the Linux build's" + form,
               std::to_string(result.output.size()) + " samples" + (difference.empty() ? "" : ", " + difference));
    }
}

// Drives one filter from three sides at once: the stream, a thread sending notes and a thread
// changing parameters. It looks for refused calls and a broken run, not for particular samples,
// since the timing of the threads makes the output vary.
void CheckStress()
{
    HRESULT hr = S_OK;
    ComPtr<IUnknown> filter = CreateFilter(&hr);
    ComPtr<IBaseFilter> gate;
    ComPtr<ISoftSynth> synth;
    ComPtr<IMediaParams> params;
    if (filter) hr = filter->QueryInterface(IID_IBaseFilter, gate.PutVoid());
    if (SUCCEEDED(hr)) hr = filter->QueryInterface(IID_ISoftSynth, synth.PutVoid());
    if (SUCCEEDED(hr)) hr = filter->QueryInterface(IID_IMediaParams, params.PutVoid());
    CSystemGraph graph;
    if (FAILED(hr) || FAILED(graph.Made())) {
        Report(false, "MIDI and parameter calls from two threads while streaming", Hr(hr));
        return;
    }
    // The two threads run from the first buffer to the tenth before the end,
    // while the instrument is connected and the graph runs; the stream is
    // slowed a little so that they overlap it for a while.
    std::atomic<bool> streaming{false};
    // Shared by both workers, hence atomic. They are only reported, apart from refused, which must
    // stay 0.
    std::atomic<int> midiCalls{0}, paramCalls{0}, refused{0};
    std::atomic<HRESULT> firstRefusal{S_OK};
    // Anything but S_OK counts, including success codes such as S_FALSE. The exchange succeeds
    // only while firstRefusal is still S_OK, so the first result stays whatever later calls
    // return.
    auto expectOk = [&](HRESULT result) {
        if (result == S_OK) return;
        HRESULT none = S_OK;
        firstRefusal.compare_exchange_strong(none, result);
        ++refused;
    };
    // Sends a note on and its note off for as long as the stream allows, stepping through the
    // twelve notes from 60. The message has the status in the low byte, then note and velocity: i
    // = 14 gives note 62 and 0x00643E90.
    auto midi = [&] {
        // COM is initialised per thread, so each worker joins the multithreaded apartment itself
        // and leaves it before it ends.
        sys::InitCom(true);
        for (int i = 0; streaming; ++i) {
            const ShortMessage on = {static_cast<LONG>(i), 0x90u | (uint32_t(60 + i % 12) << 8) | (100u << 16)};
            const ShortMessage off = {static_cast<LONG>(i), 0x80u | (uint32_t(60 + i % 12) << 8)};
            for (const ShortMessage& m : {on, off}) {
                // A new list for each message, so the filter never receives one that this loop is
                // still changing.
                ComPtr<CHostMessageList> list = ComPtr<CHostMessageList>::Attach(CHostMessageList::Create({m}));
                expectOk(list ? synth->QueueShortMessages(0, list.Get()) : E_OUTOFMEMORY);
                ++midiCalls;
            }
        }
        sys::UninitCom();
    };
    auto automation = [&] {
        sys::InitCom(true);
        for (int i = 0; streaming; ++i) {
            MP_DATA value = 0;
            expectOk(params->SetParam(1, static_cast<MP_DATA>(i % 8)));
            expectOk(params->GetParam(3, &value));
            // Each segment lasts half of its step, so they do not overlap: i = 3 covers 30000 to
            // 35000 and i = 4 starts at 40000.
            MP_ENVELOPE_SEGMENT segment = {
                LONGLONG(i) * 10000, LONGLONG(i) * 10000 + 5000, 0.0f, 7.0f, MP_CURVE_LINEAR, 0};
            expectOk(params->AddEnvelope(3, 1, &segment));
            // Every sixteenth round clears the envelope up to the start of the newest segment, at
            // i = 15 from 0 to 150000, so that removal is exercised against the running stream as
            // well as insertion. This call is not part of the count below.
            if (i % 16 == 15) expectOk(params->FlushEnvelope(3, 0, LONGLONG(i) * 10000));
            paramCalls += 3;
        }
        sys::UninitCom();
    };
    std::thread first, second;
    // Rounds up for the last, partly filled buffer: 132633 frames at 1024 each make 130 buffers,
    // so the workers stop after index 120.
    constexpr LONG kBuffers = (scenario::kFrames + scenario::kBufferFrames - 1) / scenario::kBufferFrames;
    scenario::Result result;
    std::string error;
    hr = scenario::RunScenario(
        graph, gate.Get(),
        [&](LONG index) {
            // The flag has to be set before the threads start; otherwise their loops could find it
            // false and end without a single call.
            if (index == 0) {
                streaming = true;
                first = std::thread(midi);
                second = std::thread(automation);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Joined here, on the streaming thread, so that no call is still under way when the
            // last buffers are pushed and the graph stops.
            if (index == kBuffers - 10) {
                streaming = false;
                first.join();
                second.join();
            }
            return S_OK;
        },
        &result, &error);
    // Covers a run that ended before index 120, when the workers are still going. A std::thread
    // destroyed while joinable terminates the program; after a normal run, or if they never
    // started, joinable is false and nothing happens.
    streaming = false;
    if (first.joinable()) first.join();
    if (second.joinable()) second.join();
    Report(SUCCEEDED(hr) && refused == 0 && result.buffers > 0,
           "MIDI and parameter calls from two threads while streaming",
           (SUCCEEDED(hr) ? std::string() : error + "; ") + std::to_string(midiCalls) + " MIDI and " +
               std::to_string(paramCalls) + " parameter calls, " + std::to_string(refused) + " refused" +
               (refused ? " (first " + Hr(firstRefusal) + ")" : ""));
}

// Provokes the filter's message while streaming, then looks for it from this thread. The box must
// not hold up the audio, so the run has to finish although nobody answers the box until
// afterwards.
void CheckLoopedMessage()
{
    HRESULT hr = S_OK;
    ComPtr<IUnknown> filter = CreateFilter(&hr);
    ComPtr<IBaseFilter> gate;
    ComPtr<ISoftSynth> synth;
    if (filter) hr = filter->QueryInterface(IID_IBaseFilter, gate.PutVoid());
    if (SUCCEEDED(hr)) hr = filter->QueryInterface(IID_ISoftSynth, synth.PutVoid());
    CSystemGraph graph;
    if (FAILED(hr) || FAILED(graph.Made())) {
        Report(false, "\"Looped!\"", Hr(hr));
        return;
    }
    // The time base goes back to 0 twice while the stream runs: each time
    // the next sub-block lies before the last one.
    uint64_t slowest = 0;
    // Taken before the graph is connected, so the first interval includes the setup. The slowest
    // interval is only printed; no limit is applied to it.
    uint64_t last = sys::Milliseconds();
    scenario::Result result;
    std::string error;
    hr = scenario::RunScenario(
        graph, gate.Get(),
        [&](LONG index) {
            const uint64_t now = sys::Milliseconds();
            slowest = std::max(slowest, now - last);
            last = now;
            // The result of SetStartTime is also the callback's answer, so a refusal ends the
            // stream and shows up as a failed run.
            return index == 20 || index == 60 ? synth->SetStartTime(0) : S_OK;
        },
        &result, &error);
    Report(SUCCEEDED(hr), "the stream runs on while the message is up",
           SUCCEEDED(hr) ? "slowest buffer " + std::to_string(slowest) + " ms" : error);
    std::string text;
    // Waits up to five seconds, since the box belongs to another thread and may appear late. The
    // time base is reset twice, yet exactly one box may be open.
    const bool shown = sys::FindMessageBox(kCaption, 5000, &text);
    const int boxes = sys::CountMessageBoxes(kCaption);
    Report(shown && text == "Looped!" && boxes == 1, "\"Looped!\" shows in one message box of its own",
           "text '" + text + "', " + std::to_string(boxes) + " box(es)");
    // Answered after the text and the count have been taken. The unloading check comes next in
    // main, and an open box would mean code of the DLL still at work.
    sys::CloseMessageBoxes(kCaption);
}

// A host may register the DLL from a thread of the multithreaded apartment
// (this one): registration must not need a single-threaded one.
void CheckRegistrationFromMultithreadedApartment()
{
    ComPtr<IUnknown> probe;
    HRESULT hr = S_OK;
    probe = CreateFilter(&hr); // loads the DLL from the registry
    // The bare file name works because the probe has already loaded the DLL, and Windows then
    // finds the module by name. Creating the probe therefore has to come first.
    HMODULE module = LoadLibraryExA(kDll, nullptr, 0);
    void* entry = module ? reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")) : nullptr;
    auto reg = reinterpret_cast<HRESULT(NDX_WINAPI*)()>(entry);
    // E_FAIL stands for both a module that did not load and an export that was not found.
    hr = reg ? reg() : E_FAIL;
    // The filter goes while this function's own module reference still keeps the DLL in place;
    // that reference is returned last.
    probe.Reset();
    if (module) FreeLibrary(module);
    Report(hr == S_OK, "DllRegisterServer from a thread of the multithreaded apartment", Hr(hr));
}

// The DLL leaves once nothing of it lives, and not before.
void CheckUnloading()
{
    // Asked first because the absence of the DLL afterwards proves nothing unless it was there. It
    // also relies on the earlier checks having released their objects, which their local pointers
    // do on return.
    const bool loaded = sys::ModuleLoaded(kDll);
    sys::FreeUnusedLibraries();
    Report(loaded && !sys::ModuleLoaded(kDll), "CoFreeUnusedLibraries unloads the DLL once every object is released",
           loaded ? "" : "it was not loaded to begin with");

    HRESULT hr = S_OK;
    ComPtr<IUnknown> filter = CreateFilter(&hr);
    ComPtr<ISoftSynth> synth;
    ComPtr<INameList> names;
    if (filter) hr = filter->QueryInterface(IID_ISoftSynth, synth.PutVoid());
    if (SUCCEEDED(hr)) hr = synth->GetPatchNames(0, names.Put());
    // Both pointers to the filter go, so that the name list is the only object left. If one
    // stayed, the DLL would remain loaded for that reason and the check would say nothing about
    // the list.
    synth.Reset();
    filter.Reset();
    sys::FreeUnusedLibraries();
    const bool keptByList = sys::ModuleLoaded(kDll);
    names.Reset();
    sys::FreeUnusedLibraries();
    // Needs both halves: still loaded with the list alive, and gone after its release. The first
    // catches an object that is not counted, the second a reference that is never given back.
    Report(SUCCEEDED(hr) && keptByList && !sys::ModuleLoaded(kDll), "a name list keeps the DLL loaded until released",
           Hr(hr));

    // The same question for the page, which is created directly and never given a filter here, so
    // it alone can be what holds the DLL.
    ComPtr<IPropertyPage> page;
    hr = CoCreateInstance(CLSID_GatePropPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage, page.PutVoid());
    sys::FreeUnusedLibraries();
    const bool keptByPage = sys::ModuleLoaded(kDll);
    page.Reset();
    sys::FreeUnusedLibraries();
    Report(SUCCEEDED(hr) && keptByPage && !sys::ModuleLoaded(kDll),
           "the property page keeps the DLL loaded until released", Hr(hr));
}

} // namespace

int main(int argc, char** argv)
{
    // Without buffering, each line is out as soon as it is printed, even if the process dies in a
    // later check.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const std::string mode = argc > 1 ? argv[1] : "";

    // Keeps a mode word with the wrong number of arguments from being taken for the name of the
    // expected file: "page" on its own prints the usage text.
    const bool special = mode == "registered" || mode == "unregistered" || mode == "page";
    if (mode == "registered" && argc == 3) {
        CheckRegistered(argv[2]);
    } else if (mode == "unregistered" && argc == 2) {
        CheckUnregistered();
    } else if (mode == "page" && argc == 3) {
        // Only this special mode starts COM; the two registry modes read keys and need none.
        const HRESULT init = sys::InitCom(true);
        Report(SUCCEEDED(init), "COM initialised", Hr(init));
        CheckPropertyFrame(argv[2]);
        sys::UninitCom();
    } else if (argc != 2 || special) {
        // 2 marks a wrong call, apart from 1 for failed checks, and no counting line is printed.
        std::printf("usage: wine_tests EXPECTED.f32 | registered DLLPATH | unregistered | page SCREENSHOT.png\n");
        return 2;
    }
    // The special modes end here with their own count; what follows needs the expected file and a
    // registered DLL.
    if (special) {
        std::printf("wine_tests: %d checks, %d failed\n", winecheck::Checks(), winecheck::Failures());
        return winecheck::Failures() == 0 ? 0 : 1;
    }
    // A host's worker thread: the multithreaded apartment.
    const HRESULT init = sys::InitCom(true);
    Report(SUCCEEDED(init), "COM initialised", Hr(init));
    CheckActivationAndInterfaces();
    CheckResources();
    CheckRegistrationFromMultithreadedApartment();
    // Run once before any streaming, so a leak in the plain object checks shows here. It leaves
    // the DLL unloaded, and the next check loads it again by creating a filter.
    CheckUnloading();
    CheckGraph(argv[1]);
    CheckStress();
    CheckLoopedMessage();
    // The second pass covers what streaming, the worker threads and the message box may have left
    // behind. It has to come before COM is shut down, since it creates objects itself.
    CheckUnloading();
    sys::UninitCom();
    std::printf("wine_tests: %d checks, %d failed\n", winecheck::Checks(), winecheck::Failures());
    return winecheck::Failures() == 0 ? 0 : 1;
}
