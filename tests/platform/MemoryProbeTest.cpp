// The memory probes against real mappings: stack, heap, inaccessible,
// read-only and unmapped pages, ranges straddling two kinds, and wrapping.
#include "platform/win32/MemoryProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

// A run of pages mapped read-write; each page's protection can then be changed.
class Pages {
public:
    explicit Pages(size_t count) : count(count)
    {
        void* p = mmap(nullptr, count * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    }
    ~Pages()
    {
        if (base) munmap(base, count * kPage);
    }
    char* Page(size_t i) const { return base + i * kPage; }
    bool Protect(size_t i, int prot) const { return mprotect(Page(i), kPage, prot) == 0; }
    // Leaves a hole: the page is no longer mapped at all.
    bool Unmap(size_t i) const { return munmap(Page(i), kPage) == 0; }
    bool Ok() const { return base != nullptr; }

private:
    char* base;
    size_t count;
};

struct Verdict {
    BOOL badRead;
    BOOL badWrite;
};

Verdict Probe(void* p, size_t cb)
{
    return {IsBadReadPtr(p, cb), IsBadWritePtr(p, cb)};
}

TEST(MemoryProbe, OrdinaryMemoryIsGood)
{
    char stack[64];
    auto heap = std::make_unique<char[]>(100000);
    static char data[32];
    for (auto [p, cb] :
         {std::pair<void*, size_t>{stack, sizeof stack}, {heap.get(), 100000}, {data, 32}, {stack + 63, 1}}) {
        Verdict v = Probe(p, cb);
        EXPECT_FALSE(v.badRead) << p;
        EXPECT_FALSE(v.badWrite) << p;
    }
}

TEST(MemoryProbe, NullSizeZeroAndWrapping)
{
    EXPECT_TRUE(IsBadReadPtr(nullptr, 1));
    EXPECT_TRUE(IsBadWritePtr(nullptr, 1));
    // A size of 0 asks about nothing, wherever it points.
    EXPECT_FALSE(IsBadReadPtr(nullptr, 0));
    EXPECT_FALSE(IsBadWritePtr(nullptr, 0));
    EXPECT_FALSE(IsBadReadPtr(reinterpret_cast<void*>(16), 0));

    char stack[16];
    EXPECT_TRUE(IsBadReadPtr(stack, UINTPTR_MAX));
    EXPECT_TRUE(IsBadWritePtr(stack, UINTPTR_MAX));
    void* top = reinterpret_cast<void*>(UINTPTR_MAX - 7);
    EXPECT_TRUE(IsBadReadPtr(top, 8 + 1));
    EXPECT_TRUE(IsBadReadPtr(top, 8)); // ends exactly at the top: does not wrap, but is not ours
    // Low and kernel addresses are never the process's memory.
    EXPECT_TRUE(IsBadReadPtr(reinterpret_cast<void*>(4096), 4));
    EXPECT_TRUE(IsBadWritePtr(reinterpret_cast<void*>(UINTPTR_MAX - 4095), 4));
}

TEST(MemoryProbe, PageProtectionsAndHoles)
{
    // Pages: 0 rw, 1 none, 2 read-only, 3 rw, 4 unmapped, 5 rw.
    Pages pages(6);
    ASSERT_TRUE(pages.Ok());
    std::memset(pages.Page(2), 0x5A, kPage);
    ASSERT_TRUE(pages.Protect(1, PROT_NONE));
    ASSERT_TRUE(pages.Protect(2, PROT_READ));
    ASSERT_TRUE(pages.Unmap(4));

    struct Case {
        const char* what;
        char* p;
        size_t cb;
        BOOL badRead, badWrite;
    } cases[] = {
        {"rw page", pages.Page(0), kPage, FALSE, FALSE},
        {"inaccessible page", pages.Page(1), 1, TRUE, TRUE},
        {"read-only page", pages.Page(2), kPage, FALSE, TRUE},
        {"read-only tail byte", pages.Page(2) + kPage - 1, 1, FALSE, TRUE},
        {"unmapped page", pages.Page(4), 8, TRUE, TRUE},
        {"rw into inaccessible", pages.Page(1) - 8, 16, TRUE, TRUE},
        {"read-only into rw", pages.Page(3) - 8, 16, FALSE, TRUE},
        {"rw into unmapped", pages.Page(4) - 8, 16, TRUE, TRUE},
        {"unmapped into rw", pages.Page(5) - 8, 16, TRUE, TRUE},
        {"rw up to the hole", pages.Page(3), kPage, FALSE, FALSE},
        {"rw after the hole", pages.Page(5), kPage, FALSE, FALSE},
        {"across all", pages.Page(0), 6 * kPage, TRUE, TRUE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsBadReadPtr(c.p, c.cb), c.badRead) << c.what;
        EXPECT_EQ(IsBadWritePtr(c.p, c.cb), c.badWrite) << c.what;
    }
    // Probing read the read-only page without changing it.
    EXPECT_EQ(static_cast<unsigned char>(pages.Page(2)[0]), 0x5A);
}

TEST(MemoryProbe, LongRangesAreProbedToTheirLastPage)
{
    // More pages than one kernel request carries, with the bad one far in.
    const size_t n = 600;
    Pages pages(n);
    ASSERT_TRUE(pages.Ok());
    EXPECT_FALSE(IsBadReadPtr(pages.Page(0), n * kPage));
    EXPECT_FALSE(IsBadWritePtr(pages.Page(0), n * kPage));
    // Whichever single page turns bad, both probes over the whole range see it.
    int missedRead = 0, missedWrite = 0;
    for (size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(pages.Protect(i, PROT_NONE));
        missedRead += !IsBadReadPtr(pages.Page(0), n * kPage);
        ASSERT_TRUE(pages.Protect(i, PROT_READ));
        missedWrite += !IsBadWritePtr(pages.Page(0), n * kPage);
        ASSERT_TRUE(pages.Protect(i, PROT_READ | PROT_WRITE));
    }
    EXPECT_EQ(missedRead, 0);
    EXPECT_EQ(missedWrite, 0);
    ASSERT_TRUE(pages.Protect(n - 1, PROT_NONE));
    EXPECT_FALSE(IsBadReadPtr(pages.Page(0), (n - 1) * kPage));
}

TEST(MemoryProbe, ProbesFromManyThreadsWhileMappingsChange)
{
    Pages fixed(2);
    ASSERT_TRUE(fixed.Ok());
    ASSERT_TRUE(fixed.Protect(1, PROT_READ));
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (IsBadWritePtr(fixed.Page(0), kPage) || !IsBadWritePtr(fixed.Page(1), 1) ||
                    IsBadReadPtr(fixed.Page(1), kPage))
                    ++wrong;
            }
        });
    threads.emplace_back([] {
        for (int i = 0; i < 200; ++i) {
            Pages churn(3);
            if (churn.Ok()) churn.Protect(1, PROT_NONE);
        }
    });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
