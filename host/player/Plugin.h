// CPlugin: one instance of the gate filter as a host holds it, with the
// interfaces the host drives and the module it came from.
//
// Where it comes from:
// - by default, the registry: CoCreateInstance of the filter's class, as a
//   soft-synth host creates an instrument it found under MfxSoftSynths. When
//   the class is not registered and the module built with this program is
//   there, that module is registered first (and the caller is told);
// - with a module path (--module), that file's own class factory; the
//   registry is neither read nor written.
#pragma once

#include "host/player/PluginModule.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Stream.h"
#include "platform/dshow/Interfaces.h"
#include "platform/framework/PropertyPageInterfaces.h"
#include "platform/mediaparams/MediaParams.h"
#include "platform/softsynth/SoftSynthInterfaces.h"

#include <functional>
#include <memory>
#include <string>

constexpr CLSID CLSID_NodrixGateFilter = MakeGuid("{A5012EAD-6C27-460B-96A0-F1D193E812A5}");
constexpr CLSID CLSID_NodrixGatePage = MakeGuid("{7FDFB1EA-51F8-4B1A-AA5F-A2580E3A14BD}");

struct PluginRequest {
    std::string modulePath;        // empty: through the registry
    bool registerIfMissing = true; // registry only: register the bundled module on first use
};

// Messages for the user that are not errors ("registered ... on first use").
using NoticeFn = std::function<void(const std::string&)>;

class CPlugin {
public:
    ~CPlugin();
    CPlugin(const CPlugin&) = delete;
    CPlugin& operator=(const CPlugin&) = delete;

    // Creates the filter and asks it for every interface below; a missing
    // one is an error (this is not the plug-in then). Failures come with a
    // sentence in *error.
    static HRESULT Create(const PluginRequest& request, const NoticeFn& notice, std::unique_ptr<CPlugin>* out,
                          std::string* error);

    IBaseFilter* Filter() const { return filter.Get(); }
    ISoftSynth* Synth() const { return synth.Get(); }
    IMediaParams* Params() const { return params.Get(); }
    IMediaParamInfo* ParamInfo() const { return paramInfo.Get(); }

    // The module file serving the filter, and whether the registry named it.
    const std::string& ModulePath() const { return modulePath; }
    bool FromRegistry() const { return module == nullptr; }

    // The class's display name as the registry gives it; empty without one.
    const std::string& DisplayName() const { return displayName; }

    // The property page class the filter names, created the same way as
    // the filter (the module's class factory, or COM through the registry).
    HRESULT CreatePropertyPage(IPropertyPage** page, std::string* error);

    // Saved state through IPersistStream. Load refuses a file that is not
    // a saved state before anything reaches the plug-in.
    HRESULT SaveState(std::vector<BYTE>* bytes, std::string* error);
    HRESULT LoadState(const std::vector<BYTE>& bytes, std::string* error);

    // Adds output pins through the instrument's own pin operations until
    // the filter has `count`.
    HRESULT EnsureOutputPins(int count, std::string* error);

private:
    CPlugin() = default;
    HRESULT Query(std::string* error);

    // Declared first, so destroyed last: the module outlives its objects.
    std::unique_ptr<CPluginModule> module;
    std::string modulePath;
    std::string displayName;
    ComPtr<IBaseFilter> filter;
    ComPtr<ISoftSynth> synth;
    ComPtr<IMediaParams> params;
    ComPtr<IMediaParamInfo> paramInfo;
    ComPtr<IPersistStream> persist;
};

// The registry's string value at HKEY_CLASSES_ROOT\key, or empty.
std::string ReadClassesRootString(const std::string& key, const char* valueName);
// The registry file in use.
std::string RegistryFilePath();
// The module the registry names for a class, or empty.
std::string RegisteredModuleFor(REFCLSID clsid);
