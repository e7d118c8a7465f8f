// Reading, saving and locking the registry file with POSIX calls. Saves are
// a fully synced new file renamed into place, so a reader never sees a torn
// file and takes no lock; writers serialise on the lock file.
#include "platform/win32/RegistryDisk.h"

#include "platform/win32/RegistryFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

namespace ndx::reg {

namespace {

// Equals 67108864 bytes, and a file of exactly that size still loads. The "64 MB" in the error
// texts is written out by hand, so change those strings together with this number.
constexpr off_t kMaxFileSize = 64 << 20;

// Takes the error number as a parameter rather than reading errno, so a caller can save it before
// close or unlink overwrites it.
std::string ErrnoText(const char* what, int err)
{
    return std::string(what) + ": " + std::strerror(err);
}

// "/a/b.reg" gives "/a", "/b.reg" gives "/", and a bare "b.reg" gives ".", so the result can
// always be opened as a folder.
std::string DirectoryOf(const std::string& p)
{
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

mode_t CurrentUmask()
{
    // umask(2) can only be read by changing it, which would race with other
    // threads creating files; the kernel reports it in /proc instead.
    mode_t mask = 022;
    // If /proc cannot be opened, the preset 022 stands. The value is parsed as octal, so "0027"
    // yields 027.
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "Umask:", 6) == 0) mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
        std::fclose(f);
    }
    return mask;
}

// write may accept only part of the buffer: if 60 of 100 bytes go out, the next call starts at
// byte 60. A signal before any byte is written just repeats the call.
bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A relative HOME is ignored in favour of the user database. The pw strings point into buf, so the
// folder must be copied into the returned string before buf goes.
std::string HomeFolder()
{
    if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') return h;
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return std::string();
}

// Reads all of f; false with why on a read error or past the size limit.
bool ReadAll(int f, std::string& text, std::string& why)
{
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(f, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = ErrnoText("read", errno);
            return false;
        }
        if (n == 0) return true;
        text.append(buf, static_cast<size_t>(n));
        // Checked again here although the caller has tested st_size, because the file can grow
        // between that fstat and the last read.
        if (text.size() > static_cast<size_t>(kMaxFileSize)) {
            why = "larger than 64 MB";
            return false;
        }
    }
}

} // namespace

FileIdentity FileIdentity::Of(const struct stat& st)
{
    return FileIdentity{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// Two missing files compare equal whatever their other fields hold. For existing files the
// nanoseconds count too, so two writes within one second can still differ.
bool FileIdentity::operator==(const FileIdentity& o) const
{
    if (exists != o.exists) return false;
    if (!exists) return true;
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
}

// Only puts the working folder in front; "../r.reg" in /home/u becomes "/home/u/../r.reg", with no
// dots or links resolved.
std::string MakeAbsolute(const std::string& p)
{
    if (p.empty() || p[0] == '/') return p;
    std::vector<char> buf(4096);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return std::string();
        // ERANGE means the folder's path did not fit, so the buffer doubles until it does; other
        // errors end the search.
        buf.resize(buf.size() * 2);
    }
    return std::string(buf.data()) + '/' + p;
}

std::string RegistryPathFromEnvironment()
{
    const char* env = std::getenv("NODRIX_REGISTRY");
    if (env != nullptr && *env != '\0') return MakeAbsolute(env);
    // A relative XDG_DATA_HOME is skipped, not made absolute, unlike NODRIX_REGISTRY above.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
        return std::string(data) + "/nodrix/registry.reg";
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.local/share/nodrix/registry.reg";
}

// A missing file is a definite answer: known stays true and the identity has exists false. After
// other errors the returned identity means nothing, so check known first.
FileIdentity CurrentIdentity(const std::string& path, bool* known)
{
    struct stat st {};
    *known = true;
    if (::stat(path.c_str(), &st) == 0) return FileIdentity::Of(st);
    *known = errno == ENOENT;
    return FileIdentity{};
}

std::string WriteTarget(const std::string& path)
{
    // lstat looks at the link itself. Without this step, the rename in SaveRegistryFile would
    // replace the link with a plain file.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            std::string r(real);
            std::free(real);
            return r;
        }
    }
    return path;
}

void CloseQuietly(int& fd)
{
    if (fd >= 0) ::close(fd);
    // Resetting to -1 makes a second call harmless, and keeps a descriptor number that has since
    // been reused from being closed.
    fd = -1;
}

LONG MakeParentFolders(const std::string& target, std::string& why)
{
    const std::string dir = DirectoryOf(target);
    // Tries each prefix that ends before a slash or at the end: for "/a/b" that is "/a", then
    // "/a/b". Starting at 1 keeps the leading slash from producing an empty name.
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at != dir.size() && dir[at] != '/') continue;
        const std::string part = dir.substr(0, at);
        struct stat st {};
        if (::stat(part.c_str(), &st) == 0) continue; // a file in the way fails later, with its own error
        // EEXIST is accepted because another process may create the same folder between the stat
        // and the mkdir.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            why = ErrnoText("create its folder", errno);
            return ERROR_REGISTRY_IO_FAILED;
        }
    }
    return ERROR_SUCCESS;
}

