// CMessageRecorder: catches the messages the platform presents to the user
// (registry and activation errors) while the object lives, so a test can
// count and read them instead of a message box.
//
// Behaviour:
// - Construction installs the recorder as the message presenter, starting
//   from no messages; destruction puts back the presenter it replaced.
// - Every message presented meanwhile is kept, text only, in order; the
//   presenter answers IDOK. Safe to present from several threads.
// - One recorder at a time: the messages are kept in one place per process.
#pragma once

#include "platform/win32/MessagePresenter.h"

#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

class CMessageRecorder {
public:
    CMessageRecorder();
    ~CMessageRecorder();
    CMessageRecorder(const CMessageRecorder&) = delete;
    CMessageRecorder& operator=(const CMessageRecorder&) = delete;

    size_t Count() const;
    std::vector<std::string> Texts() const; // a copy, oldest first
    void Clear();

private:
    NdxMessagePresenter previous = nullptr;
};

} // namespace testsupport
