// The registry calls over one per-process store. The store keeps the tree of
// the file it last read, together with an open descriptor of that file: while
// the descriptor is open its inode cannot be reused, so a changed identity
// (device, inode, size, times) of the path reliably means another writer.
// Readers take no file lock (saves are atomic renames); every change takes
// the lock file, reads the file afresh, applies itself and renames a fully
// synced new file into place.
#include "platform/win32/Registry.h"

#include "platform/win32/MessagePresenter.h"
#include "platform/win32/RegistryFile.h"
#include "platform/win32/RegistryTree.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ndx::reg;

namespace {

constexpr off_t kMaxFileSize = 64 << 20;
constexpr REGSAM GENERIC_READ = 0x80000000u;
constexpr REGSAM GENERIC_WRITE = 0x40000000u;
constexpr REGSAM GENERIC_ALL = 0x10000000u;

struct Handle {
    int root = kClassesRoot;
    std::vector<std::string> path;
    REGSAM access = 0;
};

struct FileIdentity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};

    static FileIdentity Of(const struct stat& st)
    {
        return FileIdentity{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    }
    bool operator==(const FileIdentity& o) const
    {
        if (exists != o.exists) return false;
        if (!exists) return true;
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
               ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

std::string ErrnoText(const char* what, int err)
{
    return std::string(what) + ": " + std::strerror(err);
}

void CloseQuietly(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string MakeAbsolute(const std::string& p)
{
    if (p.empty() || p[0] == '/') return p;
    std::vector<char> buf(4096);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE) return std::string();
        buf.resize(buf.size() * 2);
    }
    return std::string(buf.data()) + '/' + p;
}

std::string DirectoryOf(const std::string& p)
{
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : p.substr(0, slash);
}

// Creates the missing folders of path's parent (private to the user).
bool MakeParentDirectories(const std::string& p, int& err)
{
    const std::string dir = DirectoryOf(p);
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at != dir.size() && dir[at] != '/') continue;
        const std::string part = dir.substr(0, at);
        struct stat st {};
        if (::stat(part.c_str(), &st) == 0) continue; // a file in the way fails later, with its own error
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            err = errno;
            return false;
        }
    }
    return true;
}

mode_t CurrentUmask()
{
    // umask(2) can only be read by changing it, which would race with other
    // threads creating files; the kernel reports it in /proc instead.
    mode_t mask = 022;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "Umask:", 6) == 0) mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
        std::fclose(f);
    }
    return mask;
}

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

