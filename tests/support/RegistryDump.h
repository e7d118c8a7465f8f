// RegistryDump: everything below HKEY_CLASSES_ROOT as one map, for tests that
// compare what a registration wrote with what they expect.
#pragma once

#include <map>
#include <string>

namespace testsupport {

// A key is "path" -> "", a value "path|name" -> "sz:text" (a REG_SZ stored
// with its terminating zero), "dword:N", or "typeT:size" for anything else;
// "@" names the default value. Paths are relative to HKEY_CLASSES_ROOT.
using Dump = std::map<std::string, std::string>;

// Reads the whole tree below HKEY_CLASSES_ROOT; a subkey that cannot be
// opened is a fatal test failure.
Dump DumpRegistry();

} // namespace testsupport
