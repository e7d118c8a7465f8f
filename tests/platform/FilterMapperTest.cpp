// The filter mappers: what a registration writes to the registry, read back
// through the registry calls; removal; the "no such entry" answer; and that
// the first-generation mapper's steps build the same entry as one
// second-generation record.
#include "platform/runtime/FilterMapper.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/win32/Registry.h"
#include "tests/support/RegistryDump.h"
#include "tests/support/TempRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Registers filters through both mapper generations and compares a dump of the temporary registry
// with the entry expected. The pin tables, the record builder and ExpectedEntry describe one
// sample filter, so that the same expectation serves the one-call route and the step-by-step
// route. Both mappers work on the same registry, which is why one can remove what the other wrote.
// The fixture creates the CLSID key before each test, and a registry holding only that key is what
// these tests count as empty.
constexpr HRESULT kNoSuchEntry = NDX_HR(0x80070002u);

using testsupport::Dump;
using testsupport::DumpRegistry;

constexpr CLSID kFilter = MakeGuid("{11111111-2222-3333-4444-555555555555}");
constexpr CLSID kOther = MakeGuid("{99999999-8888-7777-6666-555555555555}");
constexpr CLSID kAudio = MakeGuid("{73647561-0000-0010-8000-00AA00389B71}");
constexpr CLSID kFloat = MakeGuid("{00000003-0000-0010-8000-00AA00389B71}");
constexpr CLSID kPcm = MakeGuid("{00000001-0000-0010-8000-00AA00389B71}");

const REGPINTYPES kInputTypes[] = {{&kAudio, &kFloat}};
// The second type has null pointers for both GUIDs; such an entry is still written, with the null
// GUID for each.
const REGPINTYPES kOutputTypes[] = {{&kAudio, &kPcm}, {nullptr, nullptr}};
// The two pins take opposite paths through the writer. The first has all flags off and no filter
// to connect to; the second has them on, with 7 as one of them to check that any non-zero BOOL is
// stored as 1, and no pin name to connect to.
const REGFILTERPINS kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, nullptr, u"Output", 1, kInputTypes},
    {u"Output", TRUE, TRUE, TRUE, 7, &kOther, nullptr, 2, kOutputTypes},
};

// Takes the first pins of kPins, so the count must not exceed 2. The record only points to that
// table, which lives as long as the program, so returning it by value is fine.
REGFILTER2 Version1(ULONG pins = 2)
{
    REGFILTER2 rf{};
    rf.dwVersion = 1;
    rf.dwMerit = MERIT_DO_NOT_USE;
    rf.cPins = pins;
    rf.rgPins = kPins;
    return rf;
}

// Where an entry goes when the caller names neither category nor instance: below the default
// category, under the filter's own CLSID.
const std::string kEntry =
    "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\{11111111-2222-3333-4444-555555555555}";
const std::string kNull = "sz:{00000000-0000-0000-0000-000000000000}";

// The entry kPins (or its first pin only) gives in the default category.
Dump ExpectedEntry(bool bothPins = true)
{
    // In a dump a key is listed by its path with an empty text, and a value by path, bar and name
    // with its type in front. Pin keys are numbered from 0000 in the order of the record.
    const std::string in = kEntry + "\\Pins\\0000";
    const std::string out = kEntry + "\\Pins\\0001";
    Dump d = {
        {"CLSID", ""},
        {"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}", ""},
        {"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance", ""},
        {kEntry, ""},
        {kEntry + "|FriendlyName", "sz:Test Gate"},
        {kEntry + "|CLSID", "sz:{11111111-2222-3333-4444-555555555555}"},
        {kEntry + "|Merit", "dword:2097152"},
        {kEntry + "\\Pins", ""},
        {in, ""},
        {in + "|Name", "sz:Input"},
        {in + "|Rendered", "dword:0"},
        {in + "|Output", "dword:0"},
        {in + "|ZeroInstances", "dword:0"},
        {in + "|ManyInstances", "dword:0"},
        {in + "|ConnectsToFilter", kNull},
        {in + "|ConnectsToPin", "sz:Output"},
        {in + "\\Types", ""},
        {in + "\\Types\\0000", ""},
        {in + "\\Types\\0000|MajorType", "sz:{73647561-0000-0010-8000-00AA00389B71}"},
        {in + "\\Types\\0000|SubType", "sz:{00000003-0000-0010-8000-00AA00389B71}"},
    };
    if (!bothPins) return d;
    Dump o = {
        {out, ""},
        {out + "|Name", "sz:Output"},
        {out + "|Rendered", "dword:1"},
        {out + "|Output", "dword:1"},
        {out + "|ZeroInstances", "dword:1"},
        {out + "|ManyInstances", "dword:1"},
        {out + "|ConnectsToFilter", "sz:{99999999-8888-7777-6666-555555555555}"},
        {out + "|ConnectsToPin", "sz:"},
        {out + "\\Types", ""},
        {out + "\\Types\\0000", ""},
        {out + "\\Types\\0000|MajorType", "sz:{73647561-0000-0010-8000-00AA00389B71}"},
        {out + "\\Types\\0000|SubType", "sz:{00000001-0000-0010-8000-00AA00389B71}"},
        {out + "\\Types\\0001", ""},
        {out + "\\Types\\0001|MajorType", kNull},
        {out + "\\Types\\0001|SubType", kNull},
    };
    // insert keeps an existing entry if a key occurs twice, but the two pins have separate paths,
    // so nothing is dropped.
    d.insert(o.begin(), o.end());
    return d;
}

