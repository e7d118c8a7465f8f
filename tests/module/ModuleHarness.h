// What the module tests share: the module file and its classes, one dlopen
// of it with its four exports, whether a file is mapped in this process, a
// registry file of the test's own, a dump of HKEY_CLASSES_ROOT and an outer
// object for aggregation.
#pragma once

#include "module/Exports.h"
#include "platform/com/Guid.h"
#include "platform/win32/Registry.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/RegistryDump.h"
#include "tests/support/TempRegistry.h"

#include <atomic>
#include <string>

namespace modtest {

constexpr CLSID kFilterClass = MakeGuid("{A5012EAD-6C27-460B-96A0-F1D193E812A5}");
constexpr CLSID kPageClass = MakeGuid("{7FDFB1EA-51F8-4B1A-AA5F-A2580E3A14BD}");
constexpr char kFilterKey[] = "CLSID\\{A5012EAD-6C27-460B-96A0-F1D193E812A5}";
constexpr char kPageKey[] = "CLSID\\{7FDFB1EA-51F8-4B1A-AA5F-A2580E3A14BD}";
constexpr char kSoftSynthKey[] = "MfxSoftSynths\\{A5012EAD-6C27-460B-96A0-F1D193E812A5}";

// The built module, as an absolute path.
std::string ModulePath();

// One dlopen of a module file and its exports. Closing drops that one
// reference; the file is unmapped when no other remains.
class CModuleFile {
public:
    explicit CModuleFile(const std::string& path);
    ~CModuleFile();
    CModuleFile(const CModuleFile&) = delete;
    CModuleFile& operator=(const CModuleFile&) = delete;

    bool Loaded() const { return handle != nullptr; }
    const std::string& Error() const { return error; }
    void Close();

    LPFNDllGetClassObject GetClassObject = nullptr;
    LPFNDllCanUnloadNow CanUnloadNow = nullptr;
    LPFNDllRegisterServer RegisterServer = nullptr;
    LPFNDllUnregisterServer UnregisterServer = nullptr;

private:
    void* handle = nullptr;
    std::string error;
};

// Whether the file is mapped in this process (/proc/self/maps).
bool IsMapped(const std::string& path);

// A registry file of its own in a fresh folder, in use while the object
// lives; the registry's messages go to a recorder meanwhile.
class CTempRegistry : public testsupport::CTempRegistry {
public:
    CTempRegistry();

    void Write(const std::string& text) const; // replaces the file, then reloads
    int Messages() const;                      // messages presented meanwhile

private:
    testsupport::CMessageRecorder recorder;
};

// Every key and value below HKEY_CLASSES_ROOT (see tests/support/RegistryDump.h).
using testsupport::Dump;
using testsupport::DumpRegistry;

// An outer object that counts what its inner object delegates to it.
class COuterUnknown final : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    std::atomic<ULONG> refs{1};
};

} // namespace modtest
