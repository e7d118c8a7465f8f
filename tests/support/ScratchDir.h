// CScratchDir: a fresh folder of the test's own under the system's temporary
// folder, removed with everything in it when the object goes.
//
//   testsupport::CScratchDir dir("audiofile");   // e.g. /tmp/audiofile-Ab12Cd
//   ASSERT_FALSE(dir.path.empty());
//   Write(dir.File("out.wav"));
//   EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.wav"});
//
// Behaviour:
// - `path` is empty when no folder could be made; removal errors are ignored.
// - Names() lists the entries directly in the folder, sorted.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class CScratchDir {
public:
    explicit CScratchDir(const std::string& prefix);
    ~CScratchDir();
    CScratchDir(const CScratchDir&) = delete;
    CScratchDir& operator=(const CScratchDir&) = delete;

    std::string File(const std::string& name) const { return (path / name).string(); }
    std::vector<std::string> Names() const;

    std::filesystem::path path;
};

} // namespace testsupport
