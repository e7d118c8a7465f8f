// Registry inputs that once took the process down: a key nested so deep that
// formatting and destroying the tree ran out of stack. Keys are limited to
// 512 levels below their root, in the file and through the calls alike.
#include "platform/win32/MessagePresenter.h"
#include "platform/win32/Registry.h"
#include "platform/win32/RegistryFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

using namespace ndx::reg;

namespace {

// Joins one-letter components with backslashes and puts no separator before the first, so 3 gives
// k\k\k and the number of components equals `levels`.
std::string Nested(int levels)
{
    std::string path;
    for (int i = 0; i < levels; ++i) path += i ? "\\k" : "k";
    return path;
}

std::string FileWithKey(const std::string& path)
{
    return "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\" + path + "]\n\"v\"=\"x\"\n";
}

// Follows only the first subkey of each key, which is enough for the single chain that Nested
// builds. It loops instead of recursing, and the root itself is not counted.
int depthOf(const Tree& tree)
{
    int depth = 0;
    for (const Key* k = &tree.roots[kClassesRoot]; !k->subkeys.empty(); k = k->subkeys.begin()->second.get()) ++depth;
    return depth;
}

TEST(RegistryFuzzRegression, KeyDepthIsLimitedInTheFile)
{
    struct Case {
        int levels;
        bool accepted;
    };
    // 512 is the last depth accepted and 513 the first refused; 200000 is far past the limit and
    // must fail in the same orderly way.
    for (const Case c : {Case{512, true}, Case{513, false}, Case{200000, false}}) {
        Tree tree;
        ParseError err;
        const bool ok = ParseRegistryText(FileWithKey(Nested(c.levels)), tree, err);
        EXPECT_EQ(ok, c.accepted) << c.levels << " levels";
        if (ok) {
            EXPECT_EQ(depthOf(tree), c.levels);
            Tree again;
            // Formatting, parsing and formatting again must give the same text, so the deepest
            // permitted key also survives the writer.
            const std::string text = FormatRegistryText(tree);
            ASSERT_TRUE(ParseRegistryText(text, again, err)) << err.what;
            EXPECT_EQ(FormatRegistryText(again), text);
        } else {
            EXPECT_EQ(err.line, 3) << c.levels << " levels";
            EXPECT_NE(err.what.find("512"), std::string::npos) << err.what;
        }
    }
}

int IgnoreMessage(const char*, const char*, UINT)
{
    return IDOK;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(RegistryFuzzRegression, KeyDepthIsLimitedWhenCreating)
{
    char tmpl[] = "/tmp/ndxregdepthXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string file = dir + "/registry.reg";
    ASSERT_EQ(NdxRegistrySetPath(file.c_str()), ERROR_SUCCESS);
    NdxMessagePresenter previous = NdxSetMessagePresenter(&IgnoreMessage);

    HKEY deep = nullptr;
    // The handle sits 500 levels down, which leaves room for exactly 12 more below it.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, Nested(500).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &deep, nullptr),
              ERROR_SUCCESS);
    const std::string saved = ReadAll(file);

    // Too deep in one call, and too deep counting the handle's own depth.
    HKEY refused = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, Nested(100000).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &refused, nullptr),
              ERROR_INVALID_PARAMETER);
    // The handle started as a non-null value, so this shows that a refused call writes null to it.
    EXPECT_EQ(refused, nullptr);
    // 500 + 13 = 513, one level too many, though 13 alone would be fine.
    EXPECT_EQ(RegCreateKeyA(deep, Nested(13).c_str(), &refused), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ReadAll(file), saved) << "a refused key changed the file";

    HKEY last = nullptr;
    // 500 + 12 = 512, exactly at the limit.
    EXPECT_EQ(RegCreateKeyA(deep, Nested(12).c_str(), &last), ERROR_SUCCESS);
    const BYTE one = 1;
    EXPECT_EQ(RegSetValueExA(last, "v", 0, REG_BINARY, &one, 1), ERROR_SUCCESS);
    EXPECT_EQ(NdxRegistryReload(), ERROR_SUCCESS) << "a file holding the deepest key must read back";
    EXPECT_EQ(RegCloseKey(last), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(deep), ERROR_SUCCESS);

    NdxSetMessagePresenter(previous);
    NdxRegistrySetPath(nullptr);
    unlink(file.c_str());
    // The lock file stands beside the registry file, and rmdir only removes an empty folder, so
    // both must go first.
    unlink((file + ".lock").c_str());
    rmdir(dir.c_str());
}

} // namespace
