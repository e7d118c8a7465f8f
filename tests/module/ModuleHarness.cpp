// The module tests' shared helpers.
#include "tests/module/ModuleHarness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <dlfcn.h>

namespace modtest {

// Ties the tests to one built module and lets them watch its mapping come and go. CModuleFile
// pairs one dlopen with one dlclose, and its export pointers are usable only between the two.
// IsMapped reads the process's own map, so it also sees references held elsewhere, such as by COM.
std::string ModulePath()
{
    return std::filesystem::absolute(NDX_MODULE_PATH).string();
}

CModuleFile::CModuleFile(const std::string& path)
{
    ::dlerror();
    // RTLD_NOW makes an unresolved symbol fail here rather than at a first call later.
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        error = why ? why : "dlopen failed";
        return;
    }
    GetClassObject = reinterpret_cast<LPFNDllGetClassObject>(::dlsym(handle, "DllGetClassObject"));
    CanUnloadNow = reinterpret_cast<LPFNDllCanUnloadNow>(::dlsym(handle, "DllCanUnloadNow"));
    RegisterServer = reinterpret_cast<LPFNDllRegisterServer>(::dlsym(handle, "DllRegisterServer"));
    UnregisterServer = reinterpret_cast<LPFNDllUnregisterServer>(::dlsym(handle, "DllUnregisterServer"));
    if (!GetClassObject || !CanUnloadNow || !RegisterServer || !UnregisterServer) error = "an export is missing";
}

CModuleFile::~CModuleFile()
{
    Close();
}

void CModuleFile::Close()
{
    // The destructor calls this again after an explicit Close; the null handle then prevents a
    // second dlclose.
    if (handle != nullptr) ::dlclose(handle);
    handle = nullptr;
    GetClassObject = nullptr;
    CanUnloadNow = nullptr;
    RegisterServer = nullptr;
    UnregisterServer = nullptr;
}

bool IsMapped(const std::string& path)
{
    std::error_code ec;
    // The map lists resolved paths, so links are resolved first. A file that does not exist counts
    // as not mapped.
    const std::string wanted = std::filesystem::canonical(path, ec).string();
    if (ec) return false;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const size_t slash = line.find('/');
        // Compares through to the end of the line, so "/a/b.so" does not match "/a/b.so.1".
        if (slash != std::string::npos && line.compare(slash, std::string::npos, wanted) == 0) return true;
    }
    return false;
}

CTempRegistry::CTempRegistry()
{
    EXPECT_TRUE(Ready());
}

void CTempRegistry::Write(const std::string& text) const
{
    Replace(text);
    NdxRegistryReload();
}

int CTempRegistry::Messages() const
{
    return static_cast<int>(recorder.Count());
}

STDMETHODIMP COuterUnknown::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown) return E_NOINTERFACE;
    *ppv = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
}

} // namespace modtest
