// The hook through which the module counts name lists and providers among its
// live objects.
#pragma once

#include <atomic>

// Called once per name list or provider constructed and once per one
// destroyed, so that the module can count them as live objects and stay
// loaded while a host holds one. Both are null until the module wires them.
struct NamesLiveObjectHooks {
    static inline std::atomic<void (*)()> onCreate{nullptr};
    static inline std::atomic<void (*)()> onDestroy{nullptr};

    static void Created()
    {
        if (auto f = onCreate.load(std::memory_order_relaxed)) f();
    }
    static void Destroyed()
    {
        if (auto f = onDestroy.load(std::memory_order_relaxed)) f();
    }
};
