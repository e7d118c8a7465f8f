// The soft-synth key writer on its own: a failure to write the key is
// handed up (a host would never find the plug-in otherwise), and rows
// without filter setup data get no key.
#include "module/SoftSynthKeys.h"

#include "tests/module/ModuleHarness.h"

#include <gtest/gtest.h>

namespace {

using namespace modtest;

constexpr CLSID kSynth = MakeGuid("{0D0D0D0D-0000-0000-0000-00000000AAAA}");
constexpr CLSID kPlain = MakeGuid("{0D0D0D0D-0000-0000-0000-00000000BBBB}");
const AMOVIESETUP_FILTER kSetup = {&kSynth, u"Synth", 0, 0, nullptr};
const CFactoryTemplate kTable[] = {
    {u"Caf\u00E9 Synth", &kSynth, nullptr, nullptr, &kSetup},
    {u"Plain", &kPlain, nullptr, nullptr, nullptr},
};
const std::string kKey = "MfxSoftSynths\\{0D0D0D0D-0000-0000-0000-00000000AAAA}";

TEST(SoftSynthKeys, OneKeyPerRowWithSetupDataInTheAnsiCodePage)
{
    CTempRegistry registry;
    ASSERT_EQ(S_OK, WriteSoftSynthKeys(kTable, 2));
    const Dump expected = {
        {"MfxSoftSynths", ""},
        {kKey, ""},
        {kKey + "|Description", "sz:Caf\xE9 Synth"},
        {kKey + "|HelpFilePath", "sz:"},
        {kKey + "|HelpFileTopic", "sz:"},
    };
    EXPECT_EQ(expected, DumpRegistry());
    ASSERT_EQ(S_OK, RemoveSoftSynthKeys(kTable, 2));
    EXPECT_EQ((Dump{{"MfxSoftSynths", ""}}), DumpRegistry());
}

TEST(SoftSynthKeys, ARegistryThatCannotBeReadIsReported)
{
    CTempRegistry registry;
    const std::string broken = "this is no registry file\n";
    registry.Write(broken);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_BADDB), WriteSoftSynthKeys(kTable, 2));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_BADDB), RemoveSoftSynthKeys(kTable, 2));
    EXPECT_EQ(broken, registry.Text());
}

} // namespace
