// The registry: values survive the file exactly, names are case-insensitive,
// deletes follow the platform's rules, concurrent writers lose nothing, and a
// broken file is reported and left alone.
#include "platform/win32/Registry.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TempRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Lists a folder without its "." and ".." entries. readdir promises no order, so the names are
// sorted to let tests compare them with a fixed list. A folder that can't be opened gives an empty
// list.
std::vector<std::string> FolderEntries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// String data is stored with its terminating zero, so that is added by default: "Both" becomes 5
// bytes. Passing false gives the unterminated form, which the registry must also keep as it is.
std::vector<BYTE> Bytes(const std::string& s, bool terminate = true)
{
    std::vector<BYTE> b(s.begin(), s.end());
    if (terminate) b.push_back(0);
    return b;
}

// Gives each test its own registry and message recorder. Handles made through Create and Open are
// collected in `opened` and closed in TearDown, so tests don't close those themselves; a handle
// obtained by a direct call has to be pushed there or closed by hand.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(registry.Ready()); }
    void TearDown() override
    {
        // Results are not checked here, because Create records its handle even when the call
        // behind it failed.
        for (HKEY k : opened) RegCloseKey(k);
    }

    // Opens the key if it exists already, so it can be called repeatedly for one path; each call
    // records another handle. A failure is reported but does not stop the test.
    HKEY Create(const char* path, HKEY root = HKEY_CLASSES_ROOT)
    {
        HKEY k = nullptr;
        EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS)
            << path;
        opened.push_back(k);
        return k;
    }
    // Returns the error instead of checking it, so tests can expect failures. The handle is
    // cleared first and recorded only on success.
    LONG Open(const char* path, REGSAM access, HKEY& k, HKEY root = HKEY_CLASSES_ROOT)
    {
        k = nullptr;
        const LONG r = RegOpenKeyExA(root, path, 0, access, &k);
        if (r == ERROR_SUCCESS) opened.push_back(k);
        return r;
    }
    static LONG Set(HKEY k, const char* name, DWORD type, const std::vector<BYTE>& data)
    {
        return RegSetValueExA(k, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
    }
    // Asks for the size with a null buffer, then reads into a buffer of that size. On failure of
    // the first call `data` is left as it was, so callers check the result before looking at it.
    static LONG Query(HKEY k, const char* name, DWORD& type, std::vector<BYTE>& data)
    {
        DWORD size = 0;
        LONG r = RegQueryValueExA(k, name, nullptr, &type, nullptr, &size);
        if (r != ERROR_SUCCESS) return r;
        // The filler is not zero, so a byte the call failed to write can't pass for a terminator.
        data.assign(size, 0xCC);
        r = RegQueryValueExA(k, name, nullptr, &type, data.data(), &size);
        data.resize(size);
        return r;
    }
    // Walks the indexes from 0 until the first error of whatever kind, so a failed enumeration
    // looks like a shorter list.
    static std::vector<std::string> SubkeyNames(HKEY k)
    {
        std::vector<std::string> names;
        char name[256];
        for (DWORD i = 0;; ++i) {
            // The call replaces the buffer size with the length of the name, so it must be set
            // again on every round.
            DWORD chars = sizeof name;
            if (RegEnumKeyExA(k, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            names.emplace_back(name, chars);
        }
        return names;
    }
    size_t MessageCount() const { return recorder.Count(); }

    testsupport::CTempRegistry registry;
    testsupport::CMessageRecorder recorder;
    // These two are initialised from `registry`, which therefore has to be declared before them.
    const std::string& dir = registry.Folder();
    const std::string& file = registry.File();
    std::vector<HKEY> opened;
};

TEST_F(RegistryTest, ValuesReadBackExactlyFromTheFile)
{
    std::vector<BYTE> longBinary;
    // The product is cut to one byte, so i = 37 gives 259 and is stored as 3. As 7 and 256 share
    // no factor, all 100 bytes differ.
    for (int i = 0; i < 100; ++i) longBinary.push_back(static_cast<BYTE>(i * 7));
    // A null name stands for the key's default value, which is distinct from a value actually
    // named "@". The data is compared byte for byte, so odd cases such as a two-byte REG_DWORD or
    // an unknown type must come back unpadded and unchanged.
    struct Case {
        const char* key;
        const char* name;
        DWORD type;
        std::vector<BYTE> data;
    } cases[] = {
        {"CLSID\\{A5012EAD-6C27-460B-96A0-F1D193E812A5}", nullptr, REG_SZ, Bytes("Pelloquin Nodrix DXi2")},
        {"CLSID\\{A5012EAD-6C27-460B-96A0-F1D193E812A5}\\InprocServer32", "ThreadingModel", REG_SZ, Bytes("Both")},
        {"Odd", "quotes", REG_SZ, Bytes("say \"hi\"")},
        {"Odd", "backslashes", REG_SZ, Bytes("C:\\dir\\\\file\\")},
        {"Odd", "newlines", REG_SZ, Bytes("line 1\nline 2\r\n\ttab")},
        {"Odd", "empty", REG_SZ, Bytes("")},
        {"Odd", "high bytes", REG_SZ, Bytes("caf\xE9 \xFF\x80")},
        {"Odd", "no terminator", REG_SZ, Bytes("raw", false)},
        {"Odd", "inner zero", REG_SZ, {'a', 0, 'b', 0}},
        {"Odd", "zero bytes", REG_SZ, {}},
        {"Odd", "name \"with\" \\ and = and ]", REG_SZ, Bytes("v")},
        {"Odd", "@", REG_SZ, Bytes("not the default")},
        {"Odd", nullptr, REG_SZ, Bytes("the default")},
        {"Odd", "dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
        {"Odd", "short dword", REG_DWORD, {1, 2}},
        {"Odd", "binary", REG_BINARY, longBinary},
        {"Odd", "empty binary", REG_BINARY, {}},
        {"Odd", "multi", REG_MULTI_SZ, {'a', 0, 'b', 0, 0}},
        {"Odd", "expand", REG_EXPAND_SZ, Bytes("%HOME%")},
        {"Odd", "type 0x12345", 0x12345, {9}},
        {"Keys with [brackets] and spaces \\ x ", "v", REG_SZ, Bytes("ok")},
    };
    // Most rows share the key "Odd", so its values pile up in one key and must not disturb each
    // other.
    for (const Case& c : cases) ASSERT_EQ(Set(Create(c.key), c.name, c.type, c.data), ERROR_SUCCESS) << c.name;
    Create("Empty\\Leaf");
    Create("Software\\Nodrix", HKEY_CURRENT_USER);

    const std::string saved = registry.Text();
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    ASSERT_EQ(saved.rfind("REGEDIT4\n", 0), 0u);
    // From here on the checks are meant to see what the file holds, not what the calls above left
    // in memory.
    ASSERT_EQ(NdxRegistryReload(), ERROR_SUCCESS);

    for (const Case& c : cases) {
        HKEY k;
        ASSERT_EQ(Open(c.key, KEY_READ, k), ERROR_SUCCESS) << c.key;
        DWORD type = 0;
        std::vector<BYTE> data;
        ASSERT_EQ(Query(k, c.name, type, data), ERROR_SUCCESS) << (c.name ? c.name : "@");
        EXPECT_EQ(type, c.type) << (c.name ? c.name : "@");
        EXPECT_EQ(data, c.data) << (c.name ? c.name : "@");
    }
    HKEY k;
    EXPECT_EQ(Open("Empty\\Leaf", KEY_READ, k), ERROR_SUCCESS);
    EXPECT_EQ(Open("Software\\Nodrix", KEY_READ, k, HKEY_CURRENT_USER), ERROR_SUCCESS);
    EXPECT_EQ(Open("Software\\Nodrix", KEY_READ, k), ERROR_FILE_NOT_FOUND); // roots are separate

    // Read back and saved again, the text is the same byte for byte.
    HKEY odd = Create("Odd");
    // Adding a value and removing it again makes the registry write its file while leaving the
    // contents as they were.
    ASSERT_EQ(Set(odd, "scratch", REG_SZ, Bytes("x")), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueA(odd, "scratch"), ERROR_SUCCESS);
    EXPECT_EQ(registry.Text(), saved);
    EXPECT_EQ(MessageCount(), 0u);
}

TEST_F(RegistryTest, ReadsHandWrittenFiles)
{
    // Mixes forms that differ from the registry's own output: CRLF line ends, a comment, a root
    // name in lower case, spaces around the equals sign, a dword with fewer than eight digits, and
    // hex data continued on an indented line.
    registry.Replace("REGEDIT4\r\n"
                     "; a comment\r\n"
                     "\r\n"
                     "[hkey_classes_root\\A\\B]\r\n"
                     "\"s\" = \"text\"\r\n"
                     "@=\"def\"\r\n"
                     "\"d\"=dword:1f\r\n"
                     "\"h\"=hex(2):41,\\\r\n"
                     "    42,00\r\n");
    ASSERT_EQ(NdxRegistryReload(), ERROR_SUCCESS);
    HKEY k;
    ASSERT_EQ(Open("a\\b", KEY_READ, k), ERROR_SUCCESS);
    DWORD type;
    std::vector<BYTE> data;
    ASSERT_EQ(Query(k, "S", type, data), ERROR_SUCCESS);
    EXPECT_EQ(data, Bytes("text"));
    // An empty name reaches the default value, written as @ in the file.
    ASSERT_EQ(Query(k, "", type, data), ERROR_SUCCESS);
    EXPECT_EQ(data, Bytes("def"));
    ASSERT_EQ(Query(k, "d", type, data), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    // The number 1f is stored as four bytes with the lowest first.
    EXPECT_EQ(data, (std::vector<BYTE>{0x1f, 0, 0, 0}));
    ASSERT_EQ(Query(k, "h", type, data), ERROR_SUCCESS);
    // The 2 in hex(2) is the numeric type REG_EXPAND_SZ, and the bytes 41, 42 and 00 on both sides
    // of the line break form one value.
    EXPECT_EQ(type, REG_EXPAND_SZ);
    EXPECT_EQ(data, (std::vector<BYTE>{'A', 'B', 0}));
}

TEST_F(RegistryTest, NamesAreCaseInsensitiveAndKeepTheirCase)
{
    HKEY k = Create("Software\\MixedCase");
    ASSERT_EQ(Set(k, "ThreadingModel", REG_SZ, Bytes("Both")), ERROR_SUCCESS);
    // Same name in another case: the data is replaced, but the spelling from the first call stays,
    // as the enumeration below shows.
    ASSERT_EQ(Set(k, "THREADINGMODEL", REG_SZ, Bytes("Apartment")), ERROR_SUCCESS);
    DWORD disposition = 0;
    HKEY again = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "SOFTWARE\\mixedcase", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &again,
                              &disposition),
              ERROR_SUCCESS);
    opened.push_back(again);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));

    HKEY software;
    ASSERT_EQ(Open("software", KEY_READ, software), ERROR_SUCCESS);
    // Opening the key as "mixedcase" neither added a second key nor changed the stored spelling.
    EXPECT_EQ(SubkeyNames(software), std::vector<std::string>{"MixedCase"});

    char name[64];
    DWORD chars = sizeof name;
    DWORD type = 0;
    BYTE data[64];
    DWORD size = sizeof data;
    ASSERT_EQ(RegEnumValueA(again, 0, name, &chars, nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::string(name, chars), "ThreadingModel");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data)), "Apartment");
    // Index 1 is already past the end, so the two spellings share a single value.
    EXPECT_EQ(RegEnumValueA(again, 1, name, &chars, nullptr, &type, data, &size), ERROR_NO_MORE_ITEMS);

    // Letters of the ANSI code page above ASCII fold too.
    Create("Caf\xE9");
    HKEY upper;
    // In the Windows Western code page 0xE9 is the small e with acute accent and 0xC9 its capital.
    EXPECT_EQ(Open("CAF\xC9", KEY_READ, upper), ERROR_SUCCESS);
}

