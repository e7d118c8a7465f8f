// CPluginModule: an in-process server module opened from a path the user
// named (--module, `nodrix register MODULE`) or from the one built with the
// program. The path is made absolute before it is opened, so the loader
// never searches its library path for a bare name: the file named is the
// file loaded. The module stays loaded while this object lives and is
// closed only when its DllCanUnloadNow agrees.
//
// The bundled module is the PqDxi2Nodrix.so (.dll) built with this program:
// beside the executable, else (on Linux) in the installed layout's private
// library folder (lib/nodrix/ beside bin/nodrix's bin/), else in the build
// tree's module folder next to the program's (build/<flavour>/module/ beside
// build/<flavour>/host/nodrix).
#pragma once

#include "platform/com/Unknown.h"

#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
constexpr const char* kModuleFileName = "PqDxi2Nodrix.dll";
#else
constexpr const char* kModuleFileName = "PqDxi2Nodrix.so";
#endif

class CPluginModule {
public:
    ~CPluginModule();
    CPluginModule(const CPluginModule&) = delete;
    CPluginModule& operator=(const CPluginModule&) = delete;

    // Null with a sentence in *error when the file is missing, is not a
    // regular file, cannot be loaded or exports no DllGetClassObject.
    static std::unique_ptr<CPluginModule> Load(const std::string& path, std::string* error);

    const std::string& Path() const { return path; }

    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** ppv);
    // A new instance of clsid through the module's class factory.
    HRESULT CreateInstance(REFCLSID clsid, REFIID iid, void** ppv);
    // E_NOTIMPL when the module does not export the function.
    HRESULT Register();
    HRESULT Unregister();
    bool HasRegistration() const { return registerServer != nullptr && unregisterServer != nullptr; }

private:
    typedef HRESULT(NDX_WINAPI* GetClassObjectFn)(REFCLSID, REFIID, void**);
    typedef HRESULT(NDX_WINAPI* PlainFn)();

    CPluginModule() = default;

    void* handle = nullptr;
    std::string path;
    GetClassObjectFn getClassObject = nullptr;
    PlainFn canUnloadNow = nullptr;
    PlainFn registerServer = nullptr;
    PlainFn unregisterServer = nullptr;
};

// The absolute, normalised form of a path the user gave (relative to the
// current folder); unchanged when it cannot be formed.
std::string AbsolutePath(const std::string& path);

// The folder of the running program; empty if unknown.
std::string ProgramFolder();
// Where the bundled module is looked for, in order.
std::vector<std::string> BundledModuleCandidates();
// The first candidate that exists, or empty.
std::string BundledModulePath();
