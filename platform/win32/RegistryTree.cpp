// Names, ordering and value storage of the registry tree.
#include "platform/win32/RegistryTree.h"

#include <algorithm>

namespace ndx::reg {

namespace {
// Folds, compares and checks registry names, and stores subkeys and values by them. CompareNames
// is the one rule of equality: the subkey map uses it through NameLess, the value searches through
// SameName. AddSubkey and SetValue do not check names, so callers must validate first. The array
// is indexed by RootIndex and has to keep that order.
const char* const kRootNames[kRootCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};
}

const char* RootName(int root)
{
    return root >= 0 && root < kRootCount ? kRootNames[root] : "";
}

int RootFromName(std::string_view name)
{
    for (int r = 0; r < kRootCount; ++r)
        if (SameName(name, kRootNames[r])) return r;
    return -1;
}

unsigned char FoldUpper(unsigned char c)
{
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 0x20);
    // Windows-1252 letters above ASCII.
    if (c >= 0xE0 && c != 0xF7 && c != 0xFF) return static_cast<unsigned char>(c - 0x20);
    // These capitals are not 0x20 below: 0x9A goes to 0x8A. 0xFF is kept out of the range above
    // because subtracting would give 0xDF, a different letter; 0xF7, the division sign, stays as
    // it is.
    switch (c) {
    case 0x9A: return 0x8A; // s caron
    case 0x9C: return 0x8C; // oe
    case 0x9E: return 0x8E; // z caron
    case 0xFF: return 0x9F; // y diaeresis
    default: return c;
    }
}

int CompareNames(std::string_view a, std::string_view b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = FoldUpper(static_cast<unsigned char>(a[i]));
        const unsigned char y = FoldUpper(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    // With a common prefix the shorter name sorts first: "run" against "RUNONCE" matches for 3
    // bytes, then 3 < 7 gives -1.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

namespace {
bool HasControlCharacter(std::string_view s)
{
    // Without the cast, a signed char such as 0xE9 would be negative and count as a control
    // character.
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}
} // namespace

bool IsValidKeyName(std::string_view name)
{
    return !name.empty() && name.size() <= kMaxKeyName && name.find('\\') == std::string_view::npos &&
           !HasControlCharacter(name);
}

bool IsValidValueName(std::string_view name)
{
    return name.size() <= kMaxValueName && !HasControlCharacter(name);
}

Key* Key::FindSubkey(std::string_view name) const
{
    auto it = subkeys.find(name);
    return it == subkeys.end() ? nullptr : it->second.get();
}

Key* Key::AddSubkey(std::string_view name, bool& created)
{
    auto it = subkeys.find(name);
    created = it == subkeys.end();
    // An existing key keeps its spelling: adding "SOFTWARE" where "Software" exists returns the
    // old key.
    if (created) it = subkeys.emplace(std::string(name), std::make_unique<Key>()).first;
    return it->second.get();
}

Value* Key::FindValue(std::string_view name)
{
    // The pointer returned goes into the vector, so appending or deleting a value can invalidate
    // it.
    for (Value& v : values)
        if (SameName(v.name, name)) return &v;
    return nullptr;
}

const Value* Key::FindValue(std::string_view name) const
{
    return const_cast<Key*>(this)->FindValue(name);
}

void Key::SetValue(std::string_view name, DWORD type, std::vector<BYTE> data)
{
    if (Value* v = FindValue(name)) {
        v->type = type;
        v->data = std::move(data);
        return;
    }
    values.push_back(Value{std::string(name), type, std::move(data)});
}

bool Key::DeleteValue(std::string_view name)
{
    auto it = std::find_if(values.begin(), values.end(), [&](const Value& v) { return SameName(v.name, name); });
    if (it == values.end()) return false;
    values.erase(it);
    return true;
}

} // namespace ndx::reg
