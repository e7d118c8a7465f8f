// Creating the gate filter the way a host does, and the host's calls on it
// that are not streaming: saved state, property page, output pins.
#include "host/player/Plugin.h"

#include "host/player/Text.h"
#include "platform/com/Activation.h"
#include "platform/com/MemoryStream.h"
#include "platform/com/TaskMem.h"
#include "platform/win32/Registry.h"

#include <cstring>

namespace {

// Why CoCreateInstance failed, in the user's words.
std::string ActivationFailure(HRESULT hr)
{
    // This is empty when the class has no readable module entry; the branches that quote it are
    // those for codes about a module file.
    const std::string registry = RegistryFilePath();
    const std::string registered = RegisteredModuleFor(CLSID_NodrixGateFilter);
    if (hr == REGDB_E_CLASSNOTREG)
        return "the plug-in is not registered in " + registry +
               " (run 'nodrix register', or name a module with --module)";
    if (hr == CO_E_DLLNOTFOUND)
        return "the registered plug-in module " + registered + " does not exist (registry " + registry +
               "; run 'nodrix register' to register the module built with nodrix, or use --module)";
    if (hr == CO_E_ERRORINDLL)
        return "the registered plug-in module " + registered + " cannot be loaded or is not a COM server";
    if (hr == CO_E_BAD_PATH)
        return "the registry " + registry + " names the plug-in module by a relative path (" + registered +
               "); register it again with 'nodrix register'";
    // The registry's own errors are Win32 codes, so they are compared in their HRESULT form.
    if (hr == HRESULT_FROM_WIN32(ERROR_BADDB) || hr == HRESULT_FROM_WIN32(ERROR_REGISTRY_IO_FAILED))
        return "the registry file " + registry + " cannot be read (" + HresultText(hr) + ")";
    return "the plug-in could not be created (" + HresultText(hr) + ")";
}

// The saved state's layout: a 24-byte version integer (twelve UTF-16
// characters: an optional minus, digits, then a terminator), a 32-bit
// count, then count index/value pairs.
bool LooksLikeSavedState(const std::vector<BYTE>& bytes, std::string* why)
{
    // 28 bytes is a state with no values: 24 for the version and 4 for the count. Passing this
    // test keeps the loop and the memcpy below inside the vector.
    if (bytes.size() < 28) {
        *why = "it is " + std::to_string(bytes.size()) + " bytes long, too short for a saved state";
        return false;
    }
    bool digits = false;
    for (size_t i = 0; i < 12; ++i) {
        // Each UTF-16 character is put together from its low and high byte, so the vector's
        // alignment and the host's byte order do not matter here.
        const unsigned c = bytes[2 * i] | (unsigned{bytes[2 * i + 1]} << 8);
        if (c >= '0' && c <= '9') {
            digits = true;
            continue;
        }
        if (i == 0 && c == '-') continue;
        // A space or terminator ends the number once a digit has been seen; what follows it in the
        // 24 bytes is not looked at. "-12" and a zero stops at the fourth character, while "-" and
        // a zero is refused.
        if (digits && (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0)) break;
        *why = "it does not start with a version number";
        return false;
    }
    uint32_t count = 0;
    std::memcpy(&count, bytes.data() + 24, 4);
    // With 3 values the length must be 28 + 3 * 8 = 52 bytes, no more and no less. The cap on the
    // count limits an accepted state to 8220 bytes.
    if (count > 1024 || bytes.size() != 28 + size_t{count} * 8) {
        *why = "its length (" + std::to_string(bytes.size()) + " bytes) does not match its count of values";
        return false;
    }
    return true;
}

} // namespace

// Each failure, from a missing key to a value that is not a string, gives an empty string, so a
// caller cannot tell them apart. A null valueName reads the key's default value.
std::string ReadClassesRootString(const std::string& key, const char* valueName)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return {};
    char buffer[4096];
    DWORD type = 0;
    // One byte is held back for the terminator written below, because a registry string may be
    // stored without one. A value that does not fit in 4095 bytes makes the query fail and reads
    // as empty.
    DWORD size = sizeof buffer - 1;
    const LONG result = RegQueryValueExA(handle, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(handle);
    // A REG_EXPAND_SZ value is returned as stored, with its environment variables not expanded.
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
    buffer[size < sizeof buffer ? size : sizeof buffer - 1] = 0;
    return buffer;
}

