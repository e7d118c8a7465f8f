// Reads HKEY_CLASSES_ROOT into a map through the registry calls.
#include "tests/support/RegistryDump.h"

#include "platform/win32/Registry.h"

#include <gtest/gtest.h>

namespace testsupport {

namespace {

void DumpKey(HKEY key, const std::string& path, Dump& out)
{
    if (!path.empty()) out[path] = "";
    for (DWORD i = 0;; ++i) {
        char name[512];
        DWORD nameChars = sizeof name;
        BYTE data[4096];
        DWORD size = sizeof data;
        DWORD type = 0;
        if (RegEnumValueA(key, i, name, &nameChars, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
        std::string text;
        if (type == REG_SZ && size > 0 && data[size - 1] == 0)
            text = "sz:" + std::string(reinterpret_cast<char*>(data), size - 1);
        else if (type == REG_DWORD && size == 4)
            text = "dword:" + std::to_string(data[0] | data[1] << 8 | data[2] << 16 | static_cast<DWORD>(data[3]) << 24);
        else
            text = "type" + std::to_string(type) + ":" + std::to_string(size);
        out[path + "|" + (name[0] ? name : "@")] = text;
    }
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD chars = sizeof name;
        if (RegEnumKeyExA(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        HKEY sub = nullptr;
        ASSERT_EQ(RegOpenKeyExA(key, name, 0, KEY_READ, &sub), ERROR_SUCCESS);
        DumpKey(sub, path.empty() ? name : path + "\\" + name, out);
        RegCloseKey(sub);
    }
}

} // namespace

Dump DumpRegistry()
{
    Dump out;
    DumpKey(HKEY_CLASSES_ROOT, "", out);
    return out;
}

} // namespace testsupport
