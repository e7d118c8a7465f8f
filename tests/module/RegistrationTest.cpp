// DllRegisterServer and DllUnregisterServer of the built module against a
// registry file of the test's own: the exact keys and values, the REGEDIT4
// file holding nothing but HKEY_CLASSES_ROOT, registering twice,
// unregistering (also on a clean registry), and a registry file that cannot
// be read.
#include "tests/module/ModuleHarness.h"
#include "tests/support/RegistrationKeys.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace {

using namespace modtest;

const std::string kCategory = testsupport::kFilterCategoryKey;
const std::string kEntry = kCategory + "\\Instance\\{A5012EAD-6C27-460B-96A0-F1D193E812A5}";

Dump Registered()
{
    const std::string filter = kFilterKey;
    const std::string page = kPageKey;
    const std::string synth = kSoftSynthKey;
    Dump d = {
        {"CLSID", ""},
        {kCategory, ""},
        {kCategory + "\\Instance", ""},
        {kEntry, ""},
        {kEntry + "|FriendlyName", "sz:Pelloquin Nodrix DXi2"},
        {kEntry + "|CLSID", "sz:{A5012EAD-6C27-460B-96A0-F1D193E812A5}"},
        {kEntry + "|Merit", "dword:2097152"},
        {kEntry + "\\Pins", ""},
        {"MfxSoftSynths", ""},
        {synth, ""},
        {synth + "|Description", "sz:Pelloquin Nodrix DXi2"},
        {synth + "|HelpFilePath", "sz:"},
        {synth + "|HelpFileTopic", "sz:"},
    };
    d.merge(testsupport::InprocServerKeys(filter, "Pelloquin Nodrix DXi2", ModulePath()));
    d.merge(testsupport::InprocServerKeys(page, "Nodrix DXi2 Properties", ModulePath()));
    d.merge(testsupport::MapperPinKeys(kEntry + "\\Pins\\0000", "Input", false, "Output"));
    d.merge(testsupport::MapperPinKeys(kEntry + "\\Pins\\0001", "Output", true, "Input"));
    return d;
}

// What unregistration leaves of a registration: the shared parents.
const Dump kUnregistered = {{"CLSID", ""}, {"MfxSoftSynths", ""}};

class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        module = std::make_unique<CModuleFile>(ModulePath());
        ASSERT_TRUE(module->Loaded()) << module->Error();
    }
    void TearDown() override
    {
        if (module->Loaded()) {
            EXPECT_EQ(S_OK, module->CanUnloadNow());
        }
        module.reset();
    }

    CTempRegistry registry;
    std::unique_ptr<CModuleFile> module;
};

TEST_F(RegistrationTest, WritesExactlyTheServerMapperAndSoftSynthEntries)
{
    ASSERT_EQ(S_OK, module->RegisterServer());
    EXPECT_EQ(Registered(), DumpRegistry());

    // The file holds HKEY_CLASSES_ROOT and nothing else.
    std::istringstream text(registry.Text());
    std::string line;
    ASSERT_TRUE(std::getline(text, line));
    EXPECT_EQ(0u, line.rfind("REGEDIT4", 0));
    int sections = 0;
    while (std::getline(text, line)) {
        if (line.empty() || line[0] != '[') continue;
        ++sections;
        EXPECT_EQ(0u, line.rfind("[HKEY_CLASSES_ROOT", 0)) << line;
    }
    EXPECT_GT(sections, 0);
}

TEST_F(RegistrationTest, RegisteringTwiceLeavesTheSameEntries)
{
    ASSERT_EQ(S_OK, module->RegisterServer());
    const std::string once = registry.Text();
    ASSERT_EQ(S_OK, module->RegisterServer());
    EXPECT_EQ(Registered(), DumpRegistry());
    EXPECT_EQ(once, registry.Text());
}

TEST_F(RegistrationTest, UnregisteringRemovesEverythingItWrote)
{
    ASSERT_EQ(S_OK, module->RegisterServer());
    // What a host may have added below the soft-synth key goes with it.
    HKEY extra = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CLASSES_ROOT, (std::string(kSoftSynthKey) + "\\Presets\\A").c_str(),
                                             0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &extra, nullptr));
    RegCloseKey(extra);

    ASSERT_EQ(S_OK, module->UnregisterServer());
    EXPECT_EQ(kUnregistered, DumpRegistry());
    EXPECT_EQ(S_OK, module->UnregisterServer());
    EXPECT_EQ(kUnregistered, DumpRegistry());
}

TEST_F(RegistrationTest, TheSoftSynthKeyGoesEvenWhenTheServerKeysAreGone)
{
    ASSERT_EQ(S_OK, module->RegisterServer());
    for (const char* key : {kFilterKey, kPageKey}) {
        ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_CLASSES_ROOT, (std::string(key) + "\\InprocServer32").c_str()));
        ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyA(HKEY_CLASSES_ROOT, key));
    }
    ASSERT_EQ(S_OK, module->UnregisterServer());
    EXPECT_EQ(kUnregistered, DumpRegistry());
}

TEST_F(RegistrationTest, UnregisteringOnACleanRegistrySucceeds)
{
    EXPECT_EQ(S_OK, module->UnregisterServer());
    const Dump after = DumpRegistry();
    EXPECT_EQ(0u, after.count(kFilterKey));
    EXPECT_EQ(0u, after.count(kSoftSynthKey));
}

// A registry file that cannot be parsed is never replaced: both functions
// report the registry's error and the file keeps its bytes.
TEST_F(RegistrationTest, AnUnreadableRegistryIsReportedAndKept)
{
    const std::string broken = "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\CLSID\n\"x\"=this is not a value\n";
    registry.Write(broken);
    const HRESULT hr = module->RegisterServer();
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_BADDB), hr);
    EXPECT_TRUE(FAILED(module->UnregisterServer()));
    EXPECT_EQ(broken, registry.Text());
    EXPECT_GE(registry.Messages(), 1) << "the registry tells the user about its file";
}

} // namespace
