// Temporary-then-rename output files.
#include "host/files/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A hard-to-guess suffix so that two writers in one folder (two processes, or
// two threads of one) never pick the same temporary; O_EXCL settles the rest.
std::string TempSuffix(unsigned attempt)
{
    static std::atomic<unsigned> counter{0};
    unsigned long long mix = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    mix ^= static_cast<unsigned long long>(getpid()) << 32;
    mix ^= static_cast<unsigned long long>(counter.fetch_add(1, std::memory_order_relaxed)) * 0x9E3779B97F4A7C15ull;
    mix ^= static_cast<unsigned long long>(attempt) * 0xC2B2AE3D27D4EB4Full;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%012llx", mix & 0xFFFFFFFFFFFFull);
    return buf;
}

} // namespace

CAtomicFile::~CAtomicFile()
{
    Abort();
}

HRESULT CAtomicFile::Create(const std::string& destination, FileError* error)
{
    if (fd >= 0)
        return hostfiles::Fail(error, E_UNEXPECTED, "an output file is already open: " + path);
    size_t slash = destination.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return hostfiles::Fail(error, E_INVALIDARG, "output path has no file name: '" + destination + "'");

    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        // Hidden, and marked as ours, so that a leftover after a power cut is
        // easy to recognise.
        std::string candidate = folder + "." + name + "." + TempSuffix(attempt) + ".part";
        // 0666 lets the umask decide the final permissions, as for any new file.
        int made = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (made >= 0) {
            fd = made;
            path = destination;
            tempPath = candidate;
            return S_OK;
        }
        if (errno != EEXIST)
            return hostfiles::FailErrno(error, "create a file in the folder of", destination, errno);
    }
    return hostfiles::Fail(error, E_FAIL, "cannot find a free temporary name beside " + destination);
}

HRESULT CAtomicFile::Write(const void* data, size_t size, FileError* error)
{
    if (fd < 0)
        return hostfiles::Fail(error, E_UNEXPECTED, "no output file is open");
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return hostfiles::FailErrno(error, "write", path, errno);
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return S_OK;
}

HRESULT CAtomicFile::Commit(FileError* error)
{
    if (fd < 0)
        return hostfiles::Fail(error, E_UNEXPECTED, "no output file is open");
    // The rename makes the output appear whole or not at all for anything
    // that can go wrong in this process. Waiting for the disk as well (fsync)
    // would only guard against a power cut, costs about as long as the whole
    // render of a long file, and is what no audio tool does; writeback is
    // left to the system.
    int closing = fd;
    fd = -1;
    if (close(closing) != 0 && errno != EINTR) {
        int err = errno;
        unlink(tempPath.c_str());
        tempPath.clear();
        return hostfiles::FailErrno(error, "write", path, err);
    }
    if (rename(tempPath.c_str(), path.c_str()) != 0) {
        int err = errno;
        unlink(tempPath.c_str());
        tempPath.clear();
        return hostfiles::FailErrno(error, "replace", path, err);
    }
    tempPath.clear();
    return S_OK;
}

void CAtomicFile::Abort()
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
    if (!tempPath.empty()) {
        unlink(tempPath.c_str());
        tempPath.clear();
    }
}
