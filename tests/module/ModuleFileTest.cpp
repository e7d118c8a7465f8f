// The module file itself: what it exports, the version it carries, that it
// loads and unloads cleanly again and again, and that a load whose start-up
// runs out of memory leaves a module that refuses cleanly and can be
// unloaded.
#include "tests/module/ModuleHarness.h"

#include "platform/com/ComPtr.h"
#include "platform/com/TaskMem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

namespace {

using namespace modtest;

// Examines the module first as a file, by searching the text that nm and readelf print, and then
// as a library loaded directly through CModuleFile, with IsMapped showing whether it has gone. The
// start-failure test loads a renamed copy again and again, letting one more allocation step pass
// each time until start-up succeeds. RunCommand returns what the command printed, or an empty
// string when the pipe cannot be opened.
std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
    return out;
}

TEST(ModuleFile, ExportsExactlyTheFourEntryPoints)
{
    // Error output is folded in, so a failing nm yields unexpected names and its message appears
    // in the test's report.
    const std::string out = RunCommand("nm -D --defined-only '" + ModulePath() + "' 2>&1");
    std::set<std::string> names;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        // nm puts the name last: "0000000000001130 T DllCanUnloadNow" gives "DllCanUnloadNow". A
        // line without a space is taken whole.
        const size_t space = line.rfind(' ');
        if (!line.empty()) names.insert(space == std::string::npos ? line : line.substr(space + 1));
        start = end + 1;
    }
    const std::set<std::string> expected = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                            "DllUnregisterServer"};
    EXPECT_EQ(expected, names) << out;
}

TEST(ModuleFile, CarriesItsVersionBlock)
{
    const std::string out = RunCommand("readelf -p .nodrix.version '" + ModulePath() + "' 2>&1");
    size_t count = 0;
    for (size_t at = out.find("1, 0, 1, 1"); at != std::string::npos; at = out.find("1, 0, 1, 1", at + 1)) ++count;
    EXPECT_EQ(2u, count) << "FileVersion and ProductVersion\n" << out;
}

TEST(ModuleFile, LoadsAndUnloadsAgainAndAgain)
{
    CTempRegistry registry;
    for (int round = 0; round < 3; ++round) {
        CModuleFile first(ModulePath());
        ASSERT_TRUE(first.Loaded()) << first.Error();
        // Opening the same file again raises the loader's reference count on the one mapping,
        // which is why closing the first handle leaves the code in place.
        CModuleFile second(ModulePath());
        ASSERT_TRUE(second.Loaded()) << second.Error();
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(S_OK, second.GetClassObject(kFilterClass, IID_IClassFactory, factory.PutVoid()));
        ComPtr<IUnknown> filter;
        ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IUnknown, filter.PutVoid()));
        first.Close();
        EXPECT_TRUE(IsMapped(ModulePath())) << "the second reference keeps it";
        // Release runs code inside the module, so the filter and factory must go before the last
        // handle closes.
        filter.Reset();
        factory.Reset();
        EXPECT_EQ(S_OK, second.CanUnloadNow());
        second.Close();
        EXPECT_FALSE(IsMapped(ModulePath()));
    }
}

// A copy of the module under another name loads as a module of its own,
// with start-up run afresh on every load.
class StartFailureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        copy = registry.Folder() + "/PqDxi2Nodrix.so";
        std::filesystem::copy_file(ModulePath(), copy);
    }
    // Switches the countdown off even if the test leaves early, so it cannot reach into later
    // tests.
    void TearDown() override { NdxFailAllocationAfter(-1); }

    CTempRegistry registry;
    std::string copy;
};

TEST_F(StartFailureTest, AStartThatRunsOutOfMemoryRefusesCleanlyAndUnloads)
{
    int failedStarts = 0;
    // Step 0 is the earliest failure point and each round moves it one later. The first round that
    // starts ends the loop, and 100 bounds it.
    for (LONG step = 0; step < 100; ++step) {
        // Only the load runs with the countdown: what follows sees a
        // module that either started or did not.
        NdxFailAllocationAfter(step);
        CModuleFile module(copy);
        NdxFailAllocationAfter(-1);
        // The load itself is expected to succeed even when start-up failed; the failure shows only
        // in what the exports return.
        ASSERT_TRUE(module.Loaded()) << module.Error();

        // A non-null filler, so the null check below proves that the failing call cleared the
        // pointer.
        void* ppv = reinterpret_cast<void*>(0x5A5A5A5A);
        const HRESULT hr = module.GetClassObject(kFilterClass, IID_IClassFactory, &ppv);
        // The factory is released before CanUnloadNow is asked, because a live object would keep
        // the module in use.
        if (SUCCEEDED(hr)) {
            static_cast<IUnknown*>(ppv)->Release();
            EXPECT_EQ(S_OK, module.CanUnloadNow());
            module.Close();
            EXPECT_FALSE(IsMapped(copy));
            break;
        }
        SCOPED_TRACE("allocation " + std::to_string(step));
        ++failedStarts;
        EXPECT_EQ(E_OUTOFMEMORY, hr);
        EXPECT_EQ(nullptr, ppv);
        EXPECT_EQ(S_OK, module.CanUnloadNow());
        EXPECT_EQ(E_OUTOFMEMORY, module.RegisterServer());
        EXPECT_EQ(E_OUTOFMEMORY, module.UnregisterServer());
        EXPECT_EQ("", registry.Text()) << "a module that did not start writes nothing";
        module.Close();
        EXPECT_FALSE(IsMapped(copy));
    }
    // Without this the test would pass unnoticed if step 0 already let the module start.
    EXPECT_GE(failedStarts, 1) << "start-up was made to fail at least once";
}

} // namespace