REGSAM GrantedAccess(REGSAM desired)
{
    REGSAM granted = desired & (KEY_ALL_ACCESS | KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    if (desired & (MAXIMUM_ALLOWED | GENERIC_ALL)) granted |= KEY_ALL_ACCESS;
    if (desired & GENERIC_READ) granted |= KEY_READ;
    if (desired & GENERIC_WRITE) granted |= KEY_WRITE;
    return granted;
}

int PredefinedRoot(HKEY key)
{
    if (key == HKEY_CLASSES_ROOT) return kClassesRoot;
    if (key == HKEY_CURRENT_USER) return kCurrentUser;
    if (key == HKEY_LOCAL_MACHINE) return kLocalMachine;
    return -1;
}

// Splits a subkey path into names; one trailing backslash is allowed.
LONG SplitPath(LPCSTR subKey, std::vector<std::string>& out)
{
    out.clear();
    if (subKey == nullptr || *subKey == '\0') return ERROR_SUCCESS;
    std::string_view s(subKey);
    if (s.back() == '\\') s.remove_suffix(1);
    for (;;) {
        const size_t cut = s.find('\\');
        const std::string_view name = s.substr(0, cut);
        if (!IsValidKeyName(name)) return ERROR_INVALID_PARAMETER;
        out.emplace_back(name);
        if (cut == std::string_view::npos) return ERROR_SUCCESS;
        s.remove_prefix(cut + 1);
    }
}

Key* Resolve(Tree& tree, const Handle& h)
{
    Key* key = &tree.roots[h.root];
    for (const std::string& name : h.path) {
        key = key->FindSubkey(name);
        if (key == nullptr) return nullptr;
    }
    return key;
}

class CRegistryStore {
public:
    CRegistryStore() { pthread_atfork(&ForkPrepare, &ForkParent, &ForkChild); }

    static CRegistryStore& Instance()
    {
        // Never destroyed: registry calls may come from other modules' static
        // destructors at exit.
        static CRegistryStore* store = new CRegistryStore();
        return *store;
    }

    // Runs fn over the current tree (re-read when the file changed).
    LONG Read(const std::function<LONG(Tree&)>& fn)
    {
        std::string message;
        LONG r;
        {
            std::lock_guard<std::mutex> guard(mutex);
            r = Refresh(message);
            if (r == ERROR_SUCCESS) r = fn(tree);
        }
        Present(message);
        return r;
    }

    // Runs fn over a fresh read of the file under the file lock and saves the
    // result when fn succeeded and set changed.
    LONG Modify(const std::function<LONG(Tree&, bool& changed)>& fn)
    {
        std::string message;
        LONG r;
        {
            std::lock_guard<std::mutex> guard(mutex);
            r = ModifyLocked(fn, message);
        }
        Present(message);
        return r;
    }

    // Handle table; callers hold the mutex (inside Read/Modify) or call
    // these wrappers.
    LONG LookupHandle(HKEY key, Handle& out)
    {
        const int root = PredefinedRoot(key);
        if (root >= 0) {
            out = Handle{root, {}, KEY_ALL_ACCESS};
            return ERROR_SUCCESS;
        }
        auto it = handles.find(reinterpret_cast<uintptr_t>(key));
        if (it == handles.end()) return ERROR_INVALID_HANDLE;
        out = it->second;
        return ERROR_SUCCESS;
    }

    HKEY AddHandle(Handle h)
    {
        nextHandle += 4;
        handles.emplace(nextHandle, std::move(h));
        return reinterpret_cast<HKEY>(nextHandle);
    }

    HKEY AddHandleLocked(Handle h)
    {
        std::lock_guard<std::mutex> guard(mutex);
        return AddHandle(std::move(h));
    }

    LONG CloseHandle(HKEY key)
    {
        if (PredefinedRoot(key) >= 0) return ERROR_SUCCESS;
        std::lock_guard<std::mutex> guard(mutex);
        return handles.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    }

    LONG SetPath(const char* p)
    {
        std::lock_guard<std::mutex> guard(mutex);
        configuredPath = p ? p : "";
        if (!configuredPath.empty()) {
            configuredPath = MakeAbsolute(configuredPath);
            if (configuredPath.empty()) return ERROR_REGISTRY_IO_FAILED;
        }
        path.clear();
        Forget();
        return ERROR_SUCCESS;
    }

    LONG GetPath(char* buffer, DWORD* size)
    {
        if (size == nullptr) return ERROR_INVALID_PARAMETER;
        std::string message;
        LONG r;
        {
            std::lock_guard<std::mutex> guard(mutex);
            r = EnsurePath(message);
            if (r == ERROR_SUCCESS) {
                const DWORD needed = static_cast<DWORD>(path.size() + 1);
                if (buffer == nullptr || *size < needed) {
                    r = buffer == nullptr ? ERROR_SUCCESS : ERROR_MORE_DATA;
                } else {
                    std::memcpy(buffer, path.c_str(), needed);
                }
                *size = needed;
            }
        }
        Present(message);
        return r;
    }

    LONG Reload()
    {
        std::string message;
        LONG r;
        {
            std::lock_guard<std::mutex> guard(mutex);
            Forget();
            r = Refresh(message);
        }
        Present(message);
        return r;
    }

private:
    static void ForkPrepare() { Instance().mutex.lock(); }
    static void ForkParent() { Instance().mutex.unlock(); }
    static void ForkChild() { Instance().mutex.unlock(); }

    void Forget()
    {
        loaded = false;
        tree = Tree{};
        CloseQuietly(loadedFd);
        lastReported.clear();
    }

    // Hands a problem to the presenter once: the same problem again stays
    // quiet until something succeeds in between.
    std::string Problem(const std::string& text)
    {
        if (text == lastReported) return std::string();
        lastReported = text;
        return text;
    }

    static void Present(const std::string& message)
    {
        if (!message.empty()) NdxPresentMessage(message.c_str(), "Nodrix registry", MB_OK | MB_ICONEXCLAMATION);
    }

    LONG EnsurePath(std::string& message)
    {
        if (!path.empty()) return ERROR_SUCCESS;
        std::string p = configuredPath;
        if (p.empty()) {
            const char* env = std::getenv("NODRIX_REGISTRY");
            if (env != nullptr && *env != '\0') {
                p = MakeAbsolute(env);
            } else if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
                p = std::string(data) + "/nodrix/registry.reg";
            } else {
                std::string home;
                if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') {
                    home = h;
                } else {
                    std::vector<char> buf(16384);
                    struct passwd pw {};
                    struct passwd* found = nullptr;
                    if (getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
                        found->pw_dir != nullptr && found->pw_dir[0] == '/')
                        home = found->pw_dir;
                }
                if (!home.empty()) p = home + "/.local/share/nodrix/registry.reg";
            }
        }
        if (p.empty()) {
            message = Problem("There is no place for the registry file: set NODRIX_REGISTRY to its path.");
            return ERROR_REGISTRY_IO_FAILED;
        }
        path = p;
        return ERROR_SUCCESS;
    }

    std::string Unusable(const std::string& file, const std::string& why) const
    {
        return "The registry file " + file + " cannot be used (" + why +
               "). It has been left as it is; registry calls fail until it is repaired or removed.";
    }

    // Reads file into out. A missing file is an empty registry. On success
    // fd holds the open file (or -1 when there is none).
    LONG LoadFile(const std::string& file, Tree& out, int& fd, FileIdentity& id, std::string& message)
    {
        out = Tree{};
        fd = -1;
        id = FileIdentity{};
        int f = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (f < 0) {
            if (errno == ENOENT) return ERROR_SUCCESS;
            message = Problem(Unusable(file, ErrnoText("open", errno)));
            return ERROR_REGISTRY_IO_FAILED;
        }
        struct stat st {};
        if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
            const int err = errno;
            ::close(f);
            message = Problem(Unusable(file, !S_ISREG(st.st_mode) ? "not a regular file"
                                             : st.st_size > kMaxFileSize ? "larger than 64 MB"
                                                                          : ErrnoText("stat", err)));
            return ERROR_REGISTRY_IO_FAILED;
        }
        std::string text;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(f, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const int err = errno;
                ::close(f);
                message = Problem(Unusable(file, ErrnoText("read", err)));
                return ERROR_REGISTRY_IO_FAILED;
            }
            if (n == 0) break;
            text.append(buf, static_cast<size_t>(n));
            if (text.size() > static_cast<size_t>(kMaxFileSize)) {
                ::close(f);
                message = Problem(Unusable(file, "larger than 64 MB"));
                return ERROR_REGISTRY_IO_FAILED;
            }
        }
        ParseError err;
        if (!ParseRegistryText(text, out, err)) {
            ::close(f);
            out = Tree{};
            message = Problem(Unusable(file, "line " + std::to_string(err.line) + ": " + err.what));
            return ERROR_BADDB;
        }
        fd = f;
        id = FileIdentity::Of(st);
        return ERROR_SUCCESS;
    }

    LONG Refresh(std::string& message)
    {
        LONG r = EnsurePath(message);
        if (r != ERROR_SUCCESS) return r;
        // stat follows a symbolic link, so this is the identity of the file
        // itself. Any failure but a missing file goes to LoadFile to report.
        struct stat st {};
        FileIdentity now;
        bool known = true;
        if (::stat(path.c_str(), &st) == 0)
            now = FileIdentity::Of(st);
        else
            known = errno == ENOENT;
        if (loaded && known && now == identity) return ERROR_SUCCESS;
        Tree fresh;
        int fd = -1;
        FileIdentity id;
        r = LoadFile(path, fresh, fd, id, message);
        if (r != ERROR_SUCCESS) {
            loaded = false;
            return r;
        }
        Adopt(std::move(fresh), fd, id);
        return ERROR_SUCCESS;
    }

    void Adopt(Tree&& fresh, int fd, const FileIdentity& id)
    {
        tree = std::move(fresh);
        CloseQuietly(loadedFd);
        loadedFd = fd;
        identity = id;
        loaded = true;
        lastReported.clear();
    }

    // The file writes go to: the target of a symbolic link, so that a
    // registry kept elsewhere through a link stays there.
    std::string WriteTarget() const
    {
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

    // Opens and locks the lock file beside target. A lock file removed and
    // recreated by someone meanwhile is detected and locked again, so every
    // writer always locks the same inode.
    LONG LockFile(const std::string& target, int& lockFd, std::string& message)
    {
        const std::string lockPath = target + ".lock";
        for (int attempt = 0; attempt < 100; ++attempt) {
            int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0) {
                message = Problem(Unusable(target, ErrnoText("lock file", errno)));
                return ERROR_REGISTRY_IO_FAILED;
            }
            int rc;
            do rc = ::flock(fd, LOCK_EX);
            while (rc != 0 && errno == EINTR);
            if (rc != 0) {
                const int err = errno;
                ::close(fd);
                message = Problem(Unusable(target, ErrnoText("lock", err)));
                return ERROR_REGISTRY_IO_FAILED;
            }
            struct stat held {}, named {};
            if (::fstat(fd, &held) == 0 && ::stat(lockPath.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                held.st_ino == named.st_ino) {
                lockFd = fd;
                return ERROR_SUCCESS;
            }
            ::close(fd);
        }
        message = Problem(Unusable(target, "the lock file keeps changing"));
        return ERROR_REGISTRY_IO_FAILED;
    }

    // Writes text to a new file beside target, syncs it and renames it over
    // target. On success fd is the new file, still open.
    LONG SaveFile(const std::string& target, const Tree& fresh, int& fd, FileIdentity& id, std::string& message)
    {
        const std::string text = FormatRegistryText(fresh);
        std::string temp = target + ".tmp-XXXXXX";
        int f = ::mkostemp(temp.data(), O_CLOEXEC);
        if (f < 0) {
            message = Problem(Unusable(target, ErrnoText("create a new file", errno)));
            return ERROR_REGISTRY_IO_FAILED;
        }
        struct stat old {};
        const mode_t mode = ::stat(target.c_str(), &old) == 0 ? (old.st_mode & 07777) : (0666 & ~CurrentUmask());
        int err = 0;
        const char* step = nullptr;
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
            message = Problem(Unusable(target, ErrnoText(step, err)));
            return ERROR_REGISTRY_IO_FAILED;
        }
        // Make the rename itself durable.
        const std::string dir = DirectoryOf(target);
        int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (d >= 0) {
            ::fsync(d);
            ::close(d);
        }
        struct stat st {};
        ::fstat(f, &st);
        fd = f;
        id = FileIdentity::Of(st);
        return ERROR_SUCCESS;
    }

    LONG ModifyLocked(const std::function<LONG(Tree&, bool&)>& fn, std::string& message)
    {
        LONG r = EnsurePath(message);
        if (r != ERROR_SUCCESS) return r;
        const std::string target = WriteTarget();
        int mkdirErr = 0;
        if (!MakeParentDirectories(target, mkdirErr)) {
            message = Problem(Unusable(target, ErrnoText("create its folder", mkdirErr)));
            return ERROR_REGISTRY_IO_FAILED;
        }
        int lockFd = -1;
        r = LockFile(target, lockFd, message);
        if (r != ERROR_SUCCESS) return r;

        // Always read afresh under the lock: another process may have saved
        // a moment ago.
        Tree fresh;
        int fd = -1;
        FileIdentity id;
        r = LoadFile(target, fresh, fd, id, message);
        if (r == ERROR_SUCCESS) {
            bool changed = false;
            r = fn(fresh, changed);
            if (r == ERROR_SUCCESS && changed) {
                int newFd = -1;
                FileIdentity newId;
                r = SaveFile(target, fresh, newFd, newId, message);
                CloseQuietly(fd);
                if (r == ERROR_SUCCESS)
                    Adopt(std::move(fresh), newFd, newId);
                else
                    loaded = false;
            } else if (!changed) {
                Adopt(std::move(fresh), fd, id);
            } else {
                CloseQuietly(fd);
                loaded = false;
            }
        } else {
            loaded = false;
        }
        CloseQuietly(lockFd); // closing releases the lock
        return r;
    }

    std::mutex mutex;
    std::string configuredPath; // set by NdxRegistrySetPath; empty: the environment decides
    std::string path;           // the file in use, absolute; resolved on first use
    Tree tree;
    bool loaded = false;
    int loadedFd = -1;
    FileIdentity identity;
    std::string lastReported;
    std::unordered_map<uintptr_t, Handle> handles;
    uintptr_t nextHandle = 0x1000;
};

