// The critical section: re-entry by its holder, exclusion of every other
// thread until the holder's last Unlock, and TryLock on both sides.
#include "platform/win32/CritSec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Whether another thread can take the section right now.
bool FreeForOthers(CCritSec& lock)
{
    bool free = false;
    std::thread([&] {
        free = lock.TryLock();
        if (free) lock.Unlock();
    }).join();
    return free;
}

} // namespace

TEST(CritSec, HeldUntilTheLastUnlockOfItsHolder)
{
    CCritSec lock;
    EXPECT_TRUE(FreeForOthers(lock));
    for (int depth = 1; depth <= 3; ++depth) {
        SCOPED_TRACE(depth);
        for (int i = 0; i < depth; ++i) {
            // Lock and TryLock both re-enter.
            if (i % 2 == 0) lock.Lock();
            else EXPECT_TRUE(lock.TryLock());
        }
        for (int i = 0; i < depth; ++i) {
            EXPECT_FALSE(FreeForOthers(lock)) << "after " << i << " of " << depth << " unlocks";
            lock.Unlock();
        }
        EXPECT_TRUE(FreeForOthers(lock));
    }
    {
        CAutoLock outer(&lock);
        CAutoLock inner(&lock);
        EXPECT_FALSE(FreeForOthers(lock));
    }
    EXPECT_TRUE(FreeForOthers(lock));
}

// Threads that nest the section keep a plain counter exact; a thread that
// finds it taken waits, and TryLock of a thread that does not hold it fails
// while another does.
TEST(CritSec, ExcludesOtherThreadsAtEveryDepth)
{
    CCritSec lock;
    long counter = 0;
    std::atomic<int> refusals{0};
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                if ((i + t) % 3 == 0) {
                    if (!lock.TryLock()) {
                        refusals.fetch_add(1, std::memory_order_relaxed);
                        lock.Lock();
                    }
                } else {
                    lock.Lock();
                }
                const long seen = counter;
                {
                    CAutoLock again(&lock);
                    counter = seen + 1;
                }
                lock.Unlock();
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(long(kThreads) * kRounds, counter);
    EXPECT_TRUE(FreeForOthers(lock));
}
