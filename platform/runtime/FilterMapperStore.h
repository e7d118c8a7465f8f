// The registry side of the filter mappers: where an entry lives and how its
// filter, pins and media types are written, found and removed (the layout is
// described in FilterMapper.h). Internal to the runtime; callers hold Lock()
// for a whole operation so that two mappers of this process never interleave
// their writes to one entry.
#pragma once

#include "platform/dshow/Setup.h"
#include "platform/win32/Registry.h"

#include <mutex>
#include <string>

namespace ndx::filtermapper {

std::mutex& Lock();

// A registry key closed on every path.
class CRegKey {
public:
    CRegKey() = default;
    ~CRegKey() { Close(); }
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;

    HKEY Get() const { return key; }
    PHKEY Put()
    {
        Close();
        return &key;
    }
    void Close()
    {
        if (key != nullptr) RegCloseKey(key);
        key = nullptr;
    }

private:
    HKEY key = nullptr;
};

// Registry form of a GUID in 8-bit text.
std::string GuidText(REFGUID guid);

// The path below HKEY_CLASSES_ROOT of the entry for this category (null: the
// default category) and instance name (null: the filter's class identifier).
// E_INVALIDARG for an instance name that would not name exactly one key.
HRESULT EntryPath(const CLSID* category, LPCOLESTR instance, REFCLSID filter, std::string& path);

// What a pin key holds. Named pins (first-generation calls and version 1
// records) carry a name and what they connect to; version 2 pins carry an
// instance count and perhaps a category instead.
struct PinFields {
    bool named = true;
    std::string name;
    bool rendered = false;
    bool output = false;
    bool zero = false;
    bool many = false;
    GUID connectsToFilter = GUID_NULL;
    std::string connectsToPin;
    UINT instances = 0;
    const CLSID* category = nullptr;
};

// Replaces whatever entry is at path with a new one holding the filter's
// values and no pins; the open entry key is left in entry.
HRESULT CreateEntry(const std::string& path, REFCLSID filter, const std::string& name, DWORD merit, CRegKey& entry);
// Opens an existing entry; 0x80070002 when there is none.
HRESULT OpenEntry(const std::string& path, CRegKey& entry);
// Removes the entry and any category shell it leaves; 0x80070002 when there
// is no entry.
HRESULT RemoveEntry(const std::string& path);
// Removes the entry, ignoring every error: the clean-up after a failed write.
void DiscardEntry(const std::string& path);

// The key name of pin or media type number index: "0000", "0001", ...
std::string IndexKeyName(DWORD index);

// Writes the pin key keyName (below Pins), replacing what was there.
HRESULT WritePin(HKEY entry, const std::string& keyName, const PinFields& pin, CRegKey& pinKey);
// The number a new pin gets: one past the highest in use, 0 for none.
HRESULT NextPinIndex(HKEY entry, DWORD& index);
// The key name (below Pins) of the named pin; 0x80070002 when there is none.
HRESULT FindPin(HKEY entry, const std::string& name, std::string& keyName);
HRESULT RemovePin(HKEY entry, const std::string& keyName);

// Media type number index of a pin.
HRESULT WriteMediaType(HKEY pin, DWORD index, REFGUID major, REFGUID sub);
// Adds a media type after the pin's others unless the pin has it already.
HRESULT AddMediaType(HKEY pin, REFGUID major, REFGUID sub);
HRESULT WriteMedium(HKEY pin, DWORD index, const REGPINMEDIUM& medium);

// A registry error code as an HRESULT.
inline HRESULT FromRegistry(LONG error)
{
    return HRESULT_FROM_WIN32(static_cast<uint32_t>(error));
}

} // namespace ndx::filtermapper
