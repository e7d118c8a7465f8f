// Writing, finding and removing filter mapper entries in the registry.
#include "platform/runtime/FilterMapperStore.h"

#include "platform/win32/CodePage.h"

#include <cstdio>
#include <cstdlib>

namespace ndx::filtermapper {

namespace {

// Stores filters, their pins, media types and mediums as keys under HKEY_CLASSES_ROOT, one entry
// per category and instance name. EntryPath builds the path, CreateEntry or OpenEntry yields the
// open entry key, and WritePin hands back a pin key for WriteMediaType, AddMediaType and
// WriteMedium to write below. Numbered subkeys are named by IndexKeyName and read back through
// ParseIndex, so the two must agree on the format. Nothing here takes Lock() itself: picking the
// next index and then writing it relies on the caller holding it.
constexpr const char* kInstance = "Instance";
constexpr const char* kPins = "Pins";
constexpr const char* kTypes = "Types";
constexpr const char* kMediums = "Mediums";

// Key names are at most 255 characters in the registry.
constexpr DWORD kKeyNameChars = 256;

// Parses a key name that IndexName wrote; false for anything else.
bool ParseIndex(const char* name, DWORD& index)
{
    // strtoul would also take leading blanks or a sign, so the first character must be a digit.
    // Leading zeros are fine: "0012" gives 12.
    if (name[0] < '0' || name[0] > '9') return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(name, &end, 10);
    // 0xFFFFFFFF is refused so that NextIndex can add one without wrapping to 0. The same test
    // refuses ULONG_MAX, which strtoul returns on overflow.
    if (*end != '\0' || v > 0xFFFFFFFEul) return false;
    index = static_cast<DWORD>(v);
    return true;
}

HRESULT SetString(HKEY key, const char* name, const std::string& text)
{
    return FromRegistry(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                       static_cast<DWORD>(text.size() + 1)));
}

HRESULT SetDword(HKEY key, const char* name, DWORD value)
{
    return FromRegistry(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value));
}

HRESULT SetFlag(HKEY key, const char* name, bool value)
{
    return SetDword(key, name, value ? 1 : 0);
}

// A REG_SZ value as text; false when it is missing or not a string.
bool QueryString(HKEY key, const char* name, std::string& text)
{
    DWORD type = 0;
    DWORD size = 0;
    // The first call only asks for type and size; the second reads into a buffer of that size. If
    // the value grows in between, the second call fails and the value counts as missing.
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return false;
    std::string buf(size, '\0');
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) != ERROR_SUCCESS)
        return false;
    // The stored size may or may not count a terminator, so trailing NULs are stripped to let the
    // text compare equal to an ordinary std::string.
    buf.resize(size);
    while (!buf.empty() && buf.back() == '\0') buf.pop_back();
    text = std::move(buf);
    return true;
}

