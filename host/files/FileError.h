// FileError: why reading or writing one of the user's files failed, worded
// for the user, with the byte offset of the fault when the file's contents
// are to blame. Every function of the host's file input fills one in.
#pragma once

#include "platform/win32/Types.h"

#include <cstdint>
#include <string>

struct FileError {
    HRESULT hr = S_OK;
    std::string message;
    // Where in the file the fault lies, when the contents are malformed; -1
    // for faults of the file as a whole (missing, unreadable, wrong kind).
    int64_t offset = -1;
};

namespace hostfiles {

// Fills *error (when given) and hands back hr, so that callers can write
// `return Fail(error, hr, "...");`.
HRESULT Fail(FileError* error, HRESULT hr, std::string message, int64_t offset = -1);

// The HRESULT and the wording for a failed system call on `path`, from
// errno `err`: "cannot <action> <path>: <reason>".
HRESULT FailErrno(FileError* error, const std::string& action, const std::string& path, int err);

} // namespace hostfiles
