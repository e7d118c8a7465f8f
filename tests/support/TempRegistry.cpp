// A registry file in a temporary folder of its own, for the lifetime of a test.
#include "tests/support/TempRegistry.h"

#include "platform/win32/Registry.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testsupport {

CTempRegistry::CTempRegistry()
{
    // A writable array, because mkdtemp overwrites the X's with the name it chose.
    char pattern[] = "/tmp/ndx-registry-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        problem = "no temporary folder";
        return;
    }
    folder = pattern;
    file = folder + "/registry.reg";
    // `folder` is already set here, so the destructor removes it even when this call fails.
    const LONG r = NdxRegistrySetPath(file.c_str());
    if (r != ERROR_SUCCESS) problem = "NdxRegistrySetPath answered " + std::to_string(r);
}

CTempRegistry::~CTempRegistry()
{
    // Comes before the early return and the removal, so the registry has left the file by the time
    // its folder goes.
    NdxRegistrySetPath(nullptr);
    if (folder.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (ec) ADD_FAILURE() << "cannot remove " << folder << ": " << ec.message();
}

::testing::AssertionResult CTempRegistry::Ready() const
{
    if (problem.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << problem;
}

std::string CTempRegistry::Text() const
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    // A file that did not open inserts nothing, which leaves "".
    text << in.rdbuf();
    return text.str();
}

void CTempRegistry::Replace(const std::string& text) const
{
    // The temporary stream closes at the end of this statement, so the bytes are written out on
    // return.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

} // namespace testsupport
