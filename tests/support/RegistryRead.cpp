// Reads a registry tree into a Dump through the Win32 registry calls: the
// stand-in's on Linux, the system's own on Windows (the Wine tests use it
// without the test framework, so nothing here needs it).
#include "tests/support/RegistryDump.h"

#include "platform/win32/Registry.h"

#include <cstdio>

namespace testsupport {

namespace {

std::string ValueText(DWORD type, const BYTE* data, DWORD size)
{
    if (type == REG_SZ && size > 0 && data[size - 1] == 0)
        return "sz:" + std::string(reinterpret_cast<const char*>(data), size - 1);
    if (type == REG_DWORD && size == 4)
        return "dword:" + std::to_string(data[0] | data[1] << 8 | data[2] << 16 | static_cast<DWORD>(data[3]) << 24);
    std::string text = "type" + std::to_string(type) + ":" + std::to_string(size) + ":";
    for (DWORD b = 0; b < size; ++b) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", data[b]);
        text += hex;
    }
    return text;
}

} // namespace

bool ReadRegistryTree(HKEY key, const std::string& path, Dump& out)
{
    if (!path.empty()) out[path] = "";
    for (DWORD i = 0;; ++i) {
        char name[512];
        DWORD nameChars = sizeof name;
        BYTE data[4096];
        DWORD size = sizeof data;
        DWORD type = 0;
        if (RegEnumValueA(key, i, name, &nameChars, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
        out[path + "|" + (name[0] ? name : "@")] = ValueText(type, data, size);
    }
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD chars = sizeof name;
        if (RegEnumKeyExA(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY sub = nullptr;
        if (RegOpenKeyExA(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) return false;
        const bool read = ReadRegistryTree(sub, path.empty() ? name : path + "\\" + name, out);
        RegCloseKey(sub);
        if (!read) return false;
    }
    return true;
}

} // namespace testsupport