CRegistryStore& Store() { return CRegistryStore::Instance(); }

LONG CopyName(const std::string& name, LPSTR out, LPDWORD chars)
{
    if (*chars <= name.size()) return ERROR_MORE_DATA;
    std::memcpy(out, name.c_str(), name.size() + 1);
    *chars = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

LONG OpenOrCreate(HKEY key, LPCSTR subKey, REGSAM desired, bool create, PHKEY result, LPDWORD disposition)
{
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    std::vector<std::string> names;
    LONG r = SplitPath(subKey, names);
    if (r != ERROR_SUCCESS) return r;
    CRegistryStore& store = Store();
    Handle opened;
    bool createdAny = false;
    auto walk = [&](Tree& tree, bool& changed) -> LONG {
        Handle parent;
        LONG lr = store.LookupHandle(key, parent);
        if (lr != ERROR_SUCCESS) return lr;
        Key* at = Resolve(tree, parent);
        if (at == nullptr) return ERROR_KEY_DELETED;
        if (create && parent.path.size() + names.size() > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
        opened = Handle{parent.root, parent.path, GrantedAccess(desired)};
        for (const std::string& name : names) {
            Key* next = at->FindSubkey(name);
            if (next == nullptr) {
                if (!create) return ERROR_FILE_NOT_FOUND;
                if (!createdAny && (parent.access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
                bool created = false;
                next = at->AddSubkey(name, created);
                createdAny = true;
                changed = true;
            }
            opened.path.push_back(name);
            at = next;
        }
        return ERROR_SUCCESS;
    };
    if (create) {
        r = store.Modify(walk);
    } else {
        r = store.Read([&](Tree& tree) {
            bool unused = false;
            return walk(tree, unused);
        });
    }
    if (r != ERROR_SUCCESS) return r;
    *result = store.AddHandleLocked(std::move(opened));
    if (disposition) *disposition = createdAny ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

// Resolves key for a call that needs the given right on it.
LONG KeyFor(Tree& tree, HKEY key, REGSAM right, Key*& out)
{
    Handle h;
    LONG r = Store().LookupHandle(key, h);
    if (r != ERROR_SUCCESS) return r;
    if ((h.access & right) != right) return ERROR_ACCESS_DENIED;
    out = Resolve(tree, h);
    return out ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

std::string_view ValueName(LPCSTR name) { return name ? std::string_view(name) : std::string_view(); }

} // namespace

NDX_EXPORT LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD options, REGSAM desired,
                                LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition)
{
    // Volatile and link keys have no meaning for a file-backed tree.
    if (options != REG_OPTION_NON_VOLATILE) {
        if (result) *result = nullptr;
        return ERROR_INVALID_PARAMETER;
    }
    return OpenOrCreate(key, subKey, desired, true, result, disposition);
}

NDX_EXPORT LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result)
{
    return OpenOrCreate(key, subKey, MAXIMUM_ALLOWED, true, result, nullptr);
}

NDX_EXPORT LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM desired, PHKEY result)
{
    return OpenOrCreate(key, subKey, desired, false, result, nullptr);
}

NDX_EXPORT LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result)
{
    return OpenOrCreate(key, subKey, MAXIMUM_ALLOWED, false, result, nullptr);
}

NDX_EXPORT LONG RegCloseKey(HKEY key)
{
    return Store().CloseHandle(key);
}

NDX_EXPORT LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD size)
{
    const std::string_view name = ValueName(valueName);
    if (!IsValidValueName(name) || (data == nullptr && size != 0)) return ERROR_INVALID_PARAMETER;
    std::vector<BYTE> bytes;
    try {
        bytes.assign(data, data + size);
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
    return Store().Modify([&](Tree& tree, bool& changed) {
        Key* k = nullptr;
        LONG r = KeyFor(tree, key, KEY_SET_VALUE, k);
        if (r != ERROR_SUCCESS) return r;
        if (const Value* v = k->FindValue(name); v != nullptr && v->type == type && v->data == bytes)
            return ERROR_SUCCESS; // already so: no need to rewrite the file
        k->SetValue(name, type, std::move(bytes));
        changed = true;
        return ERROR_SUCCESS;
    });
}

NDX_EXPORT LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size)
{
    if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
    const std::string_view name = ValueName(valueName);
    return Store().Read([&](Tree& tree) {
        Key* k = nullptr;
        LONG r = KeyFor(tree, key, KEY_QUERY_VALUE, k);
        if (r != ERROR_SUCCESS) return r;
        const Value* v = k->FindValue(name);
        if (v == nullptr) return ERROR_FILE_NOT_FOUND;
        if (type) *type = v->type;
        if (size == nullptr) return ERROR_SUCCESS;
        const DWORD needed = static_cast<DWORD>(v->data.size());
        r = ERROR_SUCCESS;
        if (data != nullptr) {
            if (*size < needed)
                r = ERROR_MORE_DATA;
            else if (needed != 0)
                std::memcpy(data, v->data.data(), needed);
        }
        *size = needed;
        return r;
    });
}

