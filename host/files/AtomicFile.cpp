// Temporary-then-rename output files, and outputs written in place.
#include "host/files/AtomicFile.h"

#include "host/files/FileFlags.h"
#include "host/files/TempCleanup.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(_WIN32)
#include <process.h>
// The system's rename that may replace the destination (the C runtime's
// refuses an existing one), declared as it is.
extern "C" BOOL NDX_WINAPI MoveFileExA(LPCSTR existing, LPCSTR replacement, DWORD flags);
extern "C" DWORD NDX_WINAPI GetLastError(void);
constexpr DWORD kMoveFileReplaceExisting = 0x1;
constexpr char kSeparators[] = "/\\";
#else
constexpr char kSeparators[] = "/";
#endif

namespace {

// Puts `from` in the place of `to`, replacing it; false with errno set.
bool RenameOver(const std::string& from, const std::string& to)
{
#if defined(_WIN32)
    if (MoveFileExA(from.c_str(), to.c_str(), kMoveFileReplaceExisting)) return true;
    errno = GetLastError() == 5 /* access denied */ ? EACCES : EIO;
    return false;
#else
    return rename(from.c_str(), to.c_str()) == 0;
#endif
}

// A hard-to-guess suffix so that two writers in one folder (two processes, or
// two threads of one) never pick the same temporary; O_EXCL settles the rest.
std::string TempSuffix(unsigned attempt)
{
    static std::atomic<unsigned> counter{0};
    unsigned long long mix =
        static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    mix ^= static_cast<unsigned long long>(getpid()) << 32;
    mix ^= static_cast<unsigned long long>(counter.fetch_add(1, std::memory_order_relaxed)) * 0x9E3779B97F4A7C15ull;
    mix ^= static_cast<unsigned long long>(attempt) * 0xC2B2AE3D27D4EB4Full;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%012llx", mix & 0xFFFFFFFFFFFFull);
    return buf;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of(kSeparators);
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool CanSeek(int fd)
{
    return lseek(fd, 0, SEEK_CUR) >= 0;
}

} // namespace

std::string FollowLinks(const std::string& path)
{
#if defined(_WIN32)
    // Windows' links are reparse points the system follows itself.
    return path;
#else
    std::string at = path;
    // As many links as the system itself follows before it gives up.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        std::string to(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = readlink(at.c_str(), to.data(), to.size());
        if (n <= 0 || static_cast<size_t>(n) >= to.size()) return at;
        to.resize(static_cast<size_t>(n));
        at = to[0] == '/' ? to : FolderOf(at) + to;
    }
    return at;
#endif
}

CAtomicFile::~CAtomicFile()
{
    Abort();
}

std::string CAtomicFile::Name() const
{
    return path == kStandardStream ? std::string("standard output") : path;
}

HRESULT CAtomicFile::OpenInPlace(const std::string& file, FileError* error)
{
    // A FIFO waits here for its reader, as for any program writing to one.
    const int made = open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (made < 0) return hostfiles::FailErrno(error, "write", path, errno);
    fd = made;
    ownsFd = true;
    seekable = CanSeek(fd);
    return S_OK;
}

HRESULT CAtomicFile::Create(const std::string& destination, FileError* error)
{
    if (fd >= 0) return hostfiles::Fail(error, E_UNEXPECTED, "an output file is already open: " + path);
    path = destination;
    if (destination == kStandardStream) {
        if (isatty(STDOUT_FILENO))
            return hostfiles::Fail(
                error, E_INVALIDARG,
                "standard output is a terminal; send it to a file or a pipe, or give -o a file name");
        fd = STDOUT_FILENO;
#if defined(_WIN32)
        _setmode(fd, O_BINARY); // audio, not text with line ends to translate
#endif
        ownsFd = false;
        seekable = CanSeek(fd);
        return S_OK;
    }
    target = FollowLinks(destination);
    const std::string folder = FolderOf(target);
    const std::string name = target.substr(folder.size());
    if (name.empty() || name == "." || name == "..")
        return hostfiles::Fail(error, E_INVALIDARG, "output path has no file name: '" + destination + "'");

    struct stat existing {};
    const bool exists = stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        return hostfiles::Fail(error, E_INVALIDARG, "cannot write " + destination + ": it is a folder");
    if (exists && !S_ISREG(existing.st_mode)) return OpenInPlace(target, error);

    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        // Hidden, and marked as ours, so that a leftover after a power cut is
        // easy to recognise.
        std::string candidate = folder + "." + name + "." + TempSuffix(attempt) + ".part";
        // 0666 lets the umask decide the permissions of a new file.
        const uint64_t entry = hostfiles::ListTemporary(candidate);
        int made = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (made >= 0) {
            fd = made;
            ownsFd = true;
            seekable = true;
            tempPath = candidate;
            listed = entry;
#if !defined(_WIN32)
            if (exists) {
                // The replacement is the same file to its user: same mode,
                // and for root (who may give files away) the same owner.
                if (geteuid() == 0 && fchown(fd, existing.st_uid, existing.st_gid) != 0) {}
                fchmod(fd, existing.st_mode & 07777);
            }
#endif
            return S_OK;
        }
        const int err = errno;
        hostfiles::UnlistTemporary(entry);
        if (err != EEXIST) return hostfiles::FailErrno(error, "create a file in the folder of", destination, err);
    }
    return hostfiles::Fail(error, E_FAIL, "cannot find a free temporary name beside " + destination);
}

HRESULT CAtomicFile::Write(const void* data, size_t size, FileError* error)
{
    if (fd < 0) return hostfiles::Fail(error, E_UNEXPECTED, "no output file is open");
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return hostfiles::FailErrno(error, "write", Name(), errno);
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return S_OK;
}

void CAtomicFile::Forget()
{
    if (!tempPath.empty()) unlink(tempPath.c_str());
    tempPath.clear();
    hostfiles::UnlistTemporary(listed);
    listed = 0;
}

HRESULT CAtomicFile::Commit(FileError* error)
{
    if (fd < 0) return hostfiles::Fail(error, E_UNEXPECTED, "no output file is open");
    // The rename makes the output appear whole or not at all for anything
    // that can go wrong in this process. Waiting for the disk as well (fsync)
    // would only guard against a power cut, costs about as long as the whole
    // render of a long file, and is what no audio tool does; writeback is
    // left to the system.
    const int closing = fd;
    fd = -1;
    if (!ownsFd) return S_OK;
    if (close(closing) != 0 && errno != EINTR) {
        const int err = errno;
        Forget();
        return hostfiles::FailErrno(error, "write", path, err);
    }
    if (tempPath.empty()) return S_OK;
    if (!RenameOver(tempPath, target)) {
        const int err = errno;
        Forget();
        return hostfiles::FailErrno(error, "replace", path, err);
    }
    tempPath.clear();
    Forget();
    return S_OK;
}

void CAtomicFile::Abort()
{
    if (fd >= 0 && ownsFd) close(fd);
    fd = -1;
    Forget();
}
