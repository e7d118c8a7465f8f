// CAtomicFile: an output file that appears whole or not at all. Data goes to
// a temporary file beside the destination (same folder, so the final rename
// stays on one file system); Commit closes it and renames it over the
// destination. Until then the destination is untouched, and a failure,
// an Abort or the destructor removes the temporary.
#pragma once

#include "host/files/FileError.h"

#include <cstddef>
#include <string>

class CAtomicFile {
public:
    CAtomicFile() = default;
    ~CAtomicFile();
    CAtomicFile(const CAtomicFile&) = delete;
    CAtomicFile& operator=(const CAtomicFile&) = delete;

    // Creates the temporary for `path`. E_UNEXPECTED when already open,
    // E_INVALIDARG for a path without a file name.
    HRESULT Create(const std::string& path, FileError* error);

    // The temporary's descriptor, -1 when nothing is open. Writers may use it
    // directly (and seek on it) but must not close it.
    int Fd() const { return fd; }
    const std::string& Path() const { return path; }
    const std::string& TempPath() const { return tempPath; }

    // Writes all of `size` bytes at the current position.
    HRESULT Write(const void* data, size_t size, FileError* error);

    // Closes and renames the temporary onto the destination. On
    // failure the temporary is removed and the destination left as it was.
    HRESULT Commit(FileError* error);

    // Closes and removes the temporary; nothing happens to the destination.
    void Abort();

private:
    int fd = -1;
    std::string path;
    std::string tempPath;
};
