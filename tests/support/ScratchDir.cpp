// A temporary folder that lives as long as the object.
#include "tests/support/ScratchDir.h"

#include <algorithm>
#include <cstdlib>

namespace testsupport {

namespace fs = std::filesystem;

CScratchDir::CScratchDir(const std::string& prefix)
{
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp fills in the X's in place, so `pattern` is a real folder name only after success.
    if (::mkdtemp(pattern.data())) path = pattern;
}

CScratchDir::~CScratchDir()
{
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
}

std::vector<std::string> CScratchDir::Names() const
{
    std::vector<std::string> names;
    // Throws when `path` is empty.
    for (const auto& entry : fs::directory_iterator(path)) names.push_back(entry.path().filename().string());
    // Directory iteration has no specified order.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace testsupport
