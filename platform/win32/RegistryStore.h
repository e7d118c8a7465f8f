// The stand-in registry's per-process store: the tree of the file it last
// read, kept with an open descriptor of that file so that a changed identity
// of the path means another writer; the table of open key handles; and the
// one place problems are handed to the presenter. Readers re-read the file
// only when it changed and take no file lock; every change takes the lock
// file, reads the file afresh, applies itself and saves.
#pragma once

#include "platform/win32/RegistryDisk.h"
#include "platform/win32/RegistryTree.h"

#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace ndx::reg {

// What an open key handle names: a root and the path below it, with the
// rights it was opened with. Keys are found again by path on every call, so
// a handle to a deleted key answers ERROR_KEY_DELETED.
struct Handle {
    int root = kClassesRoot;
    std::vector<std::string> path;
    REGSAM access = 0;
};

// The key h names in tree, or null when it is gone.
Key* Resolve(Tree& tree, const Handle& h);

class CRegistryStore {
public:
    // Never destroyed: registry calls may come from other modules' static
    // destructors at exit.
    static CRegistryStore& Instance();

    // Runs fn over the current tree (re-read when the file changed).
    LONG Read(const std::function<LONG(Tree&)>& fn);
    // Runs fn over a fresh read of the file under the file lock and saves the
    // result when fn succeeded and set changed.
    LONG Modify(const std::function<LONG(Tree&, bool& changed)>& fn);

    // The handle table. LookupHandle is called from inside Read or Modify
    // (the store's mutex held); the others take it themselves.
    LONG LookupHandle(HKEY key, Handle& out) const;
    HKEY AddHandle(Handle h);
    LONG CloseHandle(HKEY key);

    // Which file: NdxRegistrySetPath, NdxRegistryGetPath, NdxRegistryReload.
    LONG SetPath(const char* p);
    LONG GetPath(char* buffer, DWORD* size);
    LONG Reload();

private:
    CRegistryStore();

    static void ForkPrepare();
    static void ForkParent();
    static void ForkChild();
    static void Present(const std::string& message);

    void Forget();
    // A problem for the presenter, once: the same problem again stays quiet
    // until something succeeds in between.
    std::string Problem(const std::string& text);
    LONG EnsurePath(std::string& message);
    LONG Refresh(std::string& message);
    void Adopt(Tree&& fresh, int fd, const FileIdentity& id);
    LONG ModifyLocked(const std::function<LONG(Tree&, bool&)>& fn, std::string& message);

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

} // namespace ndx::reg
