// Module handles over the dynamic loader, and the per-thread last error.
#include "platform/win32/Module.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

namespace {

thread_local DWORD lastError = 0;

struct link_map* ProgramMap()
{
    void* self = ::dlopen(nullptr, RTLD_LAZY);
    struct link_map* map = nullptr;
    if (self != nullptr) {
        if (::dlinfo(self, RTLD_DI_LINKMAP, &map) != 0) map = nullptr;
        ::dlclose(self);
    }
    return map;
}

struct HandleSearch {
    const void* handle;
    struct link_map* head;
    struct link_map* found;
};

// Runs while the loader holds its list lock, so walking the list of loaded
// objects is safe against a concurrent dlopen or dlclose. Only pointer values
// are compared: the candidate itself is never dereferenced.
int FindHandleInList(struct dl_phdr_info*, size_t, void* data)
{
    auto* search = static_cast<HandleSearch*>(data);
    for (struct link_map* m = search->head; m != nullptr; m = m->l_next)
        if (m == search->handle) {
            search->found = m;
            break;
        }
    return 1; // one walk of the list is enough
}

// The loaded object the handle names: null for the program, a dlopen handle,
// or any address inside an object.
struct link_map* MapOf(const void* handle)
{
    struct link_map* program = ProgramMap();
    if (handle == nullptr) return program;
    HandleSearch search{handle, program, nullptr};
    if (program != nullptr) ::dl_iterate_phdr(&FindHandleInList, &search);
    if (search.found != nullptr) return search.found;
    Dl_info info{};
    struct link_map* map = nullptr;
    if (::dladdr1(handle, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0) return nullptr;
    return map;
}

bool PathOf(struct link_map* map, std::string& out)
{
    if (map == nullptr) return false;
    const char* name = map->l_name;
    if (name == nullptr || *name == '\0' || map == ProgramMap()) {
        std::vector<char> buf(4096);
        for (;;) {
            const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
            if (n < 0) return false;
            if (static_cast<size_t>(n) < buf.size()) {
                out.assign(buf.data(), static_cast<size_t>(n));
                return true;
            }
            buf.resize(buf.size() * 2);
        }
    }
    if (name[0] == '/') {
        out = name;
        return true;
    }
    // Loaded by a relative name: resolve it once, now.
    if (char* real = ::realpath(name, nullptr)) {
        out = real;
        std::free(real);
    } else {
        out = name;
    }
    return true;
}

} // namespace

NDX_EXPORT DWORD GetLastError(void)
{
    return lastError;
}

NDX_EXPORT void SetLastError(DWORD error)
{
    lastError = error;
}

NDX_EXPORT DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size)
{
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string path;
    try {
        if (!PathOf(MapOf(module), path)) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_OUTOFMEMORY);
        return 0;
    }
    if (path.size() >= size) {
        std::memcpy(fileName, path.data(), size - 1);
        fileName[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(fileName, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

NDX_EXPORT HMODULE NdxModuleFromAddress(const void* address)
{
    Dl_info info{};
    if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fbase == nullptr) return nullptr;
    return static_cast<HMODULE>(info.dli_fbase);
}
