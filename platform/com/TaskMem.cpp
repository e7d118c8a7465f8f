// The task allocator over malloc; each allocation consumes a step of the
// failure countdown (AllocationHook.cpp).
#include "platform/com/TaskMem.h"

#include <cstdlib>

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

NDX_EXPORT void CoTaskMemFree(void* pv)
{
    std::free(pv);
}
