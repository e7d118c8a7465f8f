// CAtomicFile: an output file that appears whole or not at all. Data goes to
// a temporary file beside the destination (same folder, so the final rename
// stays on one file system); Commit closes it and renames it over the
// destination. Until then the destination is untouched, and a failure,
// an Abort, the destructor or a stop signal removes the temporary.
//
// Only regular files are replaced that way. A destination that is a
// symbolic link is written through: the temporary goes beside the file the
// link leads to, which is replaced and keeps its mode, and the link stays a
// link. A replaced file keeps its permission bits (and, for root, its
// owner). A destination that exists but is no regular file (a device, a
// FIFO, a terminal) is opened and written in place and never removed,
// replaced or chmod'ed; so is standard output, named "-".
#pragma once

#include "host/files/FileError.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CAtomicFile {
public:
    // The name that stands for standard output.
    static constexpr const char* kStandardStream = "-";

    CAtomicFile() = default;
    ~CAtomicFile();
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;

    // Opens the output for `path`: the temporary of a regular file, or the
    // file itself. E_UNEXPECTED when already open, E_INVALIDARG for a path
    // without a file name, a folder, or standard output on a terminal.
    HRESULT Create(const std::string& path, FileError* error);

    // The descriptor written to, -1 when nothing is open. Writers may use it
    // directly (and seek on it, where it can) but must not close it.
    int Fd() const { return fd; }
    const std::string& Path() const { return path; }
    // How messages name the output: the path, or "standard output".
    std::string Name() const;
    // Empty when the output is written in place.
    const std::string& TempPath() const { return tempPath; }
    bool InPlace() const { return fd >= 0 && tempPath.empty(); }
    // Whether the descriptor can seek back (a pipe or FIFO cannot).
    bool Seekable() const { return seekable; }

    // Writes all of `size` bytes at the current position.
    HRESULT Write(const void* data, size_t size, FileError* error);

    // Closes and renames the temporary onto the destination (an output
    // written in place is only closed). On failure the temporary is
    // removed and the destination left as it was.
    HRESULT Commit(FileError* error);

    // Closes and removes the temporary; nothing happens to the destination.
    void Abort();

private:
    HRESULT OpenInPlace(const std::string& target, FileError* error);
    void Forget();

    int fd = -1;
    bool ownsFd = true;
    bool seekable = false;
    uint64_t listed = 0; // the temporary's entry in the stop-signal list
    std::string path;    // as given
    std::string target;  // the file really written: links followed
    std::string tempPath;
};

// The file a path names once symbolic links are followed (the path itself
// when it is no link; a dangling link gives the file it would create).
std::string FollowLinks(const std::string& path);