LONG EnumKey(HKEY key, DWORD index, char (&name)[kKeyNameChars])
{
    // An in/out argument: capacity with the terminator going in, length without it coming out, so
    // it is set afresh for each call.
    DWORD chars = kKeyNameChars;
    return RegEnumKeyExA(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
}

HRESULT CreateKey(HKEY parent, const std::string& sub, CRegKey& key)
{
    // Opens the key if it exists, otherwise creates it along with missing levels in between, so
    // callers can pass "Pins\0000" in one go.
    return FromRegistry(RegCreateKeyExA(parent, sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                        nullptr, key.Put(), nullptr));
}

// Removes sub and everything below it; the first error ends the removal.
HRESULT RemoveTree(HKEY parent, const std::string& sub)
{
    {
        // The scope closes this handle before the deletion below, since a deleted key lingers
        // until its last open handle is closed.
        CRegKey key;
        LONG r = RegOpenKeyExA(parent, sub.c_str(), 0, KEY_ALL_ACCESS, key.Put());
        if (r != ERROR_SUCCESS) return FromRegistry(r);
        char name[kKeyNameChars];
        // Index 0 each time: removing a subkey moves the rest down, so counting up would skip
        // some. RegDeleteKeyA refuses a key that still has subkeys, hence the children go first.
        while ((r = EnumKey(key.Get(), 0, name)) == ERROR_SUCCESS) {
            const HRESULT hr = RemoveTree(key.Get(), name);
            if (FAILED(hr)) return hr;
        }
        if (r != ERROR_NO_MORE_ITEMS) return FromRegistry(r);
    }
    return FromRegistry(RegDeleteKeyA(parent, sub.c_str()));
}

// Deletes path when it holds neither values nor subkeys. Any doubt (an error
// while looking) keeps the key.
void RemoveIfEmpty(const std::string& path)
{
    bool empty = false;
    {
        CRegKey key;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return;
        char name[kKeyNameChars];
        DWORD chars = kKeyNameChars;
        // Only ERROR_NO_MORE_ITEMS for both subkeys and values proves emptiness. A value name too
        // long for the buffer gives ERROR_MORE_DATA, which keeps the key.
        empty = EnumKey(key.Get(), 0, name) == ERROR_NO_MORE_ITEMS &&
                RegEnumValueA(key.Get(), 0, name, &chars, nullptr, nullptr, nullptr, nullptr) == ERROR_NO_MORE_ITEMS;
    }
    if (empty) RegDeleteKeyA(HKEY_CLASSES_ROOT, path.c_str());
}

// The highest index among the subkeys of sub that IndexName wrote.
HRESULT NextIndex(HKEY parent, const char* sub, DWORD& next)
{
    next = 0;
    CRegKey key;
    LONG r = RegOpenKeyExA(parent, sub, 0, KEY_READ, key.Put());
    if (r == ERROR_FILE_NOT_FOUND) return S_OK;
    if (r != ERROR_SUCCESS) return FromRegistry(r);
    char name[kKeyNameChars];
    for (DWORD i = 0; (r = EnumKey(key.Get(), i, name)) == ERROR_SUCCESS; ++i) {
        DWORD index = 0;
        // Yields one past the highest number, not the first gap: with "0000" and "0002" next
        // becomes 3. Names that are not plain numbers are passed over.
        if (ParseIndex(name, index) && index >= next) next = index + 1;
    }
    return r == ERROR_NO_MORE_ITEMS ? S_OK : FromRegistry(r);
}

// Whether one of the pin's media type keys holds this pair.
HRESULT HasMediaType(HKEY pin, const std::string& major, const std::string& sub, bool& present)
{
    present = false;
    CRegKey types;
    LONG r = RegOpenKeyExA(pin, kTypes, 0, KEY_READ, types.Put());
    if (r == ERROR_FILE_NOT_FOUND) return S_OK;
    if (r != ERROR_SUCCESS) return FromRegistry(r);
    char name[kKeyNameChars];
    for (DWORD i = 0; (r = EnumKey(types.Get(), i, name)) == ERROR_SUCCESS; ++i) {
        CRegKey type;
        // A key that cannot be opened is passed over rather than failing the whole search.
        if (RegOpenKeyExA(types.Get(), name, 0, KEY_READ, type.Put()) != ERROR_SUCCESS) continue;
        std::string m, s;
        if (QueryString(type.Get(), "MajorType", m) && QueryString(type.Get(), "SubType", s) && m == major &&
            s == sub) {
            present = true;
            return S_OK;
        }
    }
    return r == ERROR_NO_MORE_ITEMS ? S_OK : FromRegistry(r);
}

} // namespace

std::string IndexKeyName(DWORD index)
{
    char buf[16];
    // Four digits is a minimum width: 7 gives "0007" and 12345 gives "12345". The largest DWORD
    // has ten digits, which fits the buffer.
    std::snprintf(buf, sizeof buf, "%04u", static_cast<unsigned>(index));
    return buf;
}

std::mutex& Lock()
{
    // Built on first use, which the language makes thread-safe. The mutex is not recursive, so a
    // holder must not lock it again.
    static std::mutex lock;
    return lock;
}

