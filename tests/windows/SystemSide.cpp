// The system's side of the Windows test program (see SystemSide.h).
#include "tests/windows/SystemSide.h"

#include <windows.h>

#include <dshow.h>

#include <cstring>

namespace sys {

namespace {

// Puts Win32, COM and DirectShow calls behind functions that use plain types, with graphs and
// streams as void* and HRESULTs as int32_t. A graph made here is passed back in for adding,
// connecting, running and stopping, and its one reference is given up by GraphRelease; COM has to
// be initialised on the thread before that. Other functions read strings, version data and dialog
// templates from modules already loaded in the process. The message box functions share one window
// search, which matches by caption within this process.
IGraphBuilder* AsGraph(void* graph)
{
    return static_cast<IGraphBuilder*>(graph);
}

// Works on UTF-16 units: a unit outside ASCII becomes '?', so a surrogate pair gives two of them.
std::string Narrow(const WCHAR* text, size_t length)
{
    std::string out;
    for (size_t i = 0; i < length; ++i) out.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
    return out;
}

// A name or an ordinal in a dialog template; advances p past it.
std::string NameOrOrdinal(const WORD*& p)
{
    // 0xFFFF announces an ordinal in the next word; anything else begins a zero-terminated string.
    // An empty field is a single zero word, which gives "" and advances p by one.
    if (*p == 0xFFFF) {
        const WORD ordinal = p[1];
        p += 2;
        switch (ordinal) {
        case 0x0080: return "BUTTON";
        case 0x0081: return "EDIT";
        case 0x0082: return "STATIC";
        case 0x0083: return "LISTBOX";
        case 0x0084: return "SCROLLBAR";
        case 0x0085: return "COMBOBOX";
        default: return "#" + std::to_string(ordinal);
        }
    }
    const WCHAR* text = reinterpret_cast<const WCHAR*>(p);
    const size_t length = wcslen(text);
    p += length + 1;
    return Narrow(text, length);
}

// Rounds up the offset from the template's start, not the address: offset 26 becomes 28, and 28
// stays.
const WORD* AlignToDword(const WORD* p, const BYTE* base)
{
    const size_t offset = reinterpret_cast<const BYTE*>(p) - base;
    return reinterpret_cast<const WORD*>(base + ((offset + 3) & ~size_t(3)));
}

struct BoxSearch {
    const char* caption;
    HWND found;
    int count;
};

// Returns TRUE on every path so that the enumeration goes on and count covers all matches, while
// found keeps the first.
BOOL CALLBACK FindBox(HWND window, LPARAM data)
{
    auto* search = reinterpret_cast<BoxSearch*>(data);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != GetCurrentProcessId()) return TRUE;
    // Holds 255 characters, so a longer caption is cut and will not compare equal.
    char caption[256] = {};
    GetWindowTextA(window, caption, sizeof caption);
    if (std::strcmp(caption, search->caption) != 0) return TRUE;
    if (search->found == nullptr) search->found = window;
    ++search->count;
    return TRUE;
}

BOOL CALLBACK FindStaticText(HWND child, LPARAM data)
{
    char cls[32] = {};
    GetClassNameA(child, cls, sizeof cls);
    if (lstrcmpiA(cls, "STATIC") != 0) return TRUE;
    char text[256] = {};
    GetWindowTextA(child, text, sizeof text);
    // A static control without text, such as one showing an icon, is passed over; the first one
    // with text ends the search.
    if (text[0] == '\0') return TRUE;
    *reinterpret_cast<std::string*>(data) = text;
    return FALSE;
}

} // namespace

void* NewGraph(int32_t* hr)
{
    IGraphBuilder* graph = nullptr;
    *hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                           reinterpret_cast<void**>(&graph));
    return SUCCEEDED(*hr) ? graph : nullptr;
}

// A void* carries no type, so the cast cannot adjust it: the caller must have converted from an
// IBaseFilter* and not from another interface of the filter.
int32_t GraphAdd(void* graph, void* baseFilter, const char16_t* name)
{
    return AsGraph(graph)->AddFilter(static_cast<IBaseFilter*>(baseFilter), reinterpret_cast<LPCWSTR>(name));
}

int32_t GraphConnectDirect(void* graph, void* outPin, void* inPin)
{
    // The null media type leaves the choice of format to the two pins.
    return AsGraph(graph)->ConnectDirect(static_cast<IPin*>(outPin), static_cast<IPin*>(inPin), nullptr);
}

int32_t GraphRemoveClock(void* graph)
{
    IMediaFilter* filter = nullptr;
    HRESULT hr = AsGraph(graph)->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&filter));
    if (FAILED(hr)) return hr;
    // Without a clock the renderers do not wait for time stamps, so the stream runs as fast as it
    // is processed.
    hr = filter->SetSyncSource(nullptr);
    filter->Release();
    return hr;
}