// The CLSID key made by SetUp stays; a category key left behind would break this comparison.
const Dump kEmpty = {{"CLSID", ""}};

// Gives each test its own registry and one mapper of each generation. The mappers are declared
// after the registry and are therefore also destroyed before it.
class FilterMapperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(registry.Ready());
        // The category's parent exists on any real system; start from it.
        HKEY clsid = nullptr;
        ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "CLSID", &clsid), ERROR_SUCCESS);
        RegCloseKey(clsid);
        ASSERT_EQ(NdxCreateFilterMapper2(nullptr, IID_IFilterMapper2, mapper2.PutVoid()), S_OK);
        ASSERT_EQ(NdxCreateFilterMapper(nullptr, IID_IFilterMapper, mapper.PutVoid()), S_OK);
    }
    void TearDown() override
    {
        mapper2.Reset();
        mapper.Reset();
    }

    // Fixes the class and the friendly name, so that tests vary only the record and the place. The
    // null third argument asks for no moniker.
    HRESULT Register(const REGFILTER2& rf, const CLSID* category = nullptr, LPCOLESTR instance = nullptr)
    {
        return mapper2->RegisterFilter(kFilter, u"Test Gate", nullptr, category, instance, &rf);
    }

    testsupport::CTempRegistry registry;
    ComPtr<IFilterMapper2> mapper2;
    ComPtr<IFilterMapper> mapper;
};

// The comparison takes in the whole registry, so a stray key or value fails as surely as a missing
// one. After removal the category and its Instance key must be gone too.
TEST_F(FilterMapperTest, RegisterWritesTheEntryAndUnregisterRemovesIt)
{
    const REGFILTER2 rf = Version1();
    ASSERT_EQ(Register(rf), S_OK);
    EXPECT_EQ(DumpRegistry(), ExpectedEntry());

    EXPECT_EQ(mapper2->UnregisterFilter(nullptr, nullptr, kFilter), S_OK);
    EXPECT_EQ(DumpRegistry(), kEmpty);
}

TEST_F(FilterMapperTest, RegisteringAgainReplacesTheEntry)
{
    const REGFILTER2 rf = Version1();
    ASSERT_EQ(Register(rf), S_OK);
    ASSERT_EQ(Register(rf), S_OK);
    EXPECT_EQ(DumpRegistry(), ExpectedEntry());

    // Fewer pins the second time: the old second pin must not linger.
    ASSERT_EQ(Register(Version1(1)), S_OK);
    EXPECT_EQ(DumpRegistry(), ExpectedEntry(false));
}

// 0x80070002 is the Win32 error "file not found" as an HRESULT. The calls go down level by level:
// first no filter is there, so each removal or addition below it fails; then the filter exists but
// its pin does not.
TEST_F(FilterMapperTest, MissingEntriesAnswerFileNotFound)
{
    constexpr CLSID category = MakeGuid("{0A0B0C0D-0000-0000-0000-000000000001}");
    EXPECT_EQ(mapper2->UnregisterFilter(nullptr, nullptr, kFilter), kNoSuchEntry);
    EXPECT_EQ(mapper2->UnregisterFilter(&category, u"Nobody", kFilter), kNoSuchEntry);
    EXPECT_EQ(mapper->UnregisterFilter(kFilter), kNoSuchEntry);
    EXPECT_EQ(mapper->RegisterPin(kFilter, u"Input", FALSE, FALSE, FALSE, FALSE, GUID_NULL, u""), kNoSuchEntry);
    EXPECT_EQ(mapper->RegisterPinType(kFilter, u"Input", kAudio, kFloat), kNoSuchEntry);
    EXPECT_EQ(mapper->UnregisterPin(kFilter, u"Input"), kNoSuchEntry);

    ASSERT_EQ(mapper->RegisterFilter(kFilter, u"Test Gate", MERIT_DO_NOT_USE), S_OK);
    EXPECT_EQ(mapper->RegisterPinType(kFilter, u"Input", kAudio, kFloat), kNoSuchEntry);
    EXPECT_EQ(mapper->UnregisterPin(kFilter, u"Input"), kNoSuchEntry);
}