NDX_EXPORT LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD, LPSTR keyClass,
                              LPDWORD classChars, PFILETIME lastWrite)
{
    if (name == nullptr || nameChars == nullptr) return ERROR_INVALID_PARAMETER;
    return Store().Read([&](Tree& tree) {
        Key* k = nullptr;
        LONG r = KeyFor(tree, key, KEY_ENUMERATE_SUB_KEYS, k);
        if (r != ERROR_SUCCESS) return r;
        if (index >= k->subkeys.size()) return ERROR_NO_MORE_ITEMS;
        auto it = k->subkeys.begin();
        std::advance(it, index);
        r = CopyName(it->first, name, nameChars);
        if (r != ERROR_SUCCESS) return r;
        if (keyClass != nullptr && classChars != nullptr && *classChars > 0) keyClass[0] = '\0';
        if (classChars != nullptr) *classChars = 0;
        if (lastWrite != nullptr) *lastWrite = FILETIME{0, 0};
        return ERROR_SUCCESS;
    });
}

NDX_EXPORT LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameChars)
{
    return RegEnumKeyExA(key, index, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
}

NDX_EXPORT LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD, LPDWORD type,
                              LPBYTE data, LPDWORD size)
{
    if (name == nullptr || nameChars == nullptr || (data != nullptr && size == nullptr))
        return ERROR_INVALID_PARAMETER;
    return Store().Read([&](Tree& tree) {
        Key* k = nullptr;
        LONG r = KeyFor(tree, key, KEY_QUERY_VALUE, k);
        if (r != ERROR_SUCCESS) return r;
        if (index >= k->values.size()) return ERROR_NO_MORE_ITEMS;
        const Value& v = k->values[index];
        r = CopyName(v.name, name, nameChars);
        if (r != ERROR_SUCCESS) return r;
        if (type) *type = v.type;
        if (size == nullptr) return ERROR_SUCCESS;
        const DWORD needed = static_cast<DWORD>(v.data.size());
        if (data != nullptr) {
            if (*size < needed) {
                *size = needed;
                return ERROR_MORE_DATA;
            }
            if (needed != 0) std::memcpy(data, v.data.data(), needed);
        }
        *size = needed;
        return ERROR_SUCCESS;
    });
}

