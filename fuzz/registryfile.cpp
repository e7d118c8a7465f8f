// Fuzz target for the registry's REGEDIT4 text. Any bytes go to the parser;
// whatever it accepts must format to a text that parses back to the very
// same tree (names with their case, order, types, bytes) and formats to the
// same text again. For a share of the inputs the bytes also become the
// registry file of the process: an accepted file must read back through the
// registry calls exactly as parsed and save what a change makes of it, and a
// refused file must make the calls fail and stay as it was, byte for byte.
#include "platform/win32/RegistryFile.h"
#include "platform/win32/MessagePresenter.h"
#include "platform/win32/Registry.h"
#include "platform/win32/RegistryTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace ndx::reg;

namespace {

constexpr size_t kMaxKeysWalked = 24;
constexpr size_t kMaxValuesWalked = 8;
constexpr unsigned char kFill = 0xA5;

[[noreturn]] void Fail(const char* what, long code = 0)
{
    std::fprintf(stderr, "fuzz_registryfile: %s (%ld)\n", what, code);
    std::abort();
}

#define EXPECT(cond, what, code)                                                                                       \
    do {                                                                                                               \
        if (!(cond)) Fail(what, code);                                                                                 \
    } while (0)

int presented = 0;
int CountMessage(const char*, const char*, UINT)
{
    ++presented;
    return IDOK;
}

std::string registryFile; // the registry file of this process, in a folder of its own

void RemoveFiles()
{
    if (registryFile.empty()) return;
    ::unlink(registryFile.c_str());
    ::unlink((registryFile + ".lock").c_str());
    ::rmdir(registryFile.substr(0, registryFile.rfind('/')).c_str());
}

void WriteFile(std::string_view bytes)
{
    const int fd = ::open(registryFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) Fail("cannot write the registry file", errno);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) Fail("cannot write the registry file", errno);
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

std::string ReadFile()
{
    std::string text;
    const int fd = ::open(registryFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Fail("cannot read the registry file", errno);
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

// Iterative, so that a deep tree cannot exhaust the stack here.
bool SameTree(const Key& a, const Key& b)
{
    std::vector<std::pair<const Key*, const Key*>> todo{{&a, &b}};
    while (!todo.empty()) {
        auto [x, y] = todo.back();
        todo.pop_back();
        if (x->values.size() != y->values.size() || x->subkeys.size() != y->subkeys.size()) return false;
        for (size_t i = 0; i < x->values.size(); ++i) {
            const Value& v = x->values[i];
            const Value& w = y->values[i];
            if (v.name != w.name || v.type != w.type || v.data != w.data) return false;
        }
        for (auto i = x->subkeys.begin(), j = y->subkeys.begin(); i != x->subkeys.end(); ++i, ++j) {
            if (i->first != j->first) return false;
            todo.emplace_back(i->second.get(), j->second.get());
        }
    }
    return true;
}

bool SameTree(const Tree& a, const Tree& b)
{
    for (int r = 0; r < kRootCount; ++r)
        if (!SameTree(a.roots[r], b.roots[r])) return false;
    return true;
}

// What the parser hands on must be storable: valid names, unique within a key.
void CheckWellFormed(const Tree& tree)
{
    std::vector<const Key*> todo;
    for (const Key& root : tree.roots) todo.push_back(&root);
    while (!todo.empty()) {
        const Key* k = todo.back();
        todo.pop_back();
        for (size_t i = 0; i < k->values.size(); ++i) {
            EXPECT(IsValidValueName(k->values[i].name), "the parser kept an invalid value name", 0);
            for (size_t j = 0; j < i; ++j)
                EXPECT(!SameName(k->values[i].name, k->values[j].name), "one value name twice in a key", 0);
        }
        for (const auto& [name, child] : k->subkeys) {
            EXPECT(IsValidKeyName(name), "the parser kept an invalid key name", 0);
            todo.push_back(child.get());
        }
    }
}

// A heap buffer of exactly n bytes (at least one), so that an overrun is seen.
struct Bytes {
    explicit Bytes(size_t n) : size(n), data(new BYTE[n ? n : 1]) { std::memset(data.get(), kFill, n ? n : 1); }
    char* Chars() { return reinterpret_cast<char*>(data.get()); }
    size_t size;
    std::unique_ptr<BYTE[]> data;
};

bool SameBytes(const BYTE* p, const std::vector<BYTE>& v)
{
    return v.empty() || std::memcmp(p, v.data(), v.size()) == 0;
}

struct KeyHandle {
    HKEY h = nullptr;
    bool owned = false;
    ~KeyHandle()
    {
        if (owned) RegCloseKey(h);
    }
};

// Reads one key's values and subkeys through the registry calls and compares
// them with the parsed key; then walks on into the subkeys, within a budget.
void WalkKey(HKEY h, const Key& key, size_t& budget)
{
    for (size_t i = 0; i < key.values.size() && i < kMaxValuesWalked; ++i) {
        const Value& v = key.values[i];
        const DWORD nameChars = static_cast<DWORD>(v.name.size() + 1);
        Bytes name(nameChars);
        Bytes data(v.data.size());
        DWORD chars = nameChars;
        DWORD type = 0xFFFFFFFFu;
        DWORD size = static_cast<DWORD>(v.data.size());
        LONG r = RegEnumValueA(h, static_cast<DWORD>(i), name.Chars(), &chars, nullptr, &type, data.data.get(), &size);
        EXPECT(r == ERROR_SUCCESS, "RegEnumValueA with room enough", r);
        EXPECT(chars == v.name.size() && std::memcmp(name.Chars(), v.name.c_str(), nameChars) == 0,
               "RegEnumValueA gave another name", r);
        EXPECT(type == v.type && size == v.data.size() && SameBytes(data.data.get(), v.data),
               "RegEnumValueA gave other data", r);

        // By name: case-insensitive, so the name as stored must find it.
        Bytes again(v.data.size());
        size = static_cast<DWORD>(v.data.size());
        type = 0xFFFFFFFFu;
        r = RegQueryValueExA(h, v.name.c_str(), nullptr, &type, again.data.get(), &size);
        EXPECT(r == ERROR_SUCCESS && type == v.type && size == v.data.size() && SameBytes(again.data.get(), v.data),
               "RegQueryValueExA gave other data", r);
        if (!v.data.empty()) {
            Bytes shorter(v.data.size() - 1);
            size = static_cast<DWORD>(v.data.size() - 1);
            r = RegQueryValueExA(h, v.name.c_str(), nullptr, nullptr, shorter.data.get(), &size);
            EXPECT(r == ERROR_MORE_DATA && size == v.data.size(), "RegQueryValueExA into too small a buffer", r);
        }
    }
    DWORD i = 0;
    for (const auto& [name, child] : key.subkeys) {
        if (budget == 0) return;
        --budget;
        const DWORD nameChars = static_cast<DWORD>(name.size() + 1);
        Bytes buf(nameChars);
        DWORD chars = nameChars - 1;
        LONG r = RegEnumKeyExA(h, i, buf.Chars(), &chars, nullptr, nullptr, nullptr, nullptr);
        EXPECT(r == ERROR_MORE_DATA, "RegEnumKeyExA without room for the terminator", r);
        chars = nameChars;
        r = RegEnumKeyExA(h, i, buf.Chars(), &chars, nullptr, nullptr, nullptr, nullptr);
        EXPECT(r == ERROR_SUCCESS && chars == name.size() && std::memcmp(buf.Chars(), name.c_str(), nameChars) == 0,
               "RegEnumKeyExA gave another name", r);
        KeyHandle sub;
        r = RegOpenKeyExA(h, name.c_str(), 0, KEY_READ, &sub.h);
        EXPECT(r == ERROR_SUCCESS, "RegOpenKeyExA on a key that is there", r);
        sub.owned = true;
        WalkKey(sub.h, *child, budget);
        ++i;
    }
    char spare[8];
    DWORD chars = sizeof spare;
    const LONG r = RegEnumKeyExA(h, i, spare, &chars, nullptr, nullptr, nullptr, nullptr);
    EXPECT(r == ERROR_NO_MORE_ITEMS || i < key.subkeys.size(), "RegEnumKeyExA past the last subkey", r);
}

const HKEY kRoots[kRootCount] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};

void ThroughTheRegistry(std::string_view text, const Tree* parsed, uint32_t pick)
{
    WriteFile(text);
    presented = 0;
    const LONG loaded = NdxRegistryReload();
    if (!parsed) {
        // Refused: every call fails the same way, the user hears of it once,
        // and nothing replaces the file.
        EXPECT(loaded == ERROR_BADDB, "a file the parser refuses loaded", loaded);
        const BYTE one = 1;
        const LONG r = RegSetValueExA(HKEY_CURRENT_USER, "probe", 0, REG_BINARY, &one, 1);
        EXPECT(r == ERROR_BADDB, "a change to a refused file", r);
        EXPECT(presented == 1, "a refused file must be reported once", presented);
        EXPECT(ReadFile() == text, "a refused file was changed", 0);
        return;
    }
    EXPECT(loaded == ERROR_SUCCESS, "a file the parser accepts did not load", loaded);
    EXPECT(presented == 0, "an accepted file was reported", presented);
    size_t budget = kMaxKeysWalked;
    for (int r = 0; r < kRootCount; ++r) WalkKey(kRoots[r], parsed->roots[r], budget);

    // One change, saved: the file must then be the formatted tree with it.
    const int root = static_cast<int>(pick % kRootCount);
    Tree expected;
    ParseError err;
    if (!ParseRegistryText(FormatRegistryText(*parsed), expected, err)) Fail("a formatted tree does not parse");
    Key* target = &expected.roots[root];
    const char* sub = nullptr;
    if (!target->subkeys.empty() && (pick & 4)) {
        sub = target->subkeys.begin()->first.c_str();
        target = target->subkeys.begin()->second.get();
    }
    const BYTE bytes[] = {static_cast<BYTE>(pick >> 8), static_cast<BYTE>(pick >> 16), 0};
    const DWORD type = (pick & 8) ? REG_SZ : REG_BINARY;
    const char* valueName = (pick & 16) ? "" : "Probe";
    KeyHandle h;
    LONG r = RegOpenKeyExA(kRoots[root], sub, 0, KEY_ALL_ACCESS, &h.h);
    EXPECT(r == ERROR_SUCCESS, "RegOpenKeyExA for a change", r);
    h.owned = true;
    r = RegSetValueExA(h.h, valueName, 0, type, bytes, sizeof bytes);
    EXPECT(r == ERROR_SUCCESS, "RegSetValueExA on an accepted file", r);
    const std::vector<BYTE> data(bytes, bytes + sizeof bytes);
    const Value* before = target->FindValue(valueName);
    if (before && before->type == type && before->data == data) {
        // Nothing changed, so nothing may have been written.
        EXPECT(ReadFile() == text, "a change that changes nothing rewrote the file", 0);
        return;
    }
    target->SetValue(valueName, type, data);
    EXPECT(ReadFile() == FormatRegistryText(expected), "the saved file is not the tree with the change", 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    NdxSetMessagePresenter(&CountMessage);
    const char* base =
        ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    std::string dir = std::string(base) + "/nodrix-fuzz-registry-XXXXXX";
    if (!::mkdtemp(dir.data())) Fail("cannot make a folder for the registry file", errno);
    registryFile = dir + "/registry.reg";
    std::atexit(&RemoveFiles);
    if (NdxRegistrySetPath(registryFile.c_str()) != ERROR_SUCCESS) Fail("cannot point the registry at its file");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Tree first;
    ParseError err;
    const bool accepted = ParseRegistryText(text, first, err);
    if (!accepted) {
        EXPECT(err.line >= 1 && !err.what.empty(), "a refusal without its line or reason", err.line);
    } else {
        CheckWellFormed(first);
        const std::string saved = FormatRegistryText(first);
        Tree second;
        ParseError again;
        if (!ParseRegistryText(saved, second, again)) {
            std::fprintf(stderr, "line %d: %s\n", again.line, again.what.c_str());
            Fail("a formatted tree does not parse");
        }
        EXPECT(SameTree(first, second), "a formatted tree parses to another tree", 0);
        EXPECT(FormatRegistryText(second) == saved, "save, load, save is not byte-identical", 0);
    }

    // The file-backed path is slower: a quarter of the inputs, chosen by content.
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    if ((hash & 3) == 0) ThroughTheRegistry(text, accepted ? &first : nullptr, hash >> 2);
    return 0;
}