std::string RegistryFilePath()
{
#if defined(_WIN32)
    return "the system registry";
#endif
    char buffer[4096];
    DWORD size = sizeof buffer;
    // A failure gives a phrase rather than an empty string, so the messages built from it still
    // read as sentences.
    if (NdxRegistryGetPath(buffer, &size) != ERROR_SUCCESS) return "(the registry)";
    return buffer;
}

std::string RegisteredModuleFor(REFCLSID clsid)
{
    // COM keeps the path of an in-process server in the default value of this key, hence the null
    // name.
    return ReadClassesRootString("CLSID\\" + GuidText(clsid) + "\\InprocServer32", nullptr);
}

CPlugin::~CPlugin()
{
    // Interfaces first, then the module (members go in reverse order anyway;
    // spelled out because the order is what keeps this safe).
    persist.Reset();
    paramInfo.Reset();
    params.Reset();
    synth.Reset();
    filter.Reset();
    // This has to come last: the module's destructor asks DllCanUnloadNow, and objects still held
    // here would speak against unloading. For a filter from the registry it is null and nothing
    // happens.
    module.reset();
}

// *out is set only on success. On an early return the local unique_ptr destroys the half-built
// plug-in, which releases whatever interfaces it already holds.
HRESULT CPlugin::Create(const PluginRequest& request, const NoticeFn& notice, std::unique_ptr<CPlugin>* out,
                        std::string* error)
{
    std::unique_ptr<CPlugin> plugin(new CPlugin());
    HRESULT hr = S_OK;
    if (!request.modulePath.empty()) {
        plugin->module = CPluginModule::Load(request.modulePath, error);
        // Load reports its reason as text and has no HRESULT to pass on, so a general code is
        // used.
        if (!plugin->module) return E_FAIL;
        plugin->modulePath = plugin->module->Path();
        hr = plugin->module->CreateInstance(CLSID_NodrixGateFilter, IID_IBaseFilter, plugin->filter.PutVoid());
        if (FAILED(hr)) {
            *error = "the module " + request.modulePath + " could not create the gate filter (" + HresultText(hr) + ")";
            return hr;
        }
    } else {
        hr = CoCreateInstance(CLSID_NodrixGateFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              plugin->filter.PutVoid());
        // Only a class that is not registered leads to registration. A registered module that is
        // missing or broken is reported instead, so an existing registration is not replaced here.
        if (hr == REGDB_E_CLASSNOTREG && request.registerIfMissing) {
            const std::string bundled = BundledModulePath();
            // With no bundled module, hr keeps REGDB_E_CLASSNOTREG and the test after this block
            // turns it into the message.
            if (!bundled.empty()) {
                // This module object lives until the end of the block and is not stored in the
                // plug-in, so FromRegistry stays true.
                auto loaded = CPluginModule::Load(bundled, error);
                if (!loaded) return E_FAIL;
                const HRESULT reg = loaded->Register();
                if (FAILED(reg)) {
                    *error = "the plug-in is not registered, and registering " + bundled + " failed (" +
                             HresultText(reg) + ")";
                    return reg;
                }
                if (notice)
                    notice("the plug-in was not registered; registered " + loaded->Path() + " in " +
                           RegistryFilePath());
                // The second attempt goes through the registry again, so it uses the entry just
                // written and not the module opened above.
                hr = CoCreateInstance(CLSID_NodrixGateFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      plugin->filter.PutVoid());
            }
        }
        if (FAILED(hr)) {
            *error = ActivationFailure(hr);
            return hr;
        }
        plugin->modulePath = RegisteredModuleFor(CLSID_NodrixGateFilter);
        // The default value of the class key is its display name. With a module path this step is
        // skipped and the name stays empty.
        plugin->displayName = ReadClassesRootString("CLSID\\" + GuidText(CLSID_NodrixGateFilter), nullptr);
    }
    hr = plugin->Query(error);
    if (FAILED(hr)) return hr;
    *out = std::move(plugin);
    return S_OK;
}

HRESULT CPlugin::Query(std::string* error)
{
    struct Wanted {
        REFIID iid;
        void** slot;
        const char* name;
    } wanted[] = {
        {IID_ISoftSynth, synth.PutVoid(), "ISoftSynth"},
        {IID_IMediaParams, params.PutVoid(), "IMediaParams"},
        {IID_IMediaParamInfo, paramInfo.PutVoid(), "IMediaParamInfo"},
        {IID_IPersistStream, persist.PutVoid(), "IPersistStream"},
    };
    // Stops at the first interface that is missing; those already obtained stay in their members
    // and go with the plug-in. A success code with a null pointer counts as missing too, since
    // later calls use these pointers without a test.
    for (const Wanted& w : wanted) {
        const HRESULT hr = filter->QueryInterface(w.iid, w.slot);
        if (FAILED(hr) || *w.slot == nullptr) {
            *error = std::string("the filter does not offer ") + w.name + " (" + HresultText(hr) +
                     "); it is not the gate plug-in";
            return FAILED(hr) ? hr : E_NOINTERFACE;
        }
    }
    return S_OK;
}