int32_t GraphRun(void* graph)
{
    IMediaControl* control = nullptr;
    HRESULT hr = AsGraph(graph)->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    if (FAILED(hr)) return hr;
    hr = control->Run();
    if (hr == S_FALSE) {
        // Still on its way: wait for the state to settle.
        OAFilterState state = State_Stopped;
        // Waits up to 5000 ms; a settled state other than running is turned into a failure.
        hr = control->GetState(5000, &state);
        if (SUCCEEDED(hr) && state != State_Running) hr = E_FAIL;
    }
    control->Release();
    return hr;
}

int32_t GraphStop(void* graph)
{
    IMediaControl* control = nullptr;
    HRESULT hr = AsGraph(graph)->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    if (FAILED(hr)) return hr;
    hr = control->Stop();
    control->Release();
    return hr;
}

int32_t GraphWaitForCompletion(void* graph, uint32_t milliseconds, int32_t* code)
{
    IMediaEvent* events = nullptr;
    HRESULT hr = AsGraph(graph)->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
    if (FAILED(hr)) return hr;
    // Stays 0 when the wait times out, which WaitForCompletion reports as E_ABORT; otherwise it
    // receives the event that ended the wait, such as EC_COMPLETE.
    long event = 0;
    hr = events->WaitForCompletion(static_cast<long>(milliseconds), &event);
    *code = static_cast<int32_t>(event);
    events->Release();
    return hr;
}

std::vector<std::string> GraphFilterNames(void* graph)
{
    std::vector<std::string> names;
    IEnumFilters* filters = nullptr;
    if (FAILED(AsGraph(graph)->EnumFilters(&filters))) return names;
    IBaseFilter* filter = nullptr;
    while (filters->Next(1, &filter, nullptr) == S_OK) {
        FILTER_INFO info{};
        if (SUCCEEDED(filter->QueryFilterInfo(&info))) {
            names.push_back(Narrow(info.achName, wcslen(info.achName)));
            // QueryFilterInfo adds a reference to the graph it reports. Keeping it would hold the
            // graph alive after GraphRelease.
            if (info.pGraph != nullptr) info.pGraph->Release();
        }
        filter->Release();
    }
    filters->Release();
    return names;
}

void GraphRelease(void* graph)
{
    if (graph != nullptr) AsGraph(graph)->Release();
}

bool ModuleLoaded(const char* fileName)
{
    // GetModuleHandle adds no reference, so asking does not keep the DLL loaded.
    return GetModuleHandleA(fileName) != nullptr;
}

void FreeUnusedLibraries()
{
    // The plain call frees a DLL only once an unload delay has passed (as
    // the system's COM does for servers of the multithreaded apartment);
    // with no delay the same DllCanUnloadNow check frees it at once.
    CoFreeUnusedLibrariesEx(0, 0);
}

bool LoadModuleString(const char* module, uint32_t id, std::string* out)
{
    HMODULE handle = GetModuleHandleA(module);
    char text[256] = {};
    if (handle == nullptr) return false;
    // n counts the characters without the terminator; 0 means that there is no such string, and
    // *out is left alone.
    const int n = LoadStringA(handle, id, text, sizeof text);
    if (n <= 0) return false;
    out->assign(text, static_cast<size_t>(n));
    return true;
}

