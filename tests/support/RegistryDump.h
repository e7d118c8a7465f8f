// RegistryDump: everything below HKEY_CLASSES_ROOT as one map, for tests that
// compare what a registration wrote with what they expect.
#pragma once

#include "platform/win32/Registry.h"

#include <map>
#include <string>

namespace testsupport {

// A key is "path" -> "", a value "path|name" -> "sz:text" (a REG_SZ stored
// with its terminating zero), "dword:N", or "typeT:size:hexbytes" for
// anything else; "@" names the default value. Paths are relative to the key
// read (HKEY_CLASSES_ROOT for DumpRegistry).
using Dump = std::map<std::string, std::string>;

// Reads the whole tree below HKEY_CLASSES_ROOT; a subkey that cannot be
// opened is a fatal test failure.
Dump DumpRegistry();

// The tree below an open key into `out`, its entries named from `path`
// (empty: the key itself is not an entry); false when a subkey cannot be
// opened. Needs no test framework (RegistryRead.cpp).
bool ReadRegistryTree(HKEY key, const std::string& path, Dump& out);

} // namespace testsupport
