// Shared test fixture for the name objects: counts live lists and providers
// through the module's hook, so every test ends by proving nothing leaked.
#pragma once

#include "names/LiveObjectHooks.h"
#include "platform/com/ComPtr.h"
#include "platform/com/TaskMem.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

class NamesTest : public ::testing::Test {
protected:
    static inline std::atomic<int> live{0};
    static void Up() { live.fetch_add(1); }
    static void Down() { live.fetch_sub(1); }

    void SetUp() override
    {
        NdxFailAllocationAfter(-1);
        live = 0;
        NamesLiveObjectHooks::onCreate = &Up;
        NamesLiveObjectHooks::onDestroy = &Down;
    }
    void TearDown() override
    {
        NdxFailAllocationAfter(-1);
        EXPECT_EQ(live.load(), 0) << "a name object outlived its last reference";
        NamesLiveObjectHooks::onCreate = nullptr;
        NamesLiveObjectHooks::onDestroy = nullptr;
    }

    // Makes an object through the task allocator and takes its first reference.
    template <class T, class... A>
    static ComPtr<T> Make(A&&... args)
    {
        return ComPtr<T>(NdxNew<T>(std::forward<A>(args)...));
    }
};

// Two pages: the first readable only, the second inaccessible; or the first
// writable and the second inaccessible, so that a buffer can end on the edge.
class ProtectedPages {
public:
    explicit ProtectedPages(int firstPageProt)
    {
        page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        base = static_cast<char*>(p);
        std::memset(base, 'x', page);
        mprotect(base, page, firstPageProt);
        mprotect(base + page, page, PROT_NONE);
    }
    ~ProtectedPages()
    {
        if (base) munmap(base, 2 * page);
    }
    ProtectedPages(const ProtectedPages&) = delete;
    ProtectedPages& operator=(const ProtectedPages&) = delete;

    char* Start() const { return base; }
    // n bytes before the inaccessible page.
    char* Tail(size_t n) const { return base + page - n; }
    bool Ok() const { return base != nullptr; }

private:
    char* base = nullptr;
    size_t page = 0;
};

inline std::string Bytes(const char* p, size_t n)
{
    return std::string(p, n);
}