std::string GuidText(REFGUID guid)
{
    // Room for 38 characters of braces, hyphens and hex digits plus the terminator. All are ASCII,
    // so the narrowing cast below loses nothing.
    WCHAR wide[39];
    StringFromGUID2(guid, wide, 39);
    std::string text;
    for (int i = 0; wide[i] != 0; ++i) text += static_cast<char>(wide[i]);
    return text;
}

HRESULT EntryPath(const CLSID* category, LPCOLESTR instance, REFCLSID filter, std::string& path)
{
    std::string name = instance != nullptr ? WideToAnsi(instance) : GuidText(filter);
    if (name.empty()) return E_INVALIDARG;
    // A backslash would split the name into nested keys; control characters are refused too. With
    // unsigned char, bytes above 0x7F do not turn negative and fall under 0x20.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '\\') return E_INVALIDARG;
    const CLSID& cat = category != nullptr ? *category : CLSID_LegacyAmFilterCategory;
    path = "CLSID\\" + GuidText(cat) + '\\' + kInstance + '\\' + name;
    return S_OK;
}

HRESULT CreateEntry(const std::string& path, REFCLSID filter, const std::string& name, DWORD merit, CRegKey& entry)
{
    const size_t cut = path.rfind('\\');
    HRESULT hr = S_OK;
    {
        CRegKey parent;
        hr = CreateKey(HKEY_CLASSES_ROOT, path.substr(0, cut), parent);
        if (FAILED(hr)) return hr;
        // A stale entry (older pins) must not survive into the new one.
        hr = RemoveTree(parent.Get(), path.substr(cut + 1));
        // Nothing to remove is the normal case for a new entry; any other error stops here, before
        // new values mix with old remains.
        if (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return hr;
        hr = CreateKey(parent.Get(), path.substr(cut + 1), entry);
        if (FAILED(hr)) return hr;
    }
    hr = SetString(entry.Get(), "FriendlyName", name);
    if (SUCCEEDED(hr)) hr = SetString(entry.Get(), "CLSID", GuidText(filter));
    if (SUCCEEDED(hr)) hr = SetDword(entry.Get(), "Merit", merit);
    return hr;
}

HRESULT OpenEntry(const std::string& path, CRegKey& entry)
{
    return FromRegistry(RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_ALL_ACCESS, entry.Put()));
}

HRESULT RemoveEntry(const std::string& path)
{
    const size_t cut = path.rfind('\\');
    const std::string instances = path.substr(0, cut);
    HRESULT hr = S_OK;
    {
        // The scope closes the parent before the emptiness checks: with it open, a deleted
        // Instance key would linger and the category key would still have a subkey.
        CRegKey parent;
        hr = FromRegistry(RegOpenKeyExA(HKEY_CLASSES_ROOT, instances.c_str(), 0, KEY_ALL_ACCESS, parent.Put()));
        if (SUCCEEDED(hr)) hr = RemoveTree(parent.Get(), path.substr(cut + 1));
    }
    if (FAILED(hr)) return hr;
    RemoveIfEmpty(instances);
    // Order matters: the category key can be empty only after its Instance key has gone. Neither
    // clean-up affects the result.
    RemoveIfEmpty(instances.substr(0, instances.rfind('\\')));
    return S_OK;
}

void DiscardEntry(const std::string& path)
{
    (void)RemoveEntry(path);
}

