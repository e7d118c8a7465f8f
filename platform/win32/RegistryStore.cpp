// The per-process registry store: which file, the cached tree, the handle
// table, and the read and change paths over the file.
#include "platform/win32/RegistryStore.h"

#include "platform/win32/MessagePresenter.h"

#include <cstring>

#include <pthread.h>

namespace ndx::reg {

namespace {

// Serves registry reads from one cached tree and sends changes through a fresh parse of the file,
// all under a single mutex. Read calls Refresh, which reloads only when the path's identity no
// longer matches the adopted one. Modify parses a private copy, runs the callback on it, saves it
// and adopts it as the new cache. Callbacks run with the mutex held, so they must not call back
// into methods that lock it. Problem texts are collected under the mutex and shown after its
// release.
int PredefinedRoot(HKEY key)
{
    if (key == HKEY_CLASSES_ROOT) return kClassesRoot;
    if (key == HKEY_CURRENT_USER) return kCurrentUser;
    if (key == HKEY_LOCAL_MACHINE) return kLocalMachine;
    return -1;
}

std::string Unusable(const std::string& file, const std::string& why)
{
    return "The registry file " + file + " cannot be used (" + why +
           "). It has been left as it is; registry calls fail until it is repaired or removed.";
}

} // namespace

// An empty path yields the root itself, and h.root indexes the array unchecked, so it must be 0 to
// 2. The result points into the tree, which Adopt or Forget may replace, so use it only inside the
// callback.
Key* Resolve(Tree& tree, const Handle& h)
{
    Key* key = &tree.roots[h.root];
    for (const std::string& name : h.path) {
        key = key->FindSubkey(name);
        if (key == nullptr) return nullptr;
    }
    return key;
}

CRegistryStore::CRegistryStore()
{
    // A forked child has only the calling thread, so a mutex held by another thread would stay
    // locked there for good. Taking it before the fork and releasing it on both sides prevents
    // that.
    pthread_atfork(&ForkPrepare, &ForkParent, &ForkChild);
}

CRegistryStore& CRegistryStore::Instance()
{
    static CRegistryStore* store = new CRegistryStore();
    return *store;
}

void CRegistryStore::ForkPrepare()
{
    Instance().mutex.lock();
}
void CRegistryStore::ForkParent()
{
    Instance().mutex.unlock();
}
void CRegistryStore::ForkChild()
{
    Instance().mutex.unlock();
}

LONG CRegistryStore::Read(const std::function<LONG(Tree&)>& fn)
{
    std::string message;
    LONG r;
    {
        // The inner block ends before Present, so a presenter that waits or makes a registry call
        // does not do so with the mutex held.
        std::lock_guard<std::mutex> guard(mutex);
        r = Refresh(message);
        if (r == ERROR_SUCCESS) r = fn(tree);
    }
    Present(message);
    return r;
}

LONG CRegistryStore::Modify(const std::function<LONG(Tree&, bool& changed)>& fn)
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

LONG CRegistryStore::LookupHandle(HKEY key, Handle& out) const
{
    const int root = PredefinedRoot(key);
    if (root >= 0) {
        // Predefined keys are not kept in the table; they become an empty path below their root
        // with full access.
        out = Handle{root, {}, KEY_ALL_ACCESS};
        return ERROR_SUCCESS;
    }
    auto it = handles.find(reinterpret_cast<uintptr_t>(key));
    if (it == handles.end()) return ERROR_INVALID_HANDLE;
    out = it->second;
    return ERROR_SUCCESS;
}

HKEY CRegistryStore::AddHandle(Handle h)
{
    std::lock_guard<std::mutex> guard(mutex);
    // The counter moves before use, so the first handle is 0x1004 and the next 0x1008. Closing
    // does not give a number back, so a stale handle is not found again under another key.
    nextHandle += 4;
    handles.emplace(nextHandle, std::move(h));
    return reinterpret_cast<HKEY>(nextHandle);
}

LONG CRegistryStore::CloseHandle(HKEY key)
{
    if (PredefinedRoot(key) >= 0) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> guard(mutex);
    return handles.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG CRegistryStore::SetPath(const char* p)
{
    std::lock_guard<std::mutex> guard(mutex);
    // Null and the empty string both hand the choice of file back to the environment.
    configuredPath = p ? p : "";
    if (!configuredPath.empty()) {
        configuredPath = MakeAbsolute(configuredPath);
        if (configuredPath.empty()) return ERROR_REGISTRY_IO_FAILED;
    }
    // Open handles stay in the table; from here on their paths are looked up in the new file's
    // tree.
    path.clear();
    Forget();
    return ERROR_SUCCESS;
}

LONG CRegistryStore::GetPath(char* buffer, DWORD* size)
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
                // A null buffer only asks for the size and succeeds. For a 20-character path the
                // size reported is 21, with the terminator, whether or not the copy took place.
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

LONG CRegistryStore::Reload()
{
    std::string message;
    LONG r;
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Forgetting first forces a load even when the identity is unchanged, and lets a problem
        // already reported be shown again.
        Forget();
        r = Refresh(message);
    }
    Present(message);
    return r;
}

void CRegistryStore::Forget()
{
    loaded = false;
    tree = Tree{};
    CloseQuietly(loadedFd);
    lastReported.clear();
}

std::string CRegistryStore::Problem(const std::string& text)
{
    // Only the latest text is remembered: A, A, B, A is shown as A, B, A.
    if (text == lastReported) return std::string();
    lastReported = text;
    return text;
}

void CRegistryStore::Present(const std::string& message)
{
    if (!message.empty()) NdxPresentMessage(message.c_str(), "Nodrix registry", MB_OK | MB_ICONEXCLAMATION);
}

LONG CRegistryStore::EnsurePath(std::string& message)
{
    // Once resolved, the path is kept, so a later change of the environment has no effect until
    // SetPath clears it.
    if (!path.empty()) return ERROR_SUCCESS;
    const std::string p = configuredPath.empty() ? RegistryPathFromEnvironment() : configuredPath;
    if (p.empty()) {
        message = Problem("There is no place for the registry file: set NODRIX_REGISTRY to its path.");
        return ERROR_REGISTRY_IO_FAILED;
    }
    path = p;
    return ERROR_SUCCESS;
}

LONG CRegistryStore::Refresh(std::string& message)
{
    LONG r = EnsurePath(message);
    if (r != ERROR_SUCCESS) return r;
    // Any failure to see the file but its absence goes to the load to report.
    bool known = true;
    const FileIdentity now = CurrentIdentity(path, &known);
    if (loaded && known && now == identity) return ERROR_SUCCESS;
    Tree fresh;
    int fd = -1;
    FileIdentity id;
    std::string why;
    r = LoadRegistryFile(path, fresh, fd, id, why);
    if (r != ERROR_SUCCESS) {
        message = Problem(Unusable(path, why));
        // The old tree stays in memory but is no longer served; the next call tries the file
        // again.
        loaded = false;
        return r;
    }
    Adopt(std::move(fresh), fd, id);
    return ERROR_SUCCESS;
}

void CRegistryStore::Adopt(Tree&& fresh, int fd, const FileIdentity& id)
{
    tree = std::move(fresh);
    // The store owns the descriptor passed in, and the previous one must be closed before its
    // number is overwritten.
    CloseQuietly(loadedFd);
    loadedFd = fd;
    identity = id;
    loaded = true;
    lastReported.clear();
}

LONG CRegistryStore::ModifyLocked(const std::function<LONG(Tree&, bool&)>& fn, std::string& message)
{
    LONG r = EnsurePath(message);
    if (r != ERROR_SUCCESS) return r;
    const std::string target = WriteTarget(path);
    std::string why;
    // Lives until the function returns, so it spans the read, the callback and the save.
    CRegistryLock lock;
    r = MakeParentFolders(target, why);
    if (r == ERROR_SUCCESS) r = lock.Acquire(target, why);
    if (r != ERROR_SUCCESS) {
        message = Problem(Unusable(target, why));
        return r;
    }

    // Always read afresh under the lock: another process may have saved
    // a moment ago.
    Tree fresh;
    int fd = -1;
    FileIdentity id;
    r = LoadRegistryFile(target, fresh, fd, id, why);
    if (r != ERROR_SUCCESS) {
        message = Problem(Unusable(target, why));
        loaded = false;
        return r;
    }
    bool changed = false;
    r = fn(fresh, changed);
    if (!changed) {
        // fn changed nothing, whether it succeeded or not: what was read is
        // the current tree.
        Adopt(std::move(fresh), fd, id);
        return r;
    }
    // The callback failed after altering its copy, so the copy is dropped and nothing is saved.
    if (r != ERROR_SUCCESS) {
        CloseQuietly(fd);
        loaded = false;
        return r;
    }
    int newFd = -1;
    FileIdentity newId;
    r = SaveRegistryFile(target, fresh, newFd, newId, why);
    CloseQuietly(fd);
    if (r != ERROR_SUCCESS) {
        message = Problem(Unusable(target, why));
        loaded = false;
        return r;
    }
    Adopt(std::move(fresh), newFd, newId);
    return r;
}

} // namespace ndx::reg
