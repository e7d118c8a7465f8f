// AMovieDllRegisterServer2: the COM server keys of a template table and the
// filter mapper entries of its filters.
#include "platform/dshow/DllRegister.h"

#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/win32/CodePage.h"
#include "platform/win32/Format.h"
#include "platform/win32/Module.h"
#include "platform/win32/Registry.h"

#include <new>
#include <string>
#include <vector>

namespace {

// The mapper's answer for a filter it does not know. Both setup routines turn it into success, so
// a first registration and a repeated removal go through.
constexpr HRESULT kNoSuchEntry = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// ERROR_SUCCESS (0) becomes S_OK, which lets registry calls be chained with SUCCEEDED like COM
// calls.
HRESULT FromWin32(LONG error)
{
    return HRESULT_FROM_WIN32(static_cast<uint32_t>(error));
}

// The module's full path. A path longer than the buffer is read again into
// a larger one: a cut path would register a file that does not exist.
HRESULT ModulePath(void* module, std::string& path)
{
    std::vector<char> buf(260);
    for (;;) {
        const DWORD size = static_cast<DWORD>(buf.size());
        // Cleared first, so that a code left by an earlier call is not taken for the reason of a
        // zero length; a zero length without a code becomes E_FAIL.
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetModuleFileNameA(static_cast<HMODULE>(module), buf.data(), size);
        if (n == 0) {
            const DWORD error = GetLastError();
            return error != ERROR_SUCCESS ? FromWin32(static_cast<LONG>(error)) : E_FAIL;
        }
        // A cut path comes back with n equal to size, so only n < size shows that all of it
        // fitted. A path of 300 characters fails at 260 and is read again at 520.
        if (n < size) {
            path.assign(buf.data(), n);
            return S_OK;
        }
        // Doubling from 260 reaches 1,064,960 after twelve steps, the first size above 1,048,576;
        // a path that does not fit there ends the loop with an error.
        if (buf.size() >= (1u << 20)) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
        buf.resize(buf.size() * 2);
    }
}

// "CLSID\{clsid}" in the ANSI code page.
std::string ClsidKeyName(REFCLSID clsid)
{
    // 32 hex digits, 4 hyphens and 2 braces make 38 characters; the 39th is the terminator.
    WCHAR text[39];
    StringFromGUID2(clsid, text, 39);
    char name[WSPRINTF_LIMIT];
    wsprintfA(name, "CLSID\\%ls", text);
    return name;
}

// Owns one open registry key and closes it on every way out of the scope. Pass it by reference: a
// copy would close the same handle again.
class CKey {
public:
    ~CKey()
    {
        if (key != nullptr) RegCloseKey(key);
    }
    HKEY key = nullptr;
};

// REG_SZ data includes its terminating zero, hence the + 1: "Both" is stored as 5 bytes. A null
// name sets the key's default value.
HRESULT SetString(HKEY key, LPCSTR name, const std::string& text)
{
    return FromWin32(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                    static_cast<DWORD>(text.size() + 1)));
}

// An existing key is opened instead, so registering twice overwrites the values in place. Pass an
// empty CKey, because a handle already in it would be overwritten without being closed.
HRESULT CreateKey(HKEY parent, LPCSTR name, CKey& out)
{
    return FromWin32(
        RegCreateKeyExA(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &out.key, nullptr));
}

// Each step runs only if the ones before it succeeded. A failure leaves the keys written so far in
// place, and the handles close on return.
HRESULT RegisterServer(const CFactoryTemplate& row, const std::string& modulePath)
{
    CKey clsidKey;
    HRESULT hr = CreateKey(HKEY_CLASSES_ROOT, ClsidKeyName(*row.m_ClsID).c_str(), clsidKey);
    if (SUCCEEDED(hr)) hr = SetString(clsidKey.key, nullptr, WideToAnsi(row.m_Name));
    CKey serverKey;
    if (SUCCEEDED(hr)) hr = CreateKey(clsidKey.key, "InprocServer32", serverKey);
    if (SUCCEEDED(hr)) hr = SetString(serverKey.key, nullptr, modulePath);
    // "Both" lets COM create the objects directly in either kind of apartment, so the table's
    // classes must cope with calls from several threads.
    if (SUCCEEDED(hr)) hr = SetString(serverKey.key, "ThreadingModel", "Both");
    return hr;
}