TEST_F(RegistryTest, EnumerationOrderAndBufferSizes)
{
    HKEY parent = Create("Order");
    for (const char* n : {"b", "_x", "C", "A", "aa"}) Create((std::string("Order\\") + n).c_str());
    // Subkeys sort by their upper-case form; values keep the order they were set in.
    EXPECT_EQ(SubkeyNames(parent), (std::vector<std::string>{"A", "aa", "b", "C", "_x"}));
    // Neither the order of these names nor its reverse is alphabetical, so a sorted list would be
    // noticed.
    for (const char* n : {"zeta", "alpha", "mid"}) ASSERT_EQ(Set(parent, n, REG_SZ, Bytes(n)), ERROR_SUCCESS);
    std::vector<std::string> values;
    char name[16];
    for (DWORD i = 0;; ++i) {
        DWORD chars = sizeof name;
        if (RegEnumValueA(parent, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        values.emplace_back(name);
    }
    EXPECT_EQ(values, (std::vector<std::string>{"zeta", "alpha", "mid"}));

    DWORD chars = 2; // "aa" needs 3 with its terminator
    // Index 1 is "aa" in the sorted order above.
    EXPECT_EQ(RegEnumKeyExA(parent, 1, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(RegEnumKeyA(parent, 1, name, 3), ERROR_SUCCESS);
    EXPECT_STREQ(name, "aa");
    // Five subkeys take the indexes 0 to 4, so 5 is the first one past the end.
    EXPECT_EQ(RegEnumKeyA(parent, 5, name, sizeof name), ERROR_NO_MORE_ITEMS);

    DWORD size = 0;
    DWORD type = 0;
    // With a null data pointer the call only reports the size: five letters and the terminator
    // make 6.
    EXPECT_EQ(RegQueryValueExA(parent, "alpha", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 6u);
    BYTE small[3];
    size = sizeof small;
    // When the buffer is too small the call fails but still reports the size needed, so a caller
    // can allocate and try again.
    EXPECT_EQ(RegQueryValueExA(parent, "alpha", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 6u);
    // A data buffer without a size pointer is refused, as the call could not know how much fits.
    EXPECT_EQ(RegQueryValueExA(parent, "alpha", nullptr, &type, small, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExA(parent, "missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // A null name means the default value, which this key was never given.
    EXPECT_EQ(RegQueryValueExA(parent, nullptr, nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

// Only a key without subkeys can be deleted, so a tree has to be taken down from its leaves. The
// steps build on each other: Tree\Child is refused while Grandchild exists and goes through once
// that is gone.
TEST_F(RegistryTest, DeleteRules)
{
    Create("Tree\\Child\\Grandchild");
    HKEY child;
    ASSERT_EQ(Open("Tree\\Child", KEY_ALL_ACCESS, child), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Tree\\Child"), ERROR_ACCESS_DENIED); // has a subkey
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Tree\\Missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, ""), ERROR_ACCESS_DENIED); // the root itself
    // The name is relative to the handle and matches in any case.
    EXPECT_EQ(RegDeleteKeyA(child, "GRANDCHILD"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Tree\\Child"), ERROR_SUCCESS);

    // The open handle now names a deleted key.
    EXPECT_EQ(Set(child, "v", REG_SZ, Bytes("x")), ERROR_KEY_DELETED);
    HKEY k;
    EXPECT_EQ(Open("Tree\\Child", KEY_READ, k), ERROR_FILE_NOT_FOUND);
    // Deleting Child leaves its parent in place, now without subkeys.
    EXPECT_EQ(Open("Tree", KEY_READ, k), ERROR_SUCCESS);
    EXPECT_TRUE(SubkeyNames(k).empty());

    HKEY tree = Create("Tree");
    ASSERT_EQ(Set(tree, "v", REG_SZ, Bytes("x")), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(tree, "V"), ERROR_SUCCESS);
    // The first delete matched in spite of the different case, so nothing is left for the second.
    EXPECT_EQ(RegDeleteValueA(tree, "v"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, HandlesAccessAndNames)
{
    // A number that no call handed out must be answered with an error by every function that takes
    // a handle.
    HKEY bogus = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x12345));
    EXPECT_EQ(RegCloseKey(bogus), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Set(bogus, "v", REG_SZ, Bytes("x")), ERROR_INVALID_HANDLE);
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExA(nullptr, "x", 0, KEY_READ, &k), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS); // roots are never closed

    HKEY created = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "Access\\Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    EXPECT_EQ(RegCloseKey(created), ERROR_SUCCESS);
    // Closing ends the handle's life, so a second close is refused like any unknown handle.
    EXPECT_EQ(RegCloseKey(created), ERROR_INVALID_HANDLE);

    HKEY readOnly;
    ASSERT_EQ(Open("Access", KEY_READ, readOnly), ERROR_SUCCESS);
    // The rights asked for when opening belong to the handle and are checked on each later call,
    // whatever the key itself would allow.
    EXPECT_EQ(Set(readOnly, "v", REG_SZ, Bytes("x")), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(readOnly, "v"), ERROR_ACCESS_DENIED);
    HKEY sub = nullptr;
    // This key does not exist yet, so the call would have to create it, and for that the parent
    // handle needs write access.
    EXPECT_EQ(RegCreateKeyExA(readOnly, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(sub, nullptr);
    EXPECT_EQ(RegCreateKeyExA(readOnly, "sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_SUCCESS); // exists already: opening needs no right on the parent
    opened.push_back(sub);
    HKEY writeOnly;
    ASSERT_EQ(Open("Access", KEY_WRITE, writeOnly), ERROR_SUCCESS);
    DWORD size = 0;
    // Write access does not include reading, not even asking for a size. The refusal comes
    // although the key has no value "v" yet, so access is checked before the name is looked up.
    EXPECT_EQ(RegQueryValueExA(writeOnly, "v", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);

    // The old calls open with every right.
    HKEY old = nullptr;
    ASSERT_EQ(RegOpenKeyA(HKEY_CLASSES_ROOT, "Access", &old), ERROR_SUCCESS);
    opened.push_back(old);
    EXPECT_EQ(Set(old, "v", REG_SZ, Bytes("x")), ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyA(old, "Older", &sub), ERROR_SUCCESS);
    opened.push_back(sub);

    // The first two contain an empty component, in the middle and at the start; the other two
    // contain control characters.
    for (const char* bad : {"a\\\\b", "\\a", "line\nbreak", "tab\there"}) {
        // A non-null start value shows that the failing call itself sets the handle to null.
        k = reinterpret_cast<HKEY>(1);
        EXPECT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, bad, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_INVALID_PARAMETER)
            << bad;
        EXPECT_EQ(k, nullptr);
    }
    // This is one component and thus only one level deep, so it is refused for its length and not
    // for its depth.
    EXPECT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, std::string(256, 'k').c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &k, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Set(old, "bad\nname", REG_SZ, Bytes("x")), ERROR_INVALID_PARAMETER);
    // Null data is refused when the size says there are bytes to read.
    EXPECT_EQ(RegSetValueExA(old, "v", 0, REG_SZ, nullptr, 4), ERROR_INVALID_PARAMETER);
    // Option 1 is REG_OPTION_VOLATILE, a key that would vanish at shutdown; this registry refuses
    // it instead of saving it like any other.
    EXPECT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "Volatile", 0, nullptr, 1, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, MissingFileIsEmptyAndItsFolderIsCreated)
{
    // Neither of the two folders above the file exists yet.
    const std::string nested = dir + "/a/b/registry.reg";
    ASSERT_EQ(NdxRegistrySetPath(nested.c_str()), ERROR_SUCCESS);
    HKEY k;
    EXPECT_EQ(Open("CLSID", KEY_READ, k), ERROR_FILE_NOT_FOUND);
    struct stat st {};
    EXPECT_NE(stat((dir + "/a").c_str(), &st), 0); // reading creates nothing
    Create("CLSID");
    // The first write has to create both levels, a and then a/b, before it can place the file.
    EXPECT_EQ(stat(nested.c_str(), &st), 0);
    EXPECT_EQ(MessageCount(), 0u);
}

TEST_F(RegistryTest, SavesAtomicallyAndConcurrentWritersLoseNothing)
{
    // Warm the cache so that the final reads must notice the other writers.
    HKEY mine = Create("Writers\\Parent");
    constexpr int kChildren = 3;
    constexpr int kValues = 20;
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        // Each child starts with a copy of the parent's memory, including whatever the registry
        // has cached so far. Its writes must still build on the current file and not on that copy,
        // or they would wipe out the work of the others.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Failures are counted because a failed check in a child would not reach the parent's
            // test result; the count travels back as the exit status.
            int failures = 0;
            HKEY k = nullptr;
            const std::string key = "Writers\\Child" + std::to_string(c);
            failures += RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                        nullptr) != ERROR_SUCCESS;
            for (int i = 0; i < kValues; ++i) {
                const std::string name = "v" + std::to_string(i);
                // The number identifies writer and value: child 2 writes 2005 for v5.
                const DWORD d = static_cast<DWORD>(c * 1000 + i);
                failures += RegSetValueExA(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&d), 4) !=
                            ERROR_SUCCESS;
            }
            // _exit leaves without running destructors or exit handlers, so a child can't tear
            // down the fixture the parent is still using, nor go on to run the remaining tests.
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    // The parent writes to its own key while the children are running, so four processes compete
    // for one file.
    for (int i = 0; i < kValues; ++i) {
        const DWORD d = static_cast<DWORD>(i);
        ASSERT_EQ(
            RegSetValueExA(mine, ("p" + std::to_string(i)).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&d), 4),
            ERROR_SUCCESS);
    }
    // All writers must have finished before the results are read. A child that crashed fails here
    // as well as one that counted failures.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // These reads go through the parent, which has to pick up keys that only the children wrote.
    for (int c = 0; c < kChildren; ++c) {
        HKEY k;
        ASSERT_EQ(Open(("Writers\\Child" + std::to_string(c)).c_str(), KEY_READ, k), ERROR_SUCCESS);
        for (int i = 0; i < kValues; ++i) {
            DWORD d = 0;
            DWORD size = sizeof d;
            ASSERT_EQ(RegQueryValueExA(k, ("v" + std::to_string(i)).c_str(), nullptr, nullptr,
                                       reinterpret_cast<BYTE*>(&d), &size),
                      ERROR_SUCCESS);
            EXPECT_EQ(d, static_cast<DWORD>(c * 1000 + i));
        }
    }
    char name[32];
    DWORD chars = sizeof name;
    // Index 19 exists only if all 20 values written by the parent are still there.
    EXPECT_EQ(RegEnumValueA(mine, kValues - 1, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    // Only the file and its lock: no new file left behind.
    EXPECT_EQ(FolderEntries(dir), (std::vector<std::string>{"registry.reg", "registry.reg.lock"}));
}

TEST_F(RegistryTest, ThreadsShareOneRegistry)
{
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    // The threads make their calls directly and close their own handles, since `opened` has no
    // lock and can't be filled from several threads.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            HKEY k = nullptr;
            const std::string key = "Threads\\T" + std::to_string(t);
            // A fatal check inside the lambda only leaves that thread's function; the other
            // threads carry on.
            ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, key.c_str(), &k), ERROR_SUCCESS);
            for (int i = 0; i < 10; ++i)
                ASSERT_EQ(RegSetValueExA(k, ("v" + std::to_string(i)).c_str(), 0, REG_BINARY,
                                         reinterpret_cast<const BYTE*>(&i), sizeof i),
                          ERROR_SUCCESS);
            RegCloseKey(k);
        });
    for (auto& th : threads) th.join();
    ASSERT_EQ(NdxRegistryReload(), ERROR_SUCCESS);
    HKEY k;
    ASSERT_EQ(Open("Threads", KEY_READ, k), ERROR_SUCCESS);
    // All threads create their key below the same parent at about the same time, and none of the
    // four may be missing.
    EXPECT_EQ(SubkeyNames(k).size(), static_cast<size_t>(kThreads));
    ASSERT_EQ(Open("Threads\\T3", KEY_READ, k), ERROR_SUCCESS);
    char name[8];
    DWORD chars = sizeof name;
    // Index 9 is the tenth and last value that thread 3 wrote.
    EXPECT_EQ(RegEnumValueA(k, 9, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
}

TEST_F(RegistryTest, BrokenFileIsReportedOnceAndNeverReplaced)
{
    // Each text breaks one rule, among them a missing signature, an unknown root, a value before
    // any key, an unclosed string, an unknown escape, a bad hex byte, nine digits in a dword, a
    // continuation at the end of the file and an empty key component.
    struct Case {
        const char* text;
        LONG error;
    } cases[] = {
        {"not a registry\n", ERROR_BADDB},
        {"REGEDIT4\n[HKEY_NOWHERE\\x]\n", ERROR_BADDB},
        {"REGEDIT4\n\"a\"=\"value before any key\"\n", ERROR_BADDB},
        {"REGEDIT4\n[HKEY_CLASSES_ROOT\\x]\n\"a\"=\"unterminated\n", ERROR_BADDB},
        {"REGEDIT4\n[HKEY_CLASSES_ROOT\\x]\n\"a\"=\"bad \\n escape\"\n", ERROR_BADDB},
        {"REGEDIT4\n[HKEY_CLASSES_ROOT\\x]\n\"a\"=hex:01,zz\n", ERROR_BADDB},
        {"REGEDIT4\n[HKEY_CLASSES_ROOT\\x]\n\"a\"=dword:123456789\n", ERROR_BADDB},
        {"REGEDIT4\n[HKEY_CLASSES_ROOT\\x]\n\"a\"=hex:01,\\\n", ERROR_BADDB},
        {"REGEDIT4\n[HKEY_CLASSES_ROOT\\x\\\\y]\n", ERROR_BADDB},
        {"REGEDIT4\n[HKEY_CLASSES_ROOT\\x]\n\"a\"=\"v\" trailing\n", ERROR_BADDB},
        {"REGEDIT4\n[HKEY_CLASSES_ROOT\\x]\n\"a\"=-\n", ERROR_BADDB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        registry.Replace(c.text);
        // Emptied for every case, so that the count below covers this text alone.
        recorder.Clear();
        EXPECT_EQ(NdxRegistryReload(), c.error);
        HKEY k = nullptr;
        EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "x", 0, KEY_READ, &k), c.error);
        EXPECT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "y", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  c.error);
        // A predefined root works as a handle without being opened. The size of 2 is the letter
        // and its terminator.
        EXPECT_EQ(RegSetValueExA(HKEY_CLASSES_ROOT, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), c.error);
        // Neither the create nor the set may overwrite the file, so the user can still repair what
        // is in it.
        EXPECT_EQ(registry.Text(), c.text);
        const std::vector<std::string> messages = recorder.Texts();
        // Four calls failed on the same text, yet only one message may appear; it has to name the
        // file and the line to look at.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find(file), std::string::npos);
        EXPECT_NE(messages[0].find("line "), std::string::npos);
    }

    // Repaired, the registry works again.
    registry.Replace("REGEDIT4\n\n[HKEY_CLASSES_ROOT\\x]\n");
    HKEY k;
    // The earlier error must not stick: the test asks for no reload here, so opening the key has
    // to work from the repaired text.
    EXPECT_EQ(Open("x", KEY_READ, k), ERROR_SUCCESS);
}

TEST_F(RegistryTest, UnreadableFileIsReported)
{
    ASSERT_EQ(mkdir(file.c_str(), 0700), 0); // a folder where the file should be
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "x", 0, KEY_READ, &k), ERROR_REGISTRY_IO_FAILED);
    EXPECT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "y", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_REGISTRY_IO_FAILED);
    // Two calls failed but the problem is reported once.
    EXPECT_EQ(MessageCount(), 1u);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The failed create must not have removed the folder to make room for a file.
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(RegistryTest, HandlesFollowTheFileTheyArePointedAt)
{
    HKEY k = Create("Moved");
    const std::string other = dir + "/other.reg";
    ASSERT_EQ(NdxRegistrySetPath(other.c_str()), ERROR_SUCCESS);
    // The handle stays valid as a handle, but its key is looked up in the file now in use, where
    // no such key exists.
    EXPECT_EQ(Set(k, "v", REG_SZ, Bytes("x")), ERROR_KEY_DELETED); // not in the new file
    ASSERT_EQ(NdxRegistrySetPath(file.c_str()), ERROR_SUCCESS);
    // Back on the first file the same handle works again, so the error above did not invalidate it
    // for good.
    EXPECT_EQ(Set(k, "v", REG_SZ, Bytes("x")), ERROR_SUCCESS);
}

// NODRIX_REGISTRY comes first, then an absolute XDG_DATA_HOME, then the default folder below HOME.
// The test changes these variables for the whole process and therefore puts them back at the end.
TEST(RegistryPath, ComesFromTheEnvironment)
{
    // `set` keeps a variable that was missing apart from one that was empty, as the two must be
    // restored differently.
    struct Saved {
        const char* name;
        std::string value;
        bool set;
    } saved[] = {{"NODRIX_REGISTRY", "", false}, {"XDG_DATA_HOME", "", false}, {"HOME", "", false}};
    for (Saved& s : saved)
        if (const char* v = getenv(s.name)) {
            s.value = v;
            s.set = true;
        }
    // A null path drops the one in use and makes the registry choose again, so this has to run
    // after each change of the environment to see its effect.
    auto path = [] {
        NdxRegistrySetPath(nullptr);
        char buf[512];
        DWORD size = sizeof buf;
        EXPECT_EQ(NdxRegistryGetPath(buf, &size), ERROR_SUCCESS);
        return std::string(buf);
    };

    setenv("HOME", "/home/someone", 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("NODRIX_REGISTRY");
    EXPECT_EQ(path(), "/home/someone/.local/share/nodrix/registry.reg");
    // A relative XDG_DATA_HOME is skipped, and the folder below HOME is used as if the variable
    // were not set.
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(path(), "/home/someone/.local/share/nodrix/registry.reg");
    setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(path(), "/data/nodrix/registry.reg");
    setenv("NODRIX_REGISTRY", "/elsewhere/r.reg", 1);
    EXPECT_EQ(path(), "/elsewhere/r.reg");
    // A relative setting is fixed against the folder current at the time.
    setenv("NODRIX_REGISTRY", "r.reg", 1);
    char cwd[512];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(path(), std::string(cwd) + "/r.reg");

    char tiny[4];
    DWORD size = sizeof tiny;
    EXPECT_EQ(NdxRegistryGetPath(tiny, &size), ERROR_MORE_DATA);
    // "/r.reg" has 6 characters and the terminator makes 7, so the size reported includes the
    // terminator.
    EXPECT_EQ(size, std::string(cwd).size() + 7);

    for (const Saved& s : saved)
        if (s.set) setenv(s.name, s.value.c_str(), 1);
        else unsetenv(s.name);
    // Done after the variables are restored, so that later tests don't inherit a path chosen from
    // the values above.
    NdxRegistrySetPath(nullptr);
}

} // namespace
