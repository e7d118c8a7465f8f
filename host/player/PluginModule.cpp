// Opening server modules by path: with the dynamic loader on Linux, with
// the system's loader on Windows.
#include "host/player/PluginModule.h"

#include "platform/win32/Module.h"

#include <sys/stat.h>
#if !defined(_WIN32)
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
void* OpenModule(const std::string& path, std::string* why)
{
    // This flag makes the loader search the module's own folder for the libraries it depends on;
    // it needs the absolute path that Load passes.
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) *why = "the system's loader refused it (error " + std::to_string(GetLastError()) + ")";
    return module;
}
void* Symbol(void* handle, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void CloseModule(void* handle)
{
    FreeLibrary(static_cast<HMODULE>(handle));
}
#else
void* OpenModule(const std::string& path, std::string* why)
{
    ::dlerror();
    // RTLD_NOW resolves the module's functions at once, so a missing one fails here with a reason
    // and not in a later call. RTLD_LOCAL keeps its symbols from serving modules loaded
    // afterwards.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        *why = reason ? reason : "unknown reason";
    }
    return handle;
}
void* Symbol(void* handle, const char* name)
{
    return ::dlsym(handle, name);
}
void CloseModule(void* handle)
{
    ::dlclose(handle);
}
#endif

} // namespace

// A module that exports no DllCanUnloadNow cannot be asked, so it stays mapped as well.
CPluginModule::~CPluginModule()
{
    // A module with live objects stays mapped: unloading it would leave
    // their code pointers dangling. The process ends soon after anyway.
    if (handle != nullptr && canUnloadNow != nullptr && canUnloadNow() == S_OK) CloseModule(handle);
}

std::unique_ptr<CPluginModule> CPluginModule::Load(const std::string& given, std::string* error)
{
    // The check and the loader both use this absolute path, while the messages quote the path as
    // the user gave it.
    const std::string path = AbsolutePath(given);
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is accepted.
    if (::stat(path.c_str(), &st) != 0) {
        *error = "cannot open the module " + given + ": " + std::strerror(errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = "the module " + given + " is not a regular file";
        return nullptr;
    }
    std::string why;
    void* handle = OpenModule(path, &why);
    if (handle == nullptr) {
        *error = "cannot load the module " + given + ": " + why;
        return nullptr;
    }
    // From here the object owns the handle, and its destructor runs on each return that does not
    // hand it out.
    std::unique_ptr<CPluginModule> module(new CPluginModule());
    module->handle = handle;
    module->path = path;
    // This export is the one that is required; the other three may be null, and the methods that
    // use them test for that.
    module->getClassObject = reinterpret_cast<GetClassObjectFn>(Symbol(handle, "DllGetClassObject"));
    module->canUnloadNow = reinterpret_cast<PlainFn>(Symbol(handle, "DllCanUnloadNow"));
    module->registerServer = reinterpret_cast<PlainFn>(Symbol(handle, "DllRegisterServer"));
    module->unregisterServer = reinterpret_cast<PlainFn>(Symbol(handle, "DllUnregisterServer"));
    if (module->getClassObject == nullptr) {
        *error = "the file " + given + " is not a plug-in module: it exports no DllGetClassObject";
        // Nothing of it is in use; let it go now.
        module->canUnloadNow = nullptr;
        CloseModule(handle);
        // Cleared because the destructor runs on this return and must not work with a handle
        // already closed.
        module->handle = nullptr;
        return nullptr;
    }
    return module;
}

HRESULT CPluginModule::GetClassObject(REFCLSID clsid, REFIID iid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // The pointer needs no test, since Load hands out no module without it.
    return getClassObject(clsid, iid, ppv);
}

HRESULT CPluginModule::CreateInstance(REFCLSID clsid, REFIID iid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = GetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    // A success code without a factory is caught before the call through it.
    if (factory == nullptr) return E_UNEXPECTED;
    hr = factory->CreateInstance(nullptr, iid, ppv);
    // The factory is needed for one call and is released whether or not that call succeeded.
    factory->Release();
    return hr;
}

HRESULT CPluginModule::Register()
{
    return registerServer ? registerServer() : E_NOTIMPL;
}

HRESULT CPluginModule::Unregister()
{
    return unregisterServer ? unregisterServer() : E_NOTIMPL;
}

std::string AbsolutePath(const std::string& path)
{
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(path), ec);
    if (ec) return path;
    // The path is tidied as text, without asking the file system: /a/b/../c becomes /a/c even
    // where b is a symbolic link.
    return p.lexically_normal().string();
}

std::string ProgramFolder()
{
#if defined(_WIN32)
    char buffer[4096];
    const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    // A length equal to the buffer size means the path was cut short, so it counts as unknown.
    if (n == 0 || n >= sizeof buffer) return {};
    return fs::path(std::string(buffer, n)).parent_path().string();
#else
    std::error_code ec;
    // On Linux this link names the running program's file, whatever the current folder or the
    // command line says.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path().string();
#endif
}

// The installed module's folder as seen from the installed program's on
// Linux (a Windows install puts the two side by side), fixed when the build
// is configured ("../lib/nodrix" for bin/ and
// lib/nodrix/), so an installed tree still finds it after being moved.
#ifndef NODRIX_INSTALLED_MODULE_DIR
#define NODRIX_INSTALLED_MODULE_DIR "../lib/nodrix"
#endif

// For a program in /opt/x/bin on Linux, with the default folder, the candidates lie in /opt/x/bin,
// /opt/x/lib/nodrix and /opt/x/module, in that order. An unknown program folder gives an empty
// list.
std::vector<std::string> BundledModuleCandidates()
{
    const std::string folder = ProgramFolder();
    if (folder.empty()) return {};
    return
    {
        (fs::path(folder) / kModuleFileName).string(),
#if !defined(_WIN32)
            (fs::path(folder) / NODRIX_INSTALLED_MODULE_DIR / kModuleFileName).lexically_normal().string(),
#endif
            (fs::path(folder).parent_path() / "module" / kModuleFileName).string(),
    };
}

std::string BundledModulePath()
{
    for (const std::string& candidate : BundledModuleCandidates()) {
        struct stat st {};
        // Existence as a regular file is enough to be chosen; whether the file loads shows when
        // Load opens it.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
    }
    return {};
}
