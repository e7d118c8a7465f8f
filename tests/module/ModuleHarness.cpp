// The module tests' shared helpers.
#include "tests/module/ModuleHarness.h"

#include "platform/win32/MessagePresenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <dlfcn.h>

namespace modtest {

namespace {

std::atomic<int> presented{0};

int RecordMessage(const char*, const char*, UINT)
{
    presented.fetch_add(1);
    return IDOK;
}

void DumpKey(HKEY key, const std::string& path, Dump& out)
{
    if (!path.empty()) out[path] = "";
    for (DWORD i = 0;; ++i) {
        char name[512];
        DWORD nameChars = sizeof name;
        BYTE data[4096];
        DWORD size = sizeof data;
        DWORD type = 0;
        if (RegEnumValueA(key, i, name, &nameChars, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
        std::string text;
        if (type == REG_SZ && size > 0 && data[size - 1] == 0)
            text = "sz:" + std::string(reinterpret_cast<char*>(data), size - 1);
        else if (type == REG_DWORD && size == 4)
            text = "dword:" + std::to_string(data[0] | data[1] << 8 | data[2] << 16 | DWORD(data[3]) << 24);
        else
            text = "type" + std::to_string(type) + ":" + std::to_string(size);
        out[path + "|" + (name[0] ? name : "@")] = text;
    }
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD chars = sizeof name;
        if (RegEnumKeyExA(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY sub = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(key, name, 0, KEY_READ, &sub));
        DumpKey(sub, path.empty() ? name : path + "\\" + name, out);
        RegCloseKey(sub);
    }
}

} // namespace

std::string ModulePath() { return std::filesystem::absolute(NDX_MODULE_PATH).string(); }

CModuleFile::CModuleFile(const std::string& path)
{
    ::dlerror();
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

CModuleFile::~CModuleFile() { Close(); }

void CModuleFile::Close()
{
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
    const std::string wanted = std::filesystem::canonical(path, ec).string();
    if (ec) return false;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const size_t slash = line.find('/');
        if (slash != std::string::npos && line.compare(slash, std::string::npos, wanted) == 0) return true;
    }
    return false;
}

CTempRegistry::CTempRegistry()
{
    char tmpl[] = "/tmp/ndxmoduleXXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
        ADD_FAILURE() << "no temporary folder";
        return;
    }
    folder = tmpl;
    file = folder + "/registry.reg";
    EXPECT_EQ(ERROR_SUCCESS, NdxRegistrySetPath(file.c_str()));
    presented.store(0);
    NdxSetMessagePresenter(&RecordMessage);
}

CTempRegistry::~CTempRegistry()
{
    NdxSetMessagePresenter(nullptr);
    NdxRegistrySetPath(nullptr);
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
}

std::string CTempRegistry::Text() const
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void CTempRegistry::Write(const std::string& text) const
{
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
    }
    NdxRegistryReload();
}

int CTempRegistry::Messages() const { return presented.load(); }

Dump DumpRegistry()
{
    Dump out;
    DumpKey(HKEY_CLASSES_ROOT, "", out);
    return out;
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
