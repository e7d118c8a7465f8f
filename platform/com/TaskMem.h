// The process-wide task allocator, shared by the module and the host, with a
// failure-injection hook for tests. Objects the system creates go through
// NdxNew so that tests can make any single allocation fail.
#pragma once

#include "platform/win32/Types.h"

#include <cstddef>
#include <new>
#include <utility>

NDX_EXPORT void* NDX_WINAPI CoTaskMemAlloc(size_t cb);
NDX_EXPORT void* NDX_WINAPI CoTaskMemRealloc(void* pv, size_t cb);
NDX_EXPORT void NDX_WINAPI CoTaskMemFree(void* pv);

// Test hook: the allocation `countdown` steps from now fails (0 = the next
// one); a negative value switches injection off. Counts CoTaskMemAlloc,
// CoTaskMemRealloc and every NdxNew.
NDX_EXPORT void NdxFailAllocationAfter(LONG countdown);
// Consumes one step of the countdown; TRUE when this allocation must fail.
NDX_EXPORT BOOL NdxAllocationShouldFail(void);
// Number of allocations counted since the process started (tests use it to
// walk every allocation of a path).
NDX_EXPORT LONG NdxAllocationCount(void);

// Allocates and constructs an object; null when memory is short (injected or
// real, including a constructor that runs out of memory).
template <class T, class... A>
T* NdxNew(A&&... args) noexcept
{
    if (NdxAllocationShouldFail()) return nullptr;
    try {
        return new (std::nothrow) T(std::forward<A>(args)...);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
