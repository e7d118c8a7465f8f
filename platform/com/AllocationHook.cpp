// The allocation countdown tests use to make one chosen allocation fail. It
// counts every NdxNew and, on Linux, every task allocation; on Windows the
// task allocator is the system's and only the module's own allocations count.
#include "platform/com/TaskMem.h"

#include <atomic>

namespace {
std::atomic<LONG> failCountdown{-1};
std::atomic<LONG> allocationCount{0};
} // namespace

NDX_EXPORT void NdxFailAllocationAfter(LONG countdown)
{
    failCountdown.store(countdown);
}

NDX_EXPORT LONG NdxAllocationCount(void)
{
    return allocationCount.load();
}

NDX_EXPORT BOOL NdxAllocationShouldFail(void)
{
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    LONG c = failCountdown.load();
    while (c >= 0) {
        if (failCountdown.compare_exchange_weak(c, c - 1)) return c == 0 ? TRUE : FALSE;
    }
    return FALSE;
}