// Removes the tree below parent\name, ignoring errors. A key that cannot be
// opened counts as removed; a subkey that stays ends the removal of its
// parent, which would otherwise find the same subkey first for ever.
bool RemoveTreeQuietly(HKEY parent, LPCSTR name)
{
    {
        // The enclosing block closes this handle before the key itself is deleted.
        CKey key;
        if (RegOpenKeyExA(parent, name, 0, KEY_ALL_ACCESS, &key.key) != ERROR_SUCCESS) return true;
        for (;;) {
            // Key names have at most 255 characters, so the longest fits with its terminator.
            char sub[256];
            DWORD chars = sizeof sub;
            // The index stays 0 because each pass deletes the subkey it found and the next one
            // moves up; counting upwards would skip every second subkey.
            if (RegEnumKeyExA(key.key, 0, sub, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            if (!RemoveTreeQuietly(key.key, sub)) return false;
        }
    }
    // RegDeleteKeyA refuses a key that still has subkeys, so the loop above has to empty it first.
    return RegDeleteKeyA(parent, name) == ERROR_SUCCESS;
}

// The setup record's class identifier and name, the row's where it has none.
const CLSID& FilterClass(const CFactoryTemplate& row)
{
    // The setup record must not be null here; SetupFilters passes over rows without one.
    const AMOVIESETUP_FILTER* setup = row.m_pAMovieSetup_Filter;
    return setup->clsID != nullptr ? *setup->clsID : *row.m_ClsID;
}

const WCHAR* FilterName(const CFactoryTemplate& row)
{
    const AMOVIESETUP_FILTER* setup = row.m_pAMovieSetup_Filter;
    return setup->strName != nullptr ? setup->strName : (row.m_Name != nullptr ? row.m_Name : u"");
}

HRESULT SetupWithMapper2(IFilterMapper2* mapper, const CFactoryTemplate& row, BOOL bRegister)
{
    const CLSID& clsid = FilterClass(row);
    // Removal comes first in both modes, so a registration leaves nothing of an older entry
    // behind, such as a pin the setup data no longer lists.
    HRESULT hr = mapper->UnregisterFilter(nullptr, nullptr, clsid);
    if (hr == kNoSuchEntry) hr = S_OK;
    if (FAILED(hr) || !bRegister) return hr;
    const AMOVIESETUP_FILTER* setup = row.m_pAMovieSetup_Filter;
    REGFILTER2 rf{};
    // Version 1 tells the mapper to read the cPins and rgPins pair, so all pins travel in the
    // single RegisterFilter call.
    rf.dwVersion = 1;
    rf.dwMerit = setup->dwMerit;
    rf.cPins = setup->nPins;
    rf.rgPins = setup->lpPin;
    // The null category means the mapper's default one. UnregisterFilter above passes null as
    // well, so both calls address the same entry.
    return mapper->RegisterFilter(clsid, FilterName(row), nullptr, nullptr, nullptr, &rf);
}

HRESULT SetupWithMapper(IFilterMapper* mapper, const CFactoryTemplate& row, BOOL bRegister)
{
    const CLSID& clsid = FilterClass(row);
    HRESULT hr = mapper->UnregisterFilter(clsid);
    if (hr == kNoSuchEntry) hr = S_OK;
    if (FAILED(hr) || !bRegister) return hr;
    const AMOVIESETUP_FILTER* setup = row.m_pAMovieSetup_Filter;
    if (setup->nPins > 0 && setup->lpPin == nullptr) return E_POINTER;
    hr = mapper->RegisterFilter(clsid, FilterName(row), setup->dwMerit);
    // This mapper takes a filter piece by piece: two pins with three types each need 1 + 2 + 6 = 9
    // calls. The first failure ends both loops.
    for (UINT p = 0; p < setup->nPins && SUCCEEDED(hr); ++p) {
        const AMOVIESETUP_PIN& pin = setup->lpPin[p];
        if (pin.strName == nullptr || (pin.nMediaTypes > 0 && pin.lpMediaType == nullptr)) return E_POINTER;
        const CLSID connectsTo = pin.clsConnectsToFilter != nullptr ? *pin.clsConnectsToFilter : GUID_NULL;
        hr = mapper->RegisterPin(clsid, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany, connectsTo,
                                 pin.strConnectsToPin);
        for (UINT t = 0; t < pin.nMediaTypes && SUCCEEDED(hr); ++t) {
            const AMOVIESETUP_MEDIATYPE& type = pin.lpMediaType[t];
            // A type is attached to its pin by name, so RegisterPin has to come first. GUID_NULL
            // stands for any type.
            hr = mapper->RegisterPinType(clsid, pin.strName,
                                         type.clsMajorType != nullptr ? *type.clsMajorType : GUID_NULL,
                                         type.clsMinorType != nullptr ? *type.clsMinorType : GUID_NULL);
        }
    }
    return hr;
}

// Creates the mapper and hands every row with setup data to it, with COM
// initialised on this thread for the time of the work.
HRESULT SetupFilters(const CFactoryTemplate* templates, int count, BOOL bRegister)
{
    // A caller in the multithreaded apartment has COM already: go on in it,
    // and leave its initialisation alone.
    HRESULT hr = CoInitialize(nullptr);
    // S_FALSE, COM already initialised on this thread, counts too and needs its own
    // CoUninitialize. RPC_E_CHANGED_MODE added nothing, so nothing may be undone.
    const bool initialised = SUCCEEDED(hr);
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) return hr;
    {
        // The block releases both mappers before CoUninitialize, after which their code may no
        // longer be loaded.
        ComPtr<IFilterMapper2> mapper2;
        ComPtr<IFilterMapper> mapper;
        hr =
            CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper2.PutVoid());
        if (FAILED(hr))
            hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                                  mapper.PutVoid());
        if (SUCCEEDED(hr)) {
            for (int i = 0; i < count; ++i) {
                // A row without setup data is a plain COM class and needs no mapper entry.
                if (templates[i].m_pAMovieSetup_Filter == nullptr) continue;
                hr = mapper2 ? SetupWithMapper2(mapper2.Get(), templates[i], bRegister)
                             : SetupWithMapper(mapper.Get(), templates[i], bRegister);
                if (FAILED(hr)) break;
            }
        }
    }
    CoFreeUnusedLibraries();
    if (initialised) CoUninitialize();
    return hr;
}