NDX_EXPORT LONG RegDeleteKeyA(HKEY key, LPCSTR subKey)
{
    if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
    std::vector<std::string> names;
    LONG r = SplitPath(subKey, names);
    if (r != ERROR_SUCCESS) return r;
    return Store().Modify([&](Tree& tree, bool& changed) {
        Handle h;
        LONG lr = Store().LookupHandle(key, h);
        if (lr != ERROR_SUCCESS) return lr;
        // An empty subkey deletes the handle's own key.
        Handle target = h;
        target.path.insert(target.path.end(), names.begin(), names.end());
        if (target.path.empty()) return ERROR_ACCESS_DENIED; // a root
        if (Resolve(tree, h) == nullptr) return ERROR_KEY_DELETED;
        const std::string last = target.path.back();
        target.path.pop_back();
        Key* parent = Resolve(tree, target);
        if (parent == nullptr) return ERROR_FILE_NOT_FOUND;
        auto it = parent->subkeys.find(last);
        if (it == parent->subkeys.end()) return ERROR_FILE_NOT_FOUND;
        if (!it->second->subkeys.empty()) return ERROR_ACCESS_DENIED;
        parent->subkeys.erase(it);
        changed = true;
        return ERROR_SUCCESS;
    });
}

NDX_EXPORT LONG RegDeleteValueA(HKEY key, LPCSTR valueName)
{
    const std::string_view name = ValueName(valueName);
    return Store().Modify([&](Tree& tree, bool& changed) {
        Key* k = nullptr;
        LONG r = KeyFor(tree, key, KEY_SET_VALUE, k);
        if (r != ERROR_SUCCESS) return r;
        if (!k->DeleteValue(name)) return ERROR_FILE_NOT_FOUND;
        changed = true;
        return ERROR_SUCCESS;
    });
}

NDX_EXPORT LONG NdxRegistrySetPath(const char* path)
{
    return Store().SetPath(path);
}

NDX_EXPORT LONG NdxRegistryGetPath(char* buffer, DWORD* size)
{
    return Store().GetPath(buffer, size);
}

NDX_EXPORT LONG NdxRegistryReload(void)
{
    return Store().Reload();
}
