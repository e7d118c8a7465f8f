// The task allocator over malloc, with the process-wide failure countdown.
#include "platform/com/TaskMem.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<LONG> failCountdown{-1};
std::atomic<LONG> allocationCount{0};
} // namespace

NDX_EXPORT void NdxFailAllocationAfter(LONG countdown) { failCountdown.store(countdown); }

NDX_EXPORT LONG NdxAllocationCount(void) { return allocationCount.load(); }

NDX_EXPORT BOOL NdxAllocationShouldFail(void)
{
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    LONG c = failCountdown.load();
    while (c >= 0) {
        if (failCountdown.compare_exchange_weak(c, c - 1)) return c == 0 ? TRUE : FALSE;
    }
    return FALSE;
}

NDX_EXPORT void* CoTaskMemAlloc(size_t cb)
{
    if (NdxAllocationShouldFail()) return nullptr;
    return std::malloc(cb == 0 ? 1 : cb);
}

NDX_EXPORT void* CoTaskMemRealloc(void* pv, size_t cb)
{
    if (NdxAllocationShouldFail()) return nullptr;
    return std::realloc(pv, cb == 0 ? 1 : cb);
}

NDX_EXPORT void CoTaskMemFree(void* pv) { std::free(pv); }
