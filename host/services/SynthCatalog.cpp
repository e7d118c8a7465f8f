// Reading the soft-synth keys and creating an instrument from one.
#include "host/services/SynthCatalog.h"

#include "platform/com/Activation.h"
#include "platform/win32/Registry.h"

#include <cstring>
#include <new>

namespace {

// Walks the subkeys of the soft-synth registry key and builds a record for each whose name parses
// as a class identifier. ListSoftSynths runs the walk through List, which fetches the texts with
// ReadString and ReadServerPath. These helpers return Win32 codes, which ListSoftSynths turns into
// an HRESULT. CreateSoftSynth does not consult the list and goes straight to COM.
HRESULT FromWin32(LONG error)
{
    return HRESULT_FROM_WIN32(static_cast<uint32_t>(error));
}

// Closes its key on leaving scope, so the early returns below need no cleanup. Use each object for
// one open only: a second would overwrite the first handle without closing it.
class CKeyHandle {
public:
    CKeyHandle() = default;
    CKeyHandle(const CKeyHandle&) = delete;
    CKeyHandle& operator=(const CKeyHandle&) = delete;
    ~CKeyHandle()
    {
        if (key != nullptr) RegCloseKey(key);
    }
    HKEY key = nullptr;
};

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads exactly `digits` characters, high digit first: "1F" gives 1 * 16 + 15 = 31. A terminator
// is no hex digit, so it ends the read with false; value then holds a partial result.
bool HexField(const char* text, size_t digits, uint64_t& value)
{
    value = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int d = HexValue(text[i]);
        if (d < 0) return false;
        value = value * 16 + static_cast<uint64_t>(d);
    }
    return true;
}

// A string value of key: REG_SZ or REG_EXPAND_SZ, without its terminator.
// Absent or of another type: found is false. Registry failures other than
// absence are returned.
LONG ReadString(HKEY key, const char* name, std::string& text, bool& found)
{
    found = false;
    text.clear();
    std::string data(256, '\0');
    for (;;) {
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(data.size());
        const LONG r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        // Here size holds the length needed, say 300 against the first 256 bytes. If it is no
        // larger than the buffer, doubling still makes the next try bigger.
        if (r == ERROR_MORE_DATA) {
            // Another process may lengthen the value between two calls.
            data.resize(size > data.size() ? size : data.size() * 2);
            continue;
        }
        if (r == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
        if (r != ERROR_SUCCESS) return r;
        if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_SUCCESS;
        // Cuts off the unused rest of the buffer, leaving only the bytes the registry delivered.
        data.resize(size);
        // Stored with or without its terminator; text stops at the first zero.
        const size_t end = data.find('\0');
        // Without a zero, end is npos and substr takes everything.
        text = data.substr(0, end);
        found = true;
        return ERROR_SUCCESS;
    }
}

LONG ReadServerPath(const std::string& clsidText, std::string& path)
{
    path.clear();
    const std::string name = "CLSID\\" + clsidText + "\\InprocServer32";
    CKeyHandle server;
    LONG r = RegOpenKeyExA(HKEY_CLASSES_ROOT, name.c_str(), 0, KEY_QUERY_VALUE, &server.key);
    if (r == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (r != ERROR_SUCCESS) return r;
    bool found = false;
    // A null name asks for the key's default value. found can be ignored, since path stays empty
    // when there is none.
    return ReadString(server.key, nullptr, path, found);
}

LONG List(std::vector<SoftSynthInfo>& synths)
{
    CKeyHandle root;
    LONG r = RegOpenKeyExA(HKEY_CLASSES_ROOT, "MfxSoftSynths", 0, KEY_READ, &root.key);
    if (r == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (r != ERROR_SUCCESS) return r;
    for (DWORD index = 0;; ++index) {
        char name[256];
        // Reset on each round, because the call replaces it with the length of the name it
        // returned.
        DWORD chars = sizeof name;
        r = RegEnumKeyExA(root.key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        // A name too long for a key cannot be a class identifier.
        if (r == ERROR_MORE_DATA) continue;
        if (r != ERROR_SUCCESS) return r;

        SoftSynthInfo info;
        if (!ClassIdFromText(name, &info.clsid)) continue;
        CKeyHandle synth;
        r = RegOpenKeyExA(root.key, name, 0, KEY_QUERY_VALUE, &synth.key);
        if (r == ERROR_FILE_NOT_FOUND) continue; // removed meanwhile
        if (r != ERROR_SUCCESS) return r;
        bool found = false;
        r = ReadString(synth.key, "Description", info.description, found);
        if (r != ERROR_SUCCESS) return r;
        r = ReadServerPath(name, info.serverPath);
        if (r != ERROR_SUCCESS) return r;
        synths.push_back(std::move(info));
    }
}

} // namespace

BOOL ClassIdFromText(const char* text, CLSID* clsid)
{
    // The form has 32 digits, 4 dashes and 2 braces. Checking the length first keeps every fixed
    // index below inside the text.
    if (text == nullptr || clsid == nullptr || std::strlen(text) != 38) return FALSE;
    if (text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-' || text[37] != '}')
        return FALSE;
    uint64_t d1, d2, d3, d4, d5;
    if (!HexField(text + 1, 8, d1) || !HexField(text + 10, 4, d2) || !HexField(text + 15, 4, d3) ||
        !HexField(text + 20, 4, d4) || !HexField(text + 25, 12, d5))
        return FALSE;
    CLSID parsed{};
    parsed.Data1 = static_cast<uint32_t>(d1);
    parsed.Data2 = static_cast<uint16_t>(d2);
    parsed.Data3 = static_cast<uint16_t>(d3);
    // The last two groups are stored byte by byte in text order: "C000" gives 0xC0, then 0x00.
    parsed.Data4[0] = static_cast<uint8_t>(d4 >> 8);
    parsed.Data4[1] = static_cast<uint8_t>(d4);
    // The shift runs from 40 down to 0, taking the 48-bit group from its highest byte.
    for (int i = 0; i < 6; ++i) parsed.Data4[2 + i] = static_cast<uint8_t>(d5 >> (8 * (5 - i)));
    *clsid = parsed;
    return TRUE;
}

HRESULT ListSoftSynths(std::vector<SoftSynthInfo>& synths)
{
    synths.clear();
    try {
        // Filled apart from the caller's list, so an error halfway through leaves that list empty,
        // not partial.
        std::vector<SoftSynthInfo> found;
        const LONG r = List(found);
        if (r != ERROR_SUCCESS) return FromWin32(r);
        synths.swap(found);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CreateSoftSynth(REFCLSID clsid, REFIID iid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, ppv);
}