HRESULT CPlugin::CreatePropertyPage(IPropertyPage** page, std::string* error)
{
    *page = nullptr;
    ComPtr<ISpecifyPropertyPages> specify;
    HRESULT hr = filter->QueryInterface(IID_ISpecifyPropertyPages, specify.PutVoid());
    if (FAILED(hr)) {
        *error = "the filter names no property page (" + HresultText(hr) + ")";
        return hr;
    }
    CAUUID pages{};
    hr = specify->GetPages(&pages);
    // A success with an empty list is turned into E_FAIL below, so the caller does not take it for
    // a created page. Freeing a null array is harmless.
    if (FAILED(hr) || pages.cElems == 0 || pages.pElems == nullptr) {
        CoTaskMemFree(pages.pElems);
        *error = "the filter names no property page (" + HresultText(hr) + ")";
        return FAILED(hr) ? hr : E_FAIL;
    }
    // The first page is the one used. Its class is copied out before the array, which the caller
    // of GetPages owns, is freed.
    const CLSID pageClass = pages.pElems[0];
    CoTaskMemFree(pages.pElems);
    // With a module of its own the page comes from the same file as the filter, and the registry
    // is not needed.
    if (module) hr = module->CreateInstance(pageClass, IID_IPropertyPage, reinterpret_cast<void**>(page));
    else
        hr = CoCreateInstance(pageClass, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                              reinterpret_cast<void**>(page));
    if (FAILED(hr)) {
        *error = "the property page " + GuidText(pageClass) + " could not be created (" + HresultText(hr) + ")";
        return hr;
    }
    return S_OK;
}

HRESULT CPlugin::SaveState(std::vector<BYTE>* bytes, std::string* error)
{
    ComPtr<CMemoryStream> stream = CMemoryStream::Create();
    if (!stream) {
        *error = "out of memory";
        return E_OUTOFMEMORY;
    }
    // TRUE asks the plug-in to clear its dirty flag once it has saved. *bytes is replaced only
    // after the save has succeeded.
    const HRESULT hr = persist->Save(stream.Get(), TRUE);
    if (FAILED(hr)) {
        *error = "the plug-in could not save its state (" + HresultText(hr) + ")";
        return hr;
    }
    *bytes = stream->Bytes();
    return S_OK;
}

HRESULT CPlugin::LoadState(const std::vector<BYTE>& bytes, std::string* error)
{
    std::string why;
    // This checks the shape alone: version text, count and length. Whether the version and the
    // values are acceptable is left to the plug-in's Load.
    if (!LooksLikeSavedState(bytes, &why)) {
        *error = "not a saved state of the plug-in: " + why;
        return VFW_E_INVALID_FILE_FORMAT;
    }
    ComPtr<CMemoryStream> stream = CMemoryStream::Create(bytes.data(), bytes.size());
    if (!stream) {
        *error = "out of memory";
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = persist->Load(stream.Get());
    if (FAILED(hr)) {
        *error = "the plug-in refused the saved state (" + HresultText(hr) + ")";
        return hr;
    }
    return S_OK;
}

HRESULT CPlugin::EnsureOutputPins(int count, std::string* error)
{
    // The pin operations are the instrument's own slots after ISoftSynth's,
    // reached through the soft-synth pointer itself, not through COM.
    ISoftSynthOutputPins* base = static_cast<ISoftSynthOutputPins*>(synth.Get());
    // The count is asked anew each time round, so the instrument's own answer ends the loop. One
    // pin and a request for three make two calls; a filter with enough pins is left as it is, and
    // none are removed.
    while (base->GetOutputPinCount() < count) {
        LONG id = 0;
        const HRESULT hr = base->AddOutputPin(nullptr, &id);
        // Pins added before a failure stay. With two pins present, the message names pin 3.
        if (FAILED(hr)) {
            *error = "the plug-in could not add output pin " + std::to_string(base->GetOutputPinCount() + 1) + " (" +
                     HresultText(hr) + ")";
            return hr;
        }
    }
    return S_OK;
}
