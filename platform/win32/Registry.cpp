// The Win32 registry calls of the stand-in: their argument rules, access
// rights and key semantics, over the per-process store (RegistryStore.h).
// On Windows the system's own calls take the place of this file.
#include "platform/win32/Registry.h"

#include "platform/win32/RegistryStore.h"
#include "platform/win32/RegistryTree.h"

#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

using namespace ndx::reg;

namespace {

constexpr REGSAM GENERIC_READ = 0x80000000u;
constexpr REGSAM GENERIC_WRITE = 0x40000000u;
constexpr REGSAM GENERIC_ALL = 0x10000000u;

// Turns a requested mask into the specific rights that later calls test. Generic rights and
// MAXIMUM_ALLOWED are expanded here and other unknown bits are dropped, so GENERIC_READ |
// GENERIC_WRITE becomes KEY_READ | KEY_WRITE. A request of 0 is not an error: the handle opens
// with no rights, and KeyFor then refuses it.
REGSAM GrantedAccess(REGSAM desired)
{
    REGSAM granted = desired & (KEY_ALL_ACCESS | KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    if (desired & (MAXIMUM_ALLOWED | GENERIC_ALL)) granted |= KEY_ALL_ACCESS;
    if (desired & GENERIC_READ) granted |= KEY_READ;
    if (desired & GENERIC_WRITE) granted |= KEY_WRITE;
    return granted;
}

// Splits a subkey path into names; one trailing backslash is allowed.
LONG SplitPath(LPCSTR subKey, std::vector<std::string>& out)
{
    out.clear();
    if (subKey == nullptr || *subKey == '\0') return ERROR_SUCCESS;
    std::string_view s(subKey);
    // back() needs a non-empty string, which the early return above ensures. One backslash goes,
    // so "A\B\" yields A and B, while a doubled one at the end leaves an empty last name for
    // IsValidKeyName to judge.
    if (s.back() == '\\') s.remove_suffix(1);
    for (;;) {
        const size_t cut = s.find('\\');
        const std::string_view name = s.substr(0, cut);
        if (!IsValidKeyName(name)) return ERROR_INVALID_PARAMETER;
        out.emplace_back(name);
        if (cut == std::string_view::npos) return ERROR_SUCCESS;
        s.remove_prefix(cut + 1);
    }
}

CRegistryStore& Store()
{
    return CRegistryStore::Instance();
}

LONG CopyName(const std::string& name, LPSTR out, LPDWORD chars)
{
    // On entry *chars is the buffer's capacity including the terminator, on success the length
    // without it. A five-character name needs a capacity of at least 6 and reports 5. On
    // ERROR_MORE_DATA both the buffer and the count are left as they were.
    if (*chars <= name.size()) return ERROR_MORE_DATA;
    std::memcpy(out, name.c_str(), name.size() + 1);
    *chars = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

LONG OpenOrCreate(HKEY key, LPCSTR subKey, REGSAM desired, bool create, PHKEY result, LPDWORD disposition)
{
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::vector<std::string> names;
    LONG r = SplitPath(subKey, names);
    if (r != ERROR_SUCCESS) return r;
    CRegistryStore& store = Store();
    Handle opened;
    bool createdAny = false;
    // One walk serves both opening and creating. Key pointers stay inside this callback; what
    // leaves it is `opened`, which names the key by root and path. Later calls resolve that path
    // again, which is how they notice that a key has been deleted.
    auto walk = [&](Tree& tree, bool& changed) -> LONG {
        Handle parent;
        LONG lr = store.LookupHandle(key, parent);
        if (lr != ERROR_SUCCESS) return lr;
        Key* at = Resolve(tree, parent);
        if (at == nullptr) return ERROR_KEY_DELETED;
        // Tested before the loop, so a path that would go too deep creates none of its keys.
        if (create && parent.path.size() + names.size() > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
        opened = Handle{parent.root, parent.path, GrantedAccess(desired)};
        for (const std::string& name : names) {
            Key* next = at->FindSubkey(name);
            if (next == nullptr) {
                if (!create) return ERROR_FILE_NOT_FOUND;
                // The right is needed on the starting handle, and just for the first missing name.
                // With A present, creating A\B\C checks it at B; C then goes under a key this call
                // made. The test precedes AddSubkey, so a refusal leaves the tree unchanged.
                if (!createdAny && (parent.access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
                bool created = false;
                next = at->AddSubkey(name, created);
                createdAny = true;
                changed = true;
            }
            opened.path.push_back(name);
            at = next;
        }
        return ERROR_SUCCESS;
    };
    if (create) {
        r = store.Modify(walk);
    } else {
        r = store.Read([&](Tree& tree) {
            // Read has no change flag to pass on. With create false the walk returns at a missing
            // name before it could set one.
            bool unused = false;
            return walk(tree, unused);
        });
    }
    // A handle is added after the store call has succeeded, so a failure leaves no handle to close
    // and *result stays null.
    if (r != ERROR_SUCCESS) return r;
    *result = store.AddHandle(std::move(opened));
    // Reports a new key if any level of the path was created. Since a missing level has nothing
    // beneath it, that is the same as asking whether the last key is new.
    if (disposition) *disposition = createdAny ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

// Resolves key for a call that needs the given right on it.
LONG KeyFor(Tree& tree, HKEY key, REGSAM right, Key*& out)
{
    Handle h;
    LONG r = Store().LookupHandle(key, h);
    if (r != ERROR_SUCCESS) return r;
    // All the bits of `right` must be present. Access is tested before existence, so a handle that
    // lacks the right gets ERROR_ACCESS_DENIED even when its key is gone.
    if ((h.access & right) != right) return ERROR_ACCESS_DENIED;
    out = Resolve(tree, h);
    return out ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Null and "" both become an empty view, so they select the same value. The view borrows the
// caller's text and must not outlive the call.
std::string_view ValueName(LPCSTR name)
{
    return name ? std::string_view(name) : std::string_view();
}

} // namespace

NDX_EXPORT LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD options, REGSAM desired,
                                LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition)
{
    // Volatile and link keys have no meaning for a file-backed tree.
    if (options != REG_OPTION_NON_VOLATILE) {
        // This return comes before OpenOrCreate, which otherwise clears the result, so it is
        // cleared here to keep failed calls alike.
        if (result) *result = nullptr;
        return ERROR_INVALID_PARAMETER;
    }
    return OpenOrCreate(key, subKey, desired, true, result, disposition);
}

NDX_EXPORT LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result)
{
    // MAXIMUM_ALLOWED becomes KEY_ALL_ACCESS in GrantedAccess, so these short forms give a handle
    // with full rights.
    return OpenOrCreate(key, subKey, MAXIMUM_ALLOWED, true, result, nullptr);
}

NDX_EXPORT LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM desired, PHKEY result)
{
    return OpenOrCreate(key, subKey, desired, false, result, nullptr);
}

NDX_EXPORT LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result)
{
    return OpenOrCreate(key, subKey, MAXIMUM_ALLOWED, false, result, nullptr);
}

NDX_EXPORT LONG RegCloseKey(HKEY key)
{
    return Store().CloseHandle(key);
}

NDX_EXPORT LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD size)
{
    const std::string_view name = ValueName(valueName);
    if (!IsValidValueName(name) || (data == nullptr && size != 0)) return ERROR_INVALID_PARAMETER;
    std::vector<BYTE> bytes;
    try {
        // The caller's bytes are copied before the tree is entered, so running out of memory here
        // changes nothing. Null data with size 0 gives an empty value. The bytes are kept exactly
        // as given, with no terminator added to text.
        bytes.assign(data, data + size);
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
    return Store().Modify([&](Tree& tree, bool& changed) {
        Key* k = nullptr;
        LONG r = KeyFor(tree, key, KEY_SET_VALUE, k);
        if (r != ERROR_SUCCESS) return r;
        if (const Value* v = k->FindValue(name); v != nullptr && v->type == type && v->data == bytes)
            return ERROR_SUCCESS; // already so: no need to rewrite the file
        k->SetValue(name, type, std::move(bytes));
        changed = true;
        return ERROR_SUCCESS;
    });
}

NDX_EXPORT LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size)
{
    if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
    const std::string_view name = ValueName(valueName);
    return Store().Read([&](Tree& tree) {
        Key* k = nullptr;
        LONG r = KeyFor(tree, key, KEY_QUERY_VALUE, k);
        if (r != ERROR_SUCCESS) return r;
        const Value* v = k->FindValue(name);
        if (v == nullptr) return ERROR_FILE_NOT_FOUND;
        if (type) *type = v->type;
        // Without a size pointer the call just tells whether the value exists and, if asked, its
        // type.
        if (size == nullptr) return ERROR_SUCCESS;
        const DWORD needed = static_cast<DWORD>(v->data.size());
        r = ERROR_SUCCESS;
        if (data != nullptr) {
            // For a 10-byte value and *size of 4, nothing is copied, *size becomes 10 and the
            // result is ERROR_MORE_DATA. With null data the same 10 is reported with
            // ERROR_SUCCESS, so callers can ask for the length first.
            if (*size < needed) r = ERROR_MORE_DATA;
            else if (needed != 0) std::memcpy(data, v->data.data(), needed);
        }
        *size = needed;
        return r;
    });
}

NDX_EXPORT LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD, LPSTR keyClass,
                              LPDWORD classChars, PFILETIME lastWrite)
{
    if (name == nullptr || nameChars == nullptr) return ERROR_INVALID_PARAMETER;
    return Store().Read([&](Tree& tree) {
        Key* k = nullptr;
        LONG r = KeyFor(tree, key, KEY_ENUMERATE_SUB_KEYS, k);
        if (r != ERROR_SUCCESS) return r;
        // The index is a position among the subkeys present now, not a lasting name. Deleting a
        // subkey moves later ones down, so a caller that deletes while counting upwards skips
        // entries.
        if (index >= k->subkeys.size()) return ERROR_NO_MORE_ITEMS;
        auto it = k->subkeys.begin();
        std::advance(it, index);
        r = CopyName(it->first, name, nameChars);
        if (r != ERROR_SUCCESS) return r;
        // Keys here report an empty class and a zero write time. The terminator is stored just
        // when the class buffer has room for it.
        if (keyClass != nullptr && classChars != nullptr && *classChars > 0) keyClass[0] = '\0';
        if (classChars != nullptr) *classChars = 0;
        if (lastWrite != nullptr) *lastWrite = FILETIME{0, 0};
        return ERROR_SUCCESS;
    });
}

NDX_EXPORT LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameChars)
{
    // The by-value parameter serves as the in/out count, so the caller never sees the name's
    // length.
    return RegEnumKeyExA(key, index, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
}

NDX_EXPORT LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD, LPDWORD type, LPBYTE data,
                              LPDWORD size)
{
    if (name == nullptr || nameChars == nullptr || (data != nullptr && size == nullptr)) return ERROR_INVALID_PARAMETER;
    return Store().Read([&](Tree& tree) {
        Key* k = nullptr;
        LONG r = KeyFor(tree, key, KEY_QUERY_VALUE, k);
        if (r != ERROR_SUCCESS) return r;
        if (index >= k->values.size()) return ERROR_NO_MORE_ITEMS;
        const Value& v = k->values[index];
        r = CopyName(v.name, name, nameChars);
        if (r != ERROR_SUCCESS) return r;
        if (type) *type = v.type;
        if (size == nullptr) return ERROR_SUCCESS;
        const DWORD needed = static_cast<DWORD>(v.data.size());
        if (data != nullptr) {
            // The name, its length and the type have already been written by now. Before retrying
            // with a larger data buffer, the caller must set *nameChars back to the capacity, as
            // it now holds the length.
            if (*size < needed) {
                *size = needed;
                return ERROR_MORE_DATA;
            }
            if (needed != 0) std::memcpy(data, v.data.data(), needed);
        }
        *size = needed;
        return ERROR_SUCCESS;
    });
}