// An empty table passes, even with a null pointer. Later code dereferences m_ClsID untested and
// relies on this check.
HRESULT CheckTable(const CFactoryTemplate* templates, int count)
{
    if (count < 0) return E_INVALIDARG;
    if (count > 0 && templates == nullptr) return E_POINTER;
    for (int i = 0; i < count; ++i)
        if (templates[i].m_ClsID == nullptr) return E_POINTER;
    return S_OK;
}

} // namespace

HRESULT AMovieDllRegisterServer2(BOOL bRegister, const CFactoryTemplate* templates, int count, void* module)
{
    HRESULT hr = CheckTable(templates, count);
    if (FAILED(hr)) return hr;
    if (module == nullptr) module = DShowModuleHandle();
    if (module == nullptr) return E_UNEXPECTED;
    try {
        std::string path;
        hr = ModulePath(module, path);
        if (FAILED(hr)) return hr;

        if (bRegister) {
            for (int i = 0; i < count; ++i) {
                hr = RegisterServer(templates[i], path);
                if (FAILED(hr)) return hr;
            }
        }

        hr = SetupFilters(templates, count, bRegister);

        // After a failed mapper step the class keys stay, so filters the mapper still lists can be
        // created and the removal can be tried again.
        if (!bRegister && SUCCEEDED(hr)) {
            for (int i = 0; i < count; ++i)
                (void)RemoveTreeQuietly(HKEY_CLASSES_ROOT, ClsidKeyName(*templates[i].m_ClsID).c_str());
        }
        return hr;
    } catch (const std::bad_alloc&) {
        // The strings and the path buffer can throw; the exception must not leave through a COM
        // entry point that reports by HRESULT.
        return E_OUTOFMEMORY;
    }
}
