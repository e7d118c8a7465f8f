// The host's list of installed soft synths over hand-made registries, and
// the class identifier parser it reads key names with.
#include "host/services/SynthCatalog.h"

#include "tests/module/ModuleHarness.h"

#include <gtest/gtest.h>

namespace {

using namespace modtest;

// Feeds hand-written registry text to the catalog and checks the list, the creation errors and the
// identifier parser. Each registry test owns a CTempRegistry, so it sees only the keys it wrote,
// while the parser cases need no registry at all.
constexpr CLSID kA = MakeGuid("{11111111-2222-3333-4455-66778899AABB}");
constexpr CLSID kB = MakeGuid("{A5012EAD-6C27-460B-96A0-F1D193E812A5}");

TEST(SynthCatalog, ListsEachSynthWithItsDescriptionAndServer)
{
    CTempRegistry registry;
    // The server key is in lower case and its soft-synth key in upper case, so finding the path
    // requires matching that ignores case. The last two keys must be skipped: one is no
    // identifier, the other has 11 digits in its last group instead of 12.
    registry.Write("REGEDIT4\n\n"
                   "[HKEY_CLASSES_ROOT\\CLSID\\{a5012ead-6c27-460b-96a0-f1d193e812a5}\\InprocServer32]\n"
                   "@=\"/opt/synths/b.so\"\n\n"
                   "[HKEY_CLASSES_ROOT\\MfxSoftSynths\\{11111111-2222-3333-4455-66778899aabb}]\n\n"
                   "[HKEY_CLASSES_ROOT\\MfxSoftSynths\\{A5012EAD-6C27-460B-96A0-F1D193E812A5}]\n"
                   "\"Description\"=\"Caf\xE9 B\"\n\n"
                   "[HKEY_CLASSES_ROOT\\MfxSoftSynths\\Not a class]\n"
                   "\"Description\"=\"skipped\"\n\n"
                   "[HKEY_CLASSES_ROOT\\MfxSoftSynths\\{A5012EAD-6C27-460B-96A0-F1D193E812A}]\n\n");
    std::vector<SoftSynthInfo> synths;
    ASSERT_EQ(S_OK, ListSoftSynths(synths));
    ASSERT_EQ(2u, synths.size());
    EXPECT_EQ(kA, synths[0].clsid);
    EXPECT_EQ("", synths[0].description) << "no Description";
    EXPECT_EQ("", synths[0].serverPath) << "no COM server key";
    EXPECT_EQ(kB, synths[1].clsid);
    // The byte E9 comes back as it stood in the file, with no conversion to UTF-8.
    EXPECT_EQ("Caf\xE9 B", synths[1].description);
    EXPECT_EQ("/opt/synths/b.so", synths[1].serverPath);
}

TEST(SynthCatalog, NoSoftSynthKeyIsAnEmptyListAndABrokenRegistryAnError)
{
    CTempRegistry registry;
    // Three stale entries show that the list is emptied even when there is nothing to put in it.
    std::vector<SoftSynthInfo> synths(3);
    EXPECT_EQ(S_OK, ListSoftSynths(synths));
    EXPECT_TRUE(synths.empty());

    // The section header lacks its closing bracket, so the file cannot be parsed.
    registry.Write("[HKEY_CLASSES_ROOT\\MfxSoftSynths\n");
    // One stale entry again, to show that the error path clears the list too.
    synths.resize(1);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_BADDB), ListSoftSynths(synths));
    EXPECT_TRUE(synths.empty());
}

TEST(SynthCatalog, CreatingAnUnregisteredClassFails)
{
    CTempRegistry registry;
    void* ppv = nullptr;
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CreateSoftSynth(kA, IID_IUnknown, &ppv));
    EXPECT_EQ(nullptr, ppv);
    EXPECT_EQ(E_POINTER, CreateSoftSynth(kA, IID_IUnknown, nullptr));
}

TEST(SynthCatalog, ParsesTheRegistryFormOnly)
{
    struct Case {
        const char* text;
        bool ok;
    };
    // The refused forms are no braces, no closing brace, a digit too many, an underscore for a
    // dash, a G among the hex digits, and empty text.
    const Case cases[] = {
        {"{11111111-2222-3333-4455-66778899AABB}", true},   {"{11111111-2222-3333-4455-66778899aabb}", true},
        {"11111111-2222-3333-4455-66778899AABB", false},    {"{11111111-2222-3333-4455-66778899AABB", false},
        {"{11111111-2222-3333-4455-66778899AABBC}", false}, {"{11111111-2222-3333-4455_66778899AABB}", false},
        {"{1111111G-2222-3333-4455-66778899AABB}", false},  {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Preset to kB, so a refused text must leave the output untouched while an accepted one
        // must change it to kA.
        CLSID parsed = kB;
        EXPECT_EQ(c.ok ? TRUE : FALSE, ClassIdFromText(c.text, &parsed));
        EXPECT_EQ(c.ok ? kA : kB, parsed);
    }
    EXPECT_FALSE(ClassIdFromText(nullptr, nullptr));
}

} // namespace