LONG LoadRegistryFile(const std::string& file, Tree& out, int& fd, FileIdentity& id, std::string& why)
{
    out = Tree{};
    // The old value is overwritten, not closed, so the caller must close any descriptor it still
    // holds in fd before calling.
    fd = -1;
    id = FileIdentity{};
    int f = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (f < 0) {
        if (errno == ENOENT) return ERROR_SUCCESS;
        why = ErrnoText("open", errno);
        return ERROR_REGISTRY_IO_FAILED;
    }
    struct stat st {};
    if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
        const int err = errno;
        ::close(f);
        why = !S_ISREG(st.st_mode)        ? "not a regular file"
              : st.st_size > kMaxFileSize ? "larger than 64 MB"
                                          : ErrnoText("stat", err);
        return ERROR_REGISTRY_IO_FAILED;
    }
    std::string text;
    if (!ReadAll(f, text, why)) {
        ::close(f);
        return ERROR_REGISTRY_IO_FAILED;
    }
    ParseError err;
    if (!ParseRegistryText(text, out, err)) {
        ::close(f);
        // The parser fills the tree as it goes, so a fault halfway leaves earlier keys behind;
        // they are dropped here.
        out = Tree{};
        why = "line " + std::to_string(err.line) + ": " + err.what;
        return ERROR_BADDB;
    }
    fd = f;
    // The identity dates from before the read. If the file is written to while being read, a later
    // CurrentIdentity differs from this one and the change is noticed.
    id = FileIdentity::Of(st);
    return ERROR_SUCCESS;
}

LONG SaveRegistryFile(const std::string& target, const Tree& tree, int& fd, FileIdentity& id, std::string& why)
{
    const std::string text = FormatRegistryText(tree);
    // The new file must be in target's own folder because rename cannot cross file systems.
    std::string temp = target + ".tmp-XXXXXX";
    int f = ::mkostemp(temp.data(), O_CLOEXEC);
    if (f < 0) {
        why = ErrnoText("create a new file", errno);
        return ERROR_REGISTRY_IO_FAILED;
    }
    struct stat old {};
    // mkostemp creates the file with mode 0600, so the old file's permission bits are carried
    // over. With no old file the usual default applies: umask 022 gives 0644.
    const mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : (0666 & ~CurrentUmask());
    int err = 0;
    const char* step = nullptr;
    // The order matters: the data is synced before the rename, so a crash cannot leave the final
    // name on unwritten contents. The chain stops at the first failure and keeps its errno for the
    // message.
    if (!WriteAll(f, text)) {
        err = errno;
        step = "write";
    } else if (::fchmod(f, mode) != 0) {
        err = errno;
        step = "chmod";
    } else if (::fsync(f) != 0) {
        err = errno;
        step = "fsync";
    } else if (::rename(temp.c_str(), target.c_str()) != 0) {
        err = errno;
        step = "rename";
    }
    if (step != nullptr) {
        ::close(f);
        ::unlink(temp.c_str());
        why = ErrnoText(step, err);
        return ERROR_REGISTRY_IO_FAILED;
    }
    // Make the rename itself durable.
    const std::string dir = DirectoryOf(target);
    // Failure here is ignored, since the new file is already in place under its name.
    int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        ::fsync(d);
        ::close(d);
    }
    // Taken after the rename, which can change the file's ctime; an earlier stat could make our
    // own save look like a change by someone else.
    struct stat st {};
    ::fstat(f, &st);
    fd = f;
    id = FileIdentity::Of(st);
    return ERROR_SUCCESS;
}

LONG CRegistryLock::Acquire(const std::string& target, std::string& why)
{
    const std::string lockPath = target + ".lock";
    for (int attempt = 0; attempt < 100; ++attempt) {
        int f = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (f < 0) {
            why = ErrnoText("lock file", errno);
            return ERROR_REGISTRY_IO_FAILED;
        }
        int rc;
        do rc = ::flock(f, LOCK_EX);
        while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            const int err = errno;
            ::close(f);
            why = ErrnoText("lock", err);
            return ERROR_REGISTRY_IO_FAILED;
        }
        struct stat held {
        }, named{};
        // While we waited, the lock file may have been deleted and made anew. Our lock would then
        // be on an inode no newcomer opens, so the held file must be the one the path names now;
        // otherwise start over.
        if (::fstat(f, &held) == 0 && ::stat(lockPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            fd = f;
            return ERROR_SUCCESS;
        }
        ::close(f);
    }
    why = "the lock file keeps changing";
    return ERROR_REGISTRY_IO_FAILED;
}

} // namespace ndx::reg
