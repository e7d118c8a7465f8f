// The registry's in-memory tree: keys with case-insensitive names that keep
// their case, ordered subkeys and values in the order they were first set.
#pragma once

#include "platform/win32/Registry.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ndx::reg {

enum RootIndex { kClassesRoot = 0, kCurrentUser = 1, kLocalMachine = 2, kRootCount = 3 };

// The root's name as section headers of the file spell it.
const char* RootName(int root);
// The root named by text (case-insensitive), or -1.
int RootFromName(std::string_view name);

// Case folding of the ANSI code page (Windows-1252) to upper case, the order
// the platform sorts key names in.
unsigned char FoldUpper(unsigned char c);
int CompareNames(std::string_view a, std::string_view b);
inline bool SameName(std::string_view a, std::string_view b)
{
    return CompareNames(a, b) == 0;
}

struct NameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return CompareNames(a, b) < 0; }
};

// Names must survive the line-oriented file: no control characters; key
// names additionally no backslash (the path separator) and at most 255 bytes.
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;
// Levels of keys below a root. The tree is formatted and destroyed
// recursively, so a file or a caller must not be able to nest keys without
// bound and exhaust the stack.
constexpr size_t kMaxKeyDepth = 512;
bool IsValidKeyName(std::string_view name);
bool IsValidValueName(std::string_view name);

struct Value {
    std::string name; // empty: the default value
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct Key {
    std::map<std::string, std::unique_ptr<Key>, NameLess> subkeys;
    std::vector<Value> values;

    Key* FindSubkey(std::string_view name) const;
    // The existing subkey, or a new one with this spelling; created tells which.
    Key* AddSubkey(std::string_view name, bool& created);
    Value* FindValue(std::string_view name);
    const Value* FindValue(std::string_view name) const;
    // Replaces the data of an existing value (keeping its name's case and its
    // place) or appends a new one.
    void SetValue(std::string_view name, DWORD type, std::vector<BYTE> data);
    bool DeleteValue(std::string_view name);
};

struct Tree {
    Key roots[kRootCount];
};

} // namespace ndx::reg