NDX_EXPORT LONG RegDeleteKeyA(HKEY key, LPCSTR subKey)
{
    // Null is refused, whereas "" is accepted and means the handle's own key.
    if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
    std::vector<std::string> names;
    LONG r = SplitPath(subKey, names);
    if (r != ERROR_SUCCESS) return r;
    return Store().Modify([&](Tree& tree, bool& changed) {
        Handle h;
        LONG lr = Store().LookupHandle(key, h);
        if (lr != ERROR_SUCCESS) return lr;
        // An empty subkey deletes the handle's own key.
        Handle target = h;
        target.path.insert(target.path.end(), names.begin(), names.end());
        if (target.path.empty()) return ERROR_ACCESS_DENIED; // a root
        // Checked apart from the target's parent, so a deleted starting key gives
        // ERROR_KEY_DELETED and a missing subkey gives ERROR_FILE_NOT_FOUND.
        if (Resolve(tree, h) == nullptr) return ERROR_KEY_DELETED;
        const std::string last = target.path.back();
        target.path.pop_back();
        // The last name was taken off because erasing needs the parent's map. For a handle on A
        // and subkey B\C, this resolves A\B and then looks for C in it.
        Key* parent = Resolve(tree, target);
        if (parent == nullptr) return ERROR_FILE_NOT_FOUND;
        auto it = parent->subkeys.find(last);
        if (it == parent->subkeys.end()) return ERROR_FILE_NOT_FOUND;
        // A key with subkeys is refused, so a caller removes a branch from its leaves upwards.
        // Values do not prevent deletion and go with the key.
        if (!it->second->subkeys.empty()) return ERROR_ACCESS_DENIED;
        parent->subkeys.erase(it);
        changed = true;
        return ERROR_SUCCESS;
    });
}

NDX_EXPORT LONG RegDeleteValueA(HKEY key, LPCSTR valueName)
{
    const std::string_view name = ValueName(valueName);
    return Store().Modify([&](Tree& tree, bool& changed) {
        Key* k = nullptr;
        LONG r = KeyFor(tree, key, KEY_SET_VALUE, k);
        if (r != ERROR_SUCCESS) return r;
        // A missing value returns before `changed` is set, so the store is not told of a change.
        if (!k->DeleteValue(name)) return ERROR_FILE_NOT_FOUND;
        changed = true;
        return ERROR_SUCCESS;
    });
}

NDX_EXPORT LONG NdxRegistrySetPath(const char* path)
{
    return Store().SetPath(path);
}

NDX_EXPORT LONG NdxRegistryGetPath(char* buffer, DWORD* size)
{
    return Store().GetPath(buffer, size);
}

NDX_EXPORT LONG NdxRegistryReload(void)
{
    return Store().Reload();
}