// The instance name replaces the CLSID as the name of the key, while the CLSID value inside still
// says which filter it is.
TEST_F(FilterMapperTest, CategoryAndInstanceNameChooseTheKey)
{
    constexpr CLSID category = MakeGuid("{0A0B0C0D-0000-0000-0000-000000000001}");
    const std::string entry = "CLSID\\{0A0B0C0D-0000-0000-0000-000000000001}\\Instance\\My Gate";
    ASSERT_EQ(Register(Version1(0), &category, u"My Gate"), S_OK);
    const Dump d = DumpRegistry();
    EXPECT_EQ(d.count(entry), 1u);
    EXPECT_EQ(d.at(entry + "|CLSID"), "sz:{11111111-2222-3333-4444-555555555555}");

    // The default instance in that category is a different entry.
    EXPECT_EQ(mapper2->UnregisterFilter(&category, nullptr, kFilter), kNoSuchEntry);
    EXPECT_EQ(mapper2->UnregisterFilter(&category, u"My Gate", kFilter), S_OK);
    EXPECT_EQ(DumpRegistry(), kEmpty);
}

TEST_F(FilterMapperTest, BadArgumentsWriteNothing)
{
    const REGFILTER2 rf = Version1();
    // Each of these records breaks one rule: a pin count without a pin table, an unknown record
    // version, a pin without a name, and a type count without a type table.
    REGFILTER2 noPins = Version1();
    noPins.rgPins = nullptr;
    REGFILTER2 version3 = Version1();
    version3.dwVersion = 3;
    const REGFILTERPINS unnamed[] = {{nullptr, FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 0, nullptr}};
    REGFILTER2 unnamedPin = Version1(1);
    unnamedPin.rgPins = unnamed;
    const REGFILTERPINS noTypes[] = {{u"In", FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, nullptr}};
    REGFILTER2 noTypesPin = Version1(1);
    noTypesPin.rgPins = noTypes;

    EXPECT_EQ(mapper2->RegisterFilter(kFilter, nullptr, nullptr, nullptr, nullptr, &rf), E_POINTER);
    EXPECT_EQ(mapper2->RegisterFilter(kFilter, u"Test Gate", nullptr, nullptr, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(Register(noPins), E_POINTER);
    EXPECT_EQ(Register(unnamedPin), E_POINTER);
    EXPECT_EQ(Register(noTypesPin), E_POINTER);
    EXPECT_EQ(Register(version3), E_INVALIDARG);
    // An instance name must name exactly one key below Instance.
    for (const char16_t* instance : {u"", u"a\\b", u"line\nbreak"}) {
        // A backslash would split the name into two key levels. Removal applies the same check, so
        // a bad name is refused there instead of being reported as a missing entry.
        EXPECT_EQ(Register(rf, nullptr, instance), E_INVALIDARG);
        EXPECT_EQ(mapper2->UnregisterFilter(nullptr, instance, kFilter), E_INVALIDARG);
    }
    EXPECT_EQ(mapper->RegisterFilter(kFilter, nullptr, 0), E_POINTER);
    // Several of the bad parts sit deep inside a record, so a refusal must leave behind nothing of
    // the parts that were in order.
    EXPECT_EQ(DumpRegistry(), kEmpty);
}

// A version 2 pin has flag bits in place of separate BOOLs, and has no name. Its entry therefore
// lacks the Name and ConnectsTo values and gains Instances, Category and a Mediums key.
TEST_F(FilterMapperTest, Version2RecordKeepsFlagsInstancesMediumsAndCategory)
{
    constexpr CLSID pinCategory = MakeGuid("{12345678-0000-0000-0000-0000000000AB}");
    const REGPINMEDIUM medium = {MakeGuid("{87654321-0000-0000-0000-0000000000CD}"), 5, 6};
    const REGFILTERPINS2 pins[] = {
        {REG_PINFLAG_B_OUTPUT | REG_PINFLAG_B_MANY, 3, 1, kInputTypes, 1, &medium, &pinCategory},
    };
    REGFILTER2 rf{};
    // The version decides which pin members are read, so cPins2 and rgPins2 are filled here and
    // not cPins and rgPins.
    rf.dwVersion = 2;
    rf.dwMerit = MERIT_NORMAL;
    rf.cPins2 = 1;
    rf.rgPins2 = pins;
    ASSERT_EQ(Register(rf), S_OK);

    const std::string pin = kEntry + "\\Pins\\0000";
    Dump d = DumpRegistry();
    Dump pinPart;
    // Keeps only the keys that begin with the pin's path; rfind from position 0 works as a prefix
    // test.
    for (const auto& [k, v] : d)
        if (k.rfind(pin, 0) == 0) pinPart[k] = v;
    const Dump expected = {
        {pin, ""},
        {pin + "|Rendered", "dword:0"},
        {pin + "|Output", "dword:1"},
        {pin + "|ZeroInstances", "dword:0"},
        {pin + "|ManyInstances", "dword:1"},
        {pin + "|Instances", "dword:3"},
        {pin + "|Category", "sz:{12345678-0000-0000-0000-0000000000AB}"},
        {pin + "\\Types", ""},
        {pin + "\\Types\\0000", ""},
        {pin + "\\Types\\0000|MajorType", "sz:{73647561-0000-0010-8000-00AA00389B71}"},
        {pin + "\\Types\\0000|SubType", "sz:{00000003-0000-0010-8000-00AA00389B71}"},
        {pin + "\\Mediums", ""},
        {pin + "\\Mediums\\0000", ""},
        {pin + "\\Mediums\\0000|Medium", "sz:{87654321-0000-0000-0000-0000000000CD}"},
        {pin + "\\Mediums\\0000|Data1", "dword:5"},
        {pin + "\\Mediums\\0000|Data2", "dword:6"},
    };
    EXPECT_EQ(pinPart, expected);
    // The merit is stored as a plain number: MERIT_NORMAL is 0x600000, or 6291456.
    EXPECT_EQ(d.at(kEntry + "|Merit"), "dword:6291456");
}

// Registering the same filter step by step gives the entry one version 1
// record gives, and the two mappers see each other's entries.
TEST_F(FilterMapperTest, FirstGenerationStepsBuildTheSameEntry)
{
    // The order is required: a pin needs its filter's entry and a type needs its pin, otherwise
    // the call answers that there is no such entry.
    ASSERT_EQ(mapper->RegisterFilter(kFilter, u"Test Gate", MERIT_DO_NOT_USE), S_OK);
    ASSERT_EQ(mapper->RegisterPin(kFilter, u"Input", FALSE, FALSE, FALSE, FALSE, GUID_NULL, u"Output"), S_OK);
    ASSERT_EQ(mapper->RegisterPinType(kFilter, u"Input", kAudio, kFloat), S_OK);
    ASSERT_EQ(mapper->RegisterPin(kFilter, u"Output", TRUE, TRUE, TRUE, TRUE, kOther, nullptr), S_OK);
    ASSERT_EQ(mapper->RegisterPinType(kFilter, u"Output", kAudio, kPcm), S_OK);
    // GUID_NULL here matches the null pointers in kOutputTypes, so both routes must write the same
    // text.
    ASSERT_EQ(mapper->RegisterPinType(kFilter, u"Output", GUID_NULL, GUID_NULL), S_OK);
    // A type the pin has already is not added twice.
    ASSERT_EQ(mapper->RegisterPinType(kFilter, u"Output", kAudio, kPcm), S_OK);
    EXPECT_EQ(DumpRegistry(), ExpectedEntry());

    // Registering a pin again keeps its place and starts its types afresh.
    ASSERT_EQ(mapper->RegisterPin(kFilter, u"Input", FALSE, FALSE, FALSE, FALSE, GUID_NULL, u"Output"), S_OK);
    // Needed because registering the pin again dropped its types. Without this call the entry
    // would lack the type key that ExpectedEntry lists.
    ASSERT_EQ(mapper->RegisterPinType(kFilter, u"Input", kAudio, kFloat), S_OK);
    EXPECT_EQ(DumpRegistry(), ExpectedEntry());

    Dump withoutOutput = ExpectedEntry(false);
    ASSERT_EQ(mapper->UnregisterPin(kFilter, u"Output"), S_OK);
    EXPECT_EQ(DumpRegistry(), withoutOutput);

    // A new pin goes after the highest number in use.
    ASSERT_EQ(mapper->RegisterPin(kFilter, u"Side", FALSE, TRUE, FALSE, FALSE, GUID_NULL, u""), S_OK);
    // With Output removed the highest number in use is 0000, so the new pin gets 0001.
    EXPECT_EQ(DumpRegistry().at(kEntry + "\\Pins\\0001|Name"), "sz:Side");

    EXPECT_EQ(mapper2->UnregisterFilter(nullptr, nullptr, kFilter), S_OK);
    EXPECT_EQ(DumpRegistry(), kEmpty);
    // The other direction: an entry written in one call by the second generation is removed by the
    // first.
    ASSERT_EQ(Register(Version1()), S_OK);
    EXPECT_EQ(mapper->UnregisterFilter(kFilter), S_OK);
    EXPECT_EQ(DumpRegistry(), kEmpty);
}

// Removing the last entry takes the category shell with it, but never a
// category key that holds something of its own.
TEST_F(FilterMapperTest, CategoryKeyWithValuesStays)
{
    HKEY category = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}", &category),
              ERROR_SUCCESS);
    const char name[] = "Filters";
    // The size of the array counts the terminating zero, so 8 bytes are stored for the 7 letters.
    ASSERT_EQ(RegSetValueExA(category, "FriendlyName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name), sizeof name),
              ERROR_SUCCESS);
    RegCloseKey(category);

    ASSERT_EQ(Register(Version1()), S_OK);
    ASSERT_EQ(mapper2->UnregisterFilter(nullptr, nullptr, kFilter), S_OK);
    // The Instance key was created by the registration and goes with its last entry. The category
    // key stays because of its FriendlyName value.
    const Dump expected = {
        {"CLSID", ""},
        {"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}", ""},
        {"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}|FriendlyName", "sz:Filters"},
    };
    EXPECT_EQ(DumpRegistry(), expected);
}

// The registry holds no server path for either mapper class, yet both can be created, so the
// runtime provides them itself. Each object answers only for its own generation's interface.
TEST_F(FilterMapperTest, ComFace)
{
    ComPtr<IFilterMapper2> viaCom;
    ASSERT_EQ(
        CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, viaCom.PutVoid()),
        S_OK);
    ComPtr<IFilterMapper> firstViaCom;
    ASSERT_EQ(
        CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper, firstViaCom.PutVoid()),
        S_OK);

    ComPtr<IUnknown> unknown;
    EXPECT_EQ(viaCom->QueryInterface(IID_IUnknown, unknown.PutVoid()), S_OK);
    // Starts non-null, so the check below proves that a refused query clears the output.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(viaCom->QueryInterface(IID_IFilterMapper, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(firstViaCom->QueryInterface(IID_IFilterMapper2, &other), E_NOINTERFACE);

    void* ppv = reinterpret_cast<void*>(1);
    // Any outer object is refused, whichever interface is asked for; the mapper made above merely
    // serves as one.
    EXPECT_EQ(NdxCreateFilterMapper2(unknown.Get(), IID_IUnknown, &ppv), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(ppv, nullptr);
    EXPECT_EQ(NdxCreateFilterMapper(unknown.Get(), IID_IUnknown, &ppv), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(NdxCreateFilterMapper2(nullptr, IID_IUnknown, nullptr), E_POINTER);

    EXPECT_EQ(viaCom->CreateCategory(kFilter, 0, u"x"), E_NOTIMPL);
    // A call that is not implemented must still clear its output, so that a caller who ignores the
    // result does not use a wild pointer.
    IEnumMoniker* monikers = reinterpret_cast<IEnumMoniker*>(1);
    EXPECT_EQ(viaCom->EnumMatchingFilters(&monikers, 0, FALSE, 0, FALSE, 0, nullptr, nullptr, nullptr, FALSE, FALSE, 0,
                                          nullptr, nullptr, nullptr),
              E_NOTIMPL);
    EXPECT_EQ(monikers, nullptr);
    CLSID id{};
    EXPECT_EQ(firstViaCom->RegisterFilterInstance(kFilter, u"x", &id), E_NOTIMPL);
    EXPECT_EQ(firstViaCom->UnregisterFilterInstance(kFilter), E_NOTIMPL);
    // The null output is deliberate: the answer stays E_NOTIMPL and does not turn into a pointer
    // error.
    EXPECT_EQ(
        firstViaCom->EnumMatchingFilters(nullptr, 0, FALSE, GUID_NULL, GUID_NULL, FALSE, FALSE, GUID_NULL, GUID_NULL),
        E_NOTIMPL);
}

} // namespace
