// CTempRegistry: a registry file of the test's own in a fresh temporary
// folder, in use while the object lives, so a test never sees another's keys.
//
//   testsupport::CTempRegistry registry;           // a fixture member
//   void SetUp() override { ASSERT_TRUE(registry.Ready()); }
//
// Behaviour:
// - Construction makes a folder /tmp/ndx-registry-XXXXXX and points the
//   registry at "registry.reg" inside it (the file itself is not created).
//   Ready() says whether both worked, and why not.
// - Destruction points the registry back at its default and removes the
//   folder with everything in it; a folder that cannot be removed is a test
//   failure.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

class CTempRegistry {
public:
    CTempRegistry();
    ~CTempRegistry();
    CTempRegistry(const CTempRegistry&) = delete;
    CTempRegistry& operator=(const CTempRegistry&) = delete;

    ::testing::AssertionResult Ready() const;
    const std::string& Folder() const { return folder; }
    const std::string& File() const { return file; }
    std::string Text() const;                    // the file's bytes ("" when absent)
    void Replace(const std::string& text) const; // writes the file; does not reload

private:
    std::string folder;
    std::string file;
    std::string problem;
};

} // namespace testsupport
