// AMovieDllRegisterServer2 over a small two-row table: the exact keys and
// values it writes, that doing it twice changes nothing, that unregistering
// removes everything (also from a registry that never had it), and that its
// failures are reported and end the work where they happen.
#include "platform/dshow/DllRegister.h"

#include "platform/win32/Module.h"
#include "platform/win32/Registry.h"
#include "tests/support/RegistrationKeys.h"
#include "tests/support/RegistryDump.h"
#include "tests/support/TempRegistry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using testsupport::Dump;
using testsupport::DumpRegistry;

constexpr CLSID kFilter = MakeGuid("{0D0D0D0D-0000-0000-0000-000000000001}");
constexpr CLSID kPage = MakeGuid("{0D0D0D0D-0000-0000-0000-000000000002}");

// Like a gate filter's setup data: two pins sharing one "any type" record.
const AMOVIESETUP_MEDIATYPE kAnyType = {&GUID_NULL, &GUID_NULL};
const AMOVIESETUP_PIN kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, u"Output", 1, &kAnyType},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, u"Input", 1, &kAnyType},
};
const AMOVIESETUP_FILTER kSetup = {&kFilter, u"Test Gate", MERIT_DO_NOT_USE, 2, kPins};

const CFactoryTemplate kTable[] = {
    {u"Test Gate", &kFilter, nullptr, nullptr, &kSetup},
    {u"Test Gate Caf\u00E9", &kPage, nullptr, nullptr, nullptr},
};

const std::string kFilterKey = "CLSID\\{0D0D0D0D-0000-0000-0000-000000000001}";
const std::string kPageKey = "CLSID\\{0D0D0D0D-0000-0000-0000-000000000002}";
const std::string kCategory = testsupport::kFilterCategoryKey;
const std::string kEntry = kCategory + "\\Instance\\{0D0D0D0D-0000-0000-0000-000000000001}";

std::string ModulePath()
{
    char path[4096];
    const DWORD n = GetModuleFileNameA(NdxThisModule(), path, sizeof path);
    return std::string(path, n);
}

Dump Registered()
{
    Dump d = {
        {"CLSID", ""},
        {kCategory, ""},
        {kCategory + "\\Instance", ""},
        {kEntry, ""},
        {kEntry + "|FriendlyName", "sz:Test Gate"},
        {kEntry + "|CLSID", "sz:{0D0D0D0D-0000-0000-0000-000000000001}"},
        {kEntry + "|Merit", "dword:2097152"},
        {kEntry + "\\Pins", ""},
    };
    d.merge(testsupport::InprocServerKeys(kFilterKey, "Test Gate", ModulePath()));
    d.merge(testsupport::InprocServerKeys(kPageKey, "Test Gate Caf\xE9", ModulePath()));
    d.merge(testsupport::MapperPinKeys(kEntry + "\\Pins\\0000", "Input", false, "Output"));
    d.merge(testsupport::MapperPinKeys(kEntry + "\\Pins\\0001", "Output", true, "Input"));
    return d;
}

const Dump kUnregistered = {{"CLSID", ""}};

class DllRegisterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(registry.Ready()); }

    static HRESULT Run(BOOL reg, const CFactoryTemplate* table = kTable, int count = 2)
    {
        return AMovieDllRegisterServer2(reg, table, count, NdxThisModule());
    }

    testsupport::CTempRegistry registry;
};

TEST_F(DllRegisterTest, RegisterWritesExactlyTheServerKeysAndTheMapperEntry)
{
    ASSERT_EQ(Run(TRUE), S_OK);
    EXPECT_EQ(DumpRegistry(), Registered());

    // The second time finds every key and the mapper entry and rewrites them.
    ASSERT_EQ(Run(TRUE), S_OK);
    EXPECT_EQ(DumpRegistry(), Registered());

    ASSERT_EQ(Run(FALSE), S_OK);
    EXPECT_EQ(DumpRegistry(), kUnregistered);
}

TEST_F(DllRegisterTest, UnregisterOnACleanRegistrySucceedsAndWritesNothing)
{
    EXPECT_EQ(Run(FALSE), S_OK);
    EXPECT_EQ(DumpRegistry(), Dump{});
}

// Keys below a server key that someone else added go with the tree.
TEST_F(DllRegisterTest, UnregisterRemovesWholeTrees)
{
    ASSERT_EQ(Run(TRUE), S_OK);
    HKEY extra = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, (kPageKey + "\\InprocServer32\\Deeper\\Still").c_str(), &extra),
              ERROR_SUCCESS);
    RegCloseKey(extra);
    ASSERT_EQ(Run(FALSE), S_OK);
    EXPECT_EQ(DumpRegistry(), kUnregistered);
}

// The mapper refuses a pin without a name: the loop ends at that row, the
// rows after it reach no mapper, and the failure is what comes back.
TEST_F(DllRegisterTest, FirstMapperFailureEndsTheLoop)
{
    const AMOVIESETUP_PIN unnamed[] = {{nullptr, FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 0, nullptr}};
    const AMOVIESETUP_FILTER bad = {&kPage, u"Bad", MERIT_DO_NOT_USE, 1, unnamed};
    const CFactoryTemplate table[] = {
        {u"Test Gate Caf\u00E9", &kPage, nullptr, nullptr, &bad},
        {u"Test Gate", &kFilter, nullptr, nullptr, &kSetup},
    };
    EXPECT_EQ(Run(TRUE, table, 2), E_POINTER);
    const Dump d = DumpRegistry();
    EXPECT_EQ(d.count(kPageKey + "\\InprocServer32|ThreadingModel"), 1u);
    EXPECT_EQ(d.count(kFilterKey + "\\InprocServer32|ThreadingModel"), 1u);
    EXPECT_EQ(d.count(kCategory), 0u);
}

TEST_F(DllRegisterTest, FailuresBeforeAnyWorkWriteNothing)
{
    CFactoryTemplate noClass[] = {{u"X", nullptr, nullptr, nullptr, nullptr}};
    EXPECT_EQ(Run(TRUE, kTable, -1), E_INVALIDARG);
    EXPECT_EQ(Run(TRUE, nullptr, 2), E_POINTER);
    EXPECT_EQ(Run(TRUE, noClass, 1), E_POINTER);

    // A handle that names no loaded module: the system's error, as an HRESULT.
    auto notAModule = std::make_unique<int>(0);
    EXPECT_EQ(AMovieDllRegisterServer2(TRUE, kTable, 2, notAModule.get()), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(AMovieDllRegisterServer2(FALSE, kTable, 2, notAModule.get()), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));

    // No handle given and none stored by the module entry: no module to register.
    if (DShowModuleHandle() == nullptr) {
        EXPECT_EQ(AMovieDllRegisterServer2(TRUE, kTable, 2), E_UNEXPECTED);
    }

    EXPECT_EQ(DumpRegistry(), Dump{});
}

TEST_F(DllRegisterTest, RegistryFailureEndsRegistrationAndLeavesTheFileAlone)
{
    const std::string broken = "this is not a registry file\n";
    registry.Replace(broken);
    ASSERT_NE(NdxRegistryReload(), ERROR_SUCCESS);
    EXPECT_EQ(Run(TRUE), HRESULT_FROM_WIN32(ERROR_BADDB));
    EXPECT_EQ(registry.Text(), broken);
}

} // namespace