HRESULT WritePin(HKEY entry, const std::string& keyName, const PinFields& pin, CRegKey& pinKey)
{
    const std::string sub = std::string(kPins) + '\\' + keyName;
    // A pin key of this number may hold old media types: start it afresh.
    HRESULT hr = RemoveTree(entry, sub);
    if (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return hr;
    hr = CreateKey(entry, sub, pinKey);
    if (FAILED(hr)) return hr;
    const HKEY k = pinKey.Get();
    if (pin.named) hr = SetString(k, "Name", pin.name);
    // Each step runs only while hr is a success, so the first error is the one returned, with the
    // pin key left partly written.
    if (SUCCEEDED(hr)) hr = SetFlag(k, "Rendered", pin.rendered);
    if (SUCCEEDED(hr)) hr = SetFlag(k, "Output", pin.output);
    if (SUCCEEDED(hr)) hr = SetFlag(k, "ZeroInstances", pin.zero);
    if (SUCCEEDED(hr)) hr = SetFlag(k, "ManyInstances", pin.many);
    if (pin.named) {
        if (SUCCEEDED(hr)) hr = SetString(k, "ConnectsToFilter", GuidText(pin.connectsToFilter));
        if (SUCCEEDED(hr)) hr = SetString(k, "ConnectsToPin", pin.connectsToPin);
    } else {
        if (SUCCEEDED(hr)) hr = SetDword(k, "Instances", pin.instances);
        if (SUCCEEDED(hr) && pin.category != nullptr) hr = SetString(k, "Category", GuidText(*pin.category));
    }
    return hr;
}

HRESULT NextPinIndex(HKEY entry, DWORD& index)
{
    return NextIndex(entry, kPins, index);
}

HRESULT FindPin(HKEY entry, const std::string& name, std::string& keyName)
{
    CRegKey pins;
    LONG r = RegOpenKeyExA(entry, kPins, 0, KEY_READ, pins.Put());
    // A missing Pins key gives ERROR_FILE_NOT_FOUND, the same result as a name that no pin
    // carries.
    if (r != ERROR_SUCCESS) return FromRegistry(r);
    char sub[kKeyNameChars];
    for (DWORD i = 0; (r = EnumKey(pins.Get(), i, sub)) == ERROR_SUCCESS; ++i) {
        CRegKey pin;
        if (RegOpenKeyExA(pins.Get(), sub, 0, KEY_READ, pin.Put()) != ERROR_SUCCESS) continue;
        std::string pinName;
        // The first match in enumeration order wins; keyName is left alone when nothing matches.
        if (QueryString(pin.Get(), "Name", pinName) && pinName == name) {
            keyName = sub;
            return S_OK;
        }
    }
    return r == ERROR_NO_MORE_ITEMS ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) : FromRegistry(r);
}

HRESULT RemovePin(HKEY entry, const std::string& keyName)
{
    return RemoveTree(entry, std::string(kPins) + '\\' + keyName);
}

HRESULT WriteMediaType(HKEY pin, DWORD index, REFGUID major, REFGUID sub)
{
    CRegKey key;
    HRESULT hr = CreateKey(pin, std::string(kTypes) + '\\' + IndexKeyName(index), key);
    if (SUCCEEDED(hr)) hr = SetString(key.Get(), "MajorType", GuidText(major));
    if (SUCCEEDED(hr)) hr = SetString(key.Get(), "SubType", GuidText(sub));
    return hr;
}

HRESULT AddMediaType(HKEY pin, REFGUID major, REFGUID sub)
{
    bool present = false;
    HRESULT hr = HasMediaType(pin, GuidText(major), GuidText(sub), present);
    // A pair that is already there is a success with nothing written.
    if (FAILED(hr) || present) return hr;
    DWORD index = 0;
    hr = NextIndex(pin, kTypes, index);
    if (FAILED(hr)) return hr;
    return WriteMediaType(pin, index, major, sub);
}

HRESULT WriteMedium(HKEY pin, DWORD index, const REGPINMEDIUM& medium)
{
    CRegKey key;
    HRESULT hr = CreateKey(pin, std::string(kMediums) + '\\' + IndexKeyName(index), key);
    if (SUCCEEDED(hr)) hr = SetString(key.Get(), "Medium", GuidText(medium.clsMedium));
    if (SUCCEEDED(hr)) hr = SetDword(key.Get(), "Data1", medium.dw1);
    if (SUCCEEDED(hr)) hr = SetDword(key.Get(), "Data2", medium.dw2);
    return hr;
}

} // namespace ndx::filtermapper
