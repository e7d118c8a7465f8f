// Filling in FileError, and the HRESULTs that system errors map to.
#include "host/files/FileError.h"

#include <cerrno>
#include <cstring>

namespace hostfiles {

HRESULT Fail(FileError* error, HRESULT hr, std::string message, int64_t offset)
{
    if (error) {
        error->hr = hr;
        error->message = std::move(message);
        error->offset = offset;
    }
    return hr;
}

HRESULT FailErrno(FileError* error, const std::string& action, const std::string& path, int err)
{
    HRESULT hr = E_FAIL;
    switch (err) {
    case ENOENT:
    case ENOTDIR: hr = HRESULT_FILE_NOT_FOUND; break;
    case EACCES:
    case EPERM:
    case EROFS: hr = E_ACCESSDENIED; break;
    case ENOMEM: hr = E_OUTOFMEMORY; break;
    default: break;
    }
    // strerror is not thread-safe; strerror_r in its GNU form may hand back a
    // static string instead of filling the buffer, so take its result.
    char buf[256] = {};
#if defined(_WIN32)
    // Windows' C runtime has the bounded, thread-safe form under another name.
    const char* reason = strerror_s(buf, sizeof buf, err) == 0 ? buf : "unknown error";
#else
    const char* reason = strerror_r(err, buf, sizeof buf);
#endif
    return Fail(error, hr, "cannot " + action + " " + path + ": " + reason);
}

} // namespace hostfiles
