// Opening server modules by path.
#include "host/player/PluginModule.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

CPluginModule::~CPluginModule()
{
    // A module with live objects stays mapped: unloading it would leave
    // their code pointers dangling. The process ends soon after anyway.
    if (handle != nullptr && canUnloadNow != nullptr && canUnloadNow() == S_OK) ::dlclose(handle);
}

std::unique_ptr<CPluginModule> CPluginModule::Load(const std::string& given, std::string* error)
{
    const std::string path = AbsolutePath(given);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        *error = "cannot open the module " + given + ": " + std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = "the module " + given + " is not a regular file";
        return nullptr;
    }
    ::dlerror();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        *error = "cannot load the module " + given + ": " + (why ? why : "unknown reason");
        return nullptr;
    }
    std::unique_ptr<CPluginModule> module(new CPluginModule());
    module->handle = handle;
    module->path = path;
    module->getClassObject = reinterpret_cast<GetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
    module->canUnloadNow = reinterpret_cast<PlainFn>(::dlsym(handle, "DllCanUnloadNow"));
    module->registerServer = reinterpret_cast<PlainFn>(::dlsym(handle, "DllRegisterServer"));
    module->unregisterServer = reinterpret_cast<PlainFn>(::dlsym(handle, "DllUnregisterServer"));
    if (module->getClassObject == nullptr) {
        *error = "the file " + given + " is not a plug-in module: it exports no DllGetClassObject";
        // Nothing of it is in use; let it go now.
        module->canUnloadNow = nullptr;
        ::dlclose(handle);
        module->handle = nullptr;
        return nullptr;
    }
    return module;
}

HRESULT CPluginModule::GetClassObject(REFCLSID clsid, REFIID iid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    return getClassObject(clsid, iid, ppv);
}

HRESULT CPluginModule::CreateInstance(REFCLSID clsid, REFIID iid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = GetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    if (factory == nullptr) return E_UNEXPECTED;
    hr = factory->CreateInstance(nullptr, iid, ppv);
    factory->Release();
    return hr;
}

HRESULT CPluginModule::Register() { return registerServer ? registerServer() : E_NOTIMPL; }

HRESULT CPluginModule::Unregister() { return unregisterServer ? unregisterServer() : E_NOTIMPL; }

std::string AbsolutePath(const std::string& path)
{
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec);
    if (ec) return path;
    return p.lexically_normal().string();
}

std::string ProgramFolder()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path().string();
}

std::vector<std::string> BundledModuleCandidates()
{
    const std::string folder = ProgramFolder();
    if (folder.empty()) return {};
    return {
        (fs::path(folder) / kModuleFileName).string(),
        (fs::path(folder).parent_path() / "module" / kModuleFileName).string(),
    };
}

std::string BundledModulePath()
{
    for (const std::string& candidate : BundledModuleCandidates()) {
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
    }
    return {};
}
