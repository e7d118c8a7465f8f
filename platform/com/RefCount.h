// CRefCount: the interlocked reference count every COM object of the project
// keeps. A Release never takes it below a floor (0 unless the object says
// otherwise): one on a count already there is refused and changes nothing,
// so a Release too many can neither wrap the count nor free an object twice.
#pragma once

#include "platform/win32/CritSec.h"

#include <atomic>

class CRefCount {
public:
    constexpr explicit CRefCount(LONG initial) noexcept : count(initial) {}
    CRefCount(const CRefCount&) = delete;
    CRefCount& operator=(const CRefCount&) = delete;

    // Adds one reference; the new count.
    LONG Increment() noexcept { return InterlockedIncrement(&count); }

    // Takes one reference away unless the count is at `floor` or below. True
    // with `left` the new count; false (refused, nothing changed) with `left`
    // the count as it was found.
    bool Decrement(LONG& left, LONG floor = 0) noexcept
    {
        LONG now = count.load(std::memory_order_relaxed);
        do {
            if (now <= floor) {
                left = now;
                return false;
            }
        } while (!count.compare_exchange_weak(now, now - 1, std::memory_order_acq_rel, std::memory_order_relaxed));
        left = now - 1;
        return true;
    }

    LONG Get() const noexcept { return count.load(std::memory_order_acquire); }

    // Sets the count outright: a pool handing a sample out afresh, or an
    // object about to be deleted whose destructor may still take and drop a
    // reference (at 1 that Release cannot reach 0 and delete it again).
    void Set(LONG value) noexcept { count.store(value, std::memory_order_release); }

private:
    std::atomic<LONG> count;
};