bool VersionStrings(const char* module, std::string* fileVersion, std::string* productVersion,
                    std::vector<uint16_t>* fileNumbers)
{
    HMODULE handle = GetModuleHandleA(module);
    char path[MAX_PATH] = {};
    if (handle == nullptr || GetModuleFileNameA(handle, path, MAX_PATH) == 0) return false;
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    if (size == 0) return false;
    // VerQueryValue hands out pointers into this block, so the results are copied out before it
    // goes.
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoA(path, 0, size, block.data())) return false;
    void* value = nullptr;
    UINT length = 0;
    // The path names the US English, Unicode string table; a module with strings under another
    // language only answers false.
    if (!VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\FileVersion", &value, &length)) return false;
    *fileVersion = static_cast<const char*>(value);
    if (!VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\ProductVersion", &value, &length)) return false;
    *productVersion = static_cast<const char*>(value);
    if (!VerQueryValueA(block.data(), "\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) return false;
    // Each 32-bit half packs two numbers: 0x00010002 in dwFileVersionMS gives 1 and 2.
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    *fileNumbers = {HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                    LOWORD(fixed->dwFileVersionLS)};
    return true;
}

bool LoadDialogResource(const char* module, uint32_t id, DialogResource* out, std::string* why)
{
    HMODULE handle = GetModuleHandleA(module);
    if (handle == nullptr) return *why = "module not loaded", false;
    HRSRC found = FindResourceA(handle, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(5) /* RT_DIALOG */);
    if (found == nullptr) return *why = "no such dialog resource", false;
    HGLOBAL loaded = LoadResource(handle, found);
    const auto* base = static_cast<const BYTE*>(LockResource(loaded));
    if (base == nullptr) return *why = "the resource cannot be loaded", false;
    const WORD* p = reinterpret_cast<const WORD*>(base);
    if (p[0] != 1 || p[1] != 0xFFFF) return *why = "not an extended dialog template", false;
    DWORD v[3];
    // memcpy avoids reading DWORDs through a WORD pointer.
    std::memcpy(v, p + 2, sizeof v); // help id, extended style, style
    out->exStyle = v[1];
    out->style = v[2];
    const WORD count = p[8];
    // Positions are signed 16-bit values: the word 0xFFFB is -5, not 65531.
    out->x = static_cast<int16_t>(p[9]);
    out->y = static_cast<int16_t>(p[10]);
    out->cx = static_cast<int16_t>(p[11]);
    out->cy = static_cast<int16_t>(p[12]);
    // The fixed part is 13 words, 26 bytes. The fields after it vary in length, so menu and class
    // have to be parsed just to find the caption.
    p += 13;
    (void)NameOrOrdinal(p); // menu
    (void)NameOrOrdinal(p); // class
    out->caption = NameOrOrdinal(p);
    out->pointSize = 0;
    if (out->style & (DS_SETFONT | DS_SHELLFONT)) {
        out->pointSize = p[0];
        p += 3; // point size, weight, italic and character set
        out->faceName = NameOrOrdinal(p);
    }
    out->items.clear();
    for (WORD i = 0; i < count; ++i) {
        // Items start on a 4-byte boundary, while the strings before them may end on an odd word;
        // without this step the fields below would be read two bytes off.
        p = AlignToDword(p, base);
        DialogItem item{};
        DWORD w[3];
        std::memcpy(w, p, sizeof w); // help id, extended style, style
        item.exStyle = w[1];
        item.style = w[2];
        item.x = static_cast<int16_t>(p[6]);
        item.y = static_cast<int16_t>(p[7]);
        item.cx = static_cast<int16_t>(p[8]);
        item.cy = static_cast<int16_t>(p[9]);
        DWORD itemId = 0;
        std::memcpy(&itemId, p + 10, sizeof itemId);
        item.id = static_cast<int32_t>(itemId);
        // Three DWORDs, four words and the DWORD id make 24 bytes, or 12 words.
        p += 12;
        item.className = NameOrOrdinal(p);
        item.text = NameOrOrdinal(p);
        const WORD extra = *p++;
        // extra is a count of bytes, not words, so the pointer moves as BYTE*.
        p = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(p) + extra);
        out->items.push_back(item);
    }
    return true;
}

bool FindMessageBox(const char* caption, uint32_t milliseconds, std::string* text)
{
    const ULONGLONG until = GetTickCount64() + milliseconds;
    for (;;) {
        BoxSearch search{caption, nullptr, 0};
        EnumWindows(&FindBox, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) {
            text->clear();
            EnumChildWindows(search.found, &FindStaticText, reinterpret_cast<LPARAM>(text));
            // A box can be found before its text is set, so an empty text means another try. The
            // deadline is tested after the search, so 0 milliseconds still gives one look.
            if (!text->empty()) return true;
        }
        if (GetTickCount64() >= until) return false;
        Sleep(20);
    }
}

int CountMessageBoxes(const char* caption)
{
    BoxSearch search{caption, nullptr, 0};
    EnumWindows(&FindBox, reinterpret_cast<LPARAM>(&search));
    return search.count;
}

int CloseMessageBoxes(const char* caption)
{
    int closed = 0;
    // At 50 ms a turn, 50 turns limit the wait to about 2.5 s if a box does not go away.
    for (int attempt = 0; attempt < 50; ++attempt) {
        BoxSearch search{caption, nullptr, 0};
        EnumWindows(&FindBox, reinterpret_cast<LPARAM>(&search));
        if (search.found == nullptr) break;
        // Posted rather than sent, so this thread does not wait for the one that runs the box. The
        // result counts these messages: a box still open at the next turn gets, and counts,
        // another.
        PostMessageA(search.found, WM_COMMAND, IDOK, 0);
        ++closed;
        Sleep(50);
    }
    return closed;
}

// S_FALSE means that the thread was already initialised in the same mode; it too needs its own
// UninitCom.
int32_t InitCom(bool multithreaded)
{
    return CoInitializeEx(nullptr, multithreaded ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED);
}

void UninitCom()
{
    CoUninitialize();
}

void* NewSystemStream(int32_t* hr)
{
    IStream* stream = nullptr;
    *hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    return SUCCEEDED(*hr) ? stream : nullptr;
}

uint32_t CurrentThreadId()
{
    return GetCurrentThreadId();
}

// Counts from system start in steps of some 10 to 16 ms, so it suits differences and not short
// timings.
uint64_t Milliseconds()
{
    return GetTickCount64();
}

} // namespace sys
