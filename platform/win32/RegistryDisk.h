// The registry file on disk: where it lives, how a change of it by another
// process is seen, reading it whole, and saving it atomically under a lock
// file. POSIX only; nothing here keeps state between calls.
//
// Every failure fills `why` with a short account ("open: Permission denied")
// for the store to put in the message the user is shown.
#pragma once

#include "platform/win32/RegistryTree.h"

#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace ndx::reg {

// What tells one state of a file from another: while the file is held open
// its inode cannot be reused, so a changed identity reliably means a new
// file or a new write.
struct FileIdentity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};

    static FileIdentity Of(const struct stat& st);
    bool operator==(const FileIdentity& o) const;
};

// The file named by the environment: NODRIX_REGISTRY (made absolute), else
// under $XDG_DATA_HOME, else under the home folder; empty when there is none.
std::string RegistryPathFromEnvironment();
// p made absolute against the working folder; empty when that is unknown.
std::string MakeAbsolute(const std::string& p);

// The identity of path now (stat follows a symbolic link, so it is the file
// itself's); *known is false when stat failed other than by a missing file.
FileIdentity CurrentIdentity(const std::string& path, bool* known);

// The file writes go to: the target of a symbolic link, so that a registry
// kept elsewhere through a link stays there.
std::string WriteTarget(const std::string& path);

void CloseQuietly(int& fd);

// Creates the missing folders of target's parent (private to the user).
LONG MakeParentFolders(const std::string& target, std::string& why);

// Reads file into out. A missing file is an empty registry. On success fd
// holds the open file (or -1 when there is none) and id its identity.
// ERROR_BADDB for a file that does not parse, ERROR_REGISTRY_IO_FAILED for
// one that cannot be read.
LONG LoadRegistryFile(const std::string& file, Tree& out, int& fd, FileIdentity& id, std::string& why);

// Writes tree to a new file beside target, syncs it and renames it over
// target. On success fd is the new file, still open, and id its identity.
LONG SaveRegistryFile(const std::string& target, const Tree& tree, int& fd, FileIdentity& id, std::string& why);

// The inter-process lock every change holds: an exclusive lock on the file
// beside target named target + ".lock", released when this goes.
class CRegistryLock {
public:
    CRegistryLock() = default;
    ~CRegistryLock() { CloseQuietly(fd); } // closing releases the lock
    CRegistryLock(const CRegistryLock&) = delete;
    CRegistryLock& operator=(const CRegistryLock&) = delete;

    // Opens and locks the lock file. A lock file removed and recreated by someone meanwhile is detected and
    // locked again, so every writer always locks the same inode.
    LONG Acquire(const std::string& target, std::string& why);

private:
    int fd = -1;
};

} // namespace ndx::reg
