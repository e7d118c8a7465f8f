// GUID parsing at compile time, the registry text form, and HRESULT bit patterns.
#include "platform/com/Guid.h"
#include "platform/com/TaskMem.h"
#include "platform/com/Unknown.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Being constexpr, this makes the compiler run MakeGuid, so a parsing mistake in these checks
// breaks the build rather than a test run.
constexpr GUID kFilter = MakeGuid("{A5012EAD-6C27-460B-96A0-F1D193E812A5}");
static_assert(kFilter.Data1 == 0xA5012EAD && kFilter.Data2 == 0x6C27 && kFilter.Data3 == 0x460B);
// Data4 takes its bytes in text order across the hyphen: "96A0" fills bytes 0 and 1, and the
// closing "A5" is byte 7.
static_assert(kFilter.Data4[0] == 0x96 && kFilter.Data4[1] == 0xA0 && kFilter.Data4[7] == 0xA5);
static_assert(MakeGuid("{7fdfb1ea-51f8-4b1a-aa5f-a2580e3a14bd}") == MakeGuid("{7FDFB1EA-51F8-4B1A-AA5F-A2580E3A14BD}"));

// Keeps the low byte of each unit, which is enough for the ASCII text of a GUID; the input must be
// non-null and terminated.
std::string Narrow(const WCHAR* w)
{
    std::string s;
    while (*w) s += static_cast<char>(*w++);
    return s;
}

TEST(Guid, RegistryFormRoundTrip)
{
    // 32 hex digits, 4 hyphens and 2 braces make 38 characters, plus the terminator. A capacity of
    // 38 is therefore refused with 0 below.
    WCHAR buf[39];
    ASSERT_EQ(StringFromGUID2(kFilter, buf, 39), 39);
    EXPECT_EQ(Narrow(buf), "{A5012EAD-6C27-460B-96A0-F1D193E812A5}");
    EXPECT_EQ(StringFromGUID2(kFilter, buf, 38), 0);
    ASSERT_EQ(StringFromGUID2(GUID_NULL, buf, 39), 39);
    EXPECT_EQ(Narrow(buf), "{00000000-0000-0000-0000-000000000000}");
}

TEST(HResult, CodesHaveTheirBitPatterns)
{
    struct {
        HRESULT hr;
        uint32_t bits;
    } table[] = {
        {E_NOTIMPL, 0x80004001u},
        {E_NOINTERFACE, 0x80004002u},
        {E_POINTER, 0x80004003u},
        {E_FAIL, 0x80004005u},
        {E_UNEXPECTED, 0x8000FFFFu},
        {E_INVALIDARG, 0x80070057u},
        {E_OUTOFMEMORY, 0x8007000Eu},
        {CLASS_E_CLASSNOTAVAILABLE, 0x80040111u},
        {VFW_E_TYPE_NOT_ACCEPTED, 0x8004022Au},
        {VFW_E_INVALID_FILE_FORMAT, 0x8004022Fu},
        {VFW_E_NOT_CONNECTED, 0x80040209u},
        {VFW_E_NOT_IN_GRAPH, 0x8004025Fu},
        {VFW_S_NO_MORE_ITEMS, 0x00040103u},
        {VFW_S_NO_STOP_TIME, 0x00040270u},
    };
    for (auto& row : table) EXPECT_EQ(static_cast<uint32_t>(row.hr), row.bits);
    EXPECT_TRUE(FAILED(E_FAIL));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(2)), 0x80070002u);
}

TEST(TaskMem, InjectedFailureHitsExactlyTheCountedAllocation)
{
    // The argument is how many allocations succeed before one fails. With 1, the second fails and
    // the third works again, so the failure is used up once it fires.
    NdxFailAllocationAfter(1);
    void* first = CoTaskMemAlloc(8);
    void* second = CoTaskMemAlloc(8);
    void* third = CoTaskMemAlloc(8);
    NdxFailAllocationAfter(-1);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    CoTaskMemFree(first);
    CoTaskMemFree(third);

    struct Thing {
        int v = 7;
    };
    NdxFailAllocationAfter(0);
    // NdxNew draws on the same counter and reports failure as null. The next call succeeds without
    // a reset.
    EXPECT_EQ(NdxNew<Thing>(), nullptr);
    Thing* t = NdxNew<Thing>();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->v, 7);
    delete t;
}

} // namespace
