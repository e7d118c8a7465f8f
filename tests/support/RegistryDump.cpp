// Reads HKEY_CLASSES_ROOT into a map, for the tests.
#include "tests/support/RegistryDump.h"

#include "platform/win32/Registry.h"

#include <gtest/gtest.h>

namespace testsupport {

Dump DumpRegistry()
{
    Dump out;
    EXPECT_TRUE(ReadRegistryTree(HKEY_CLASSES_ROOT, "", out)) << "a subkey of HKEY_CLASSES_ROOT cannot be opened";
    return out;
}

} // namespace testsupport
