// A recursive critical section with an RAII guard, and interlocked counters.
#pragma once

#include "platform/win32/RecordLayout.h"
#include "platform/win32/Types.h"

#include <atomic>

#if defined(_WIN32)

// On Windows the section is the system's own. Only its size and alignment
// matter to this side; RecordLayout.h holds it and the system's declaration
// to the same size.
struct NDX_CRITICAL_SECTION {
    void* debugInfo;
    LONG lockCount;
    LONG recursionCount;
    void* owningThread;
    void* lockSemaphore;
    UINT_PTR spinCount;
};
static_assert(sizeof(NDX_CRITICAL_SECTION) == ndx::layout::critical_section::size);

NDX_EXPORT void NDX_WINAPI InitializeCriticalSection(NDX_CRITICAL_SECTION* section);
NDX_EXPORT void NDX_WINAPI DeleteCriticalSection(NDX_CRITICAL_SECTION* section);
NDX_EXPORT void NDX_WINAPI EnterCriticalSection(NDX_CRITICAL_SECTION* section);
NDX_EXPORT void NDX_WINAPI LeaveCriticalSection(NDX_CRITICAL_SECTION* section);
NDX_EXPORT BOOL NDX_WINAPI TryEnterCriticalSection(NDX_CRITICAL_SECTION* section);

// A system critical section: re-entrant, as the streaming path needs.
class CCritSec {
public:
    CCritSec() { InitializeCriticalSection(&section); }
    ~CCritSec() { DeleteCriticalSection(&section); }
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;

    void Lock() { EnterCriticalSection(&section); }
    void Unlock() { LeaveCriticalSection(&section); }
    bool TryLock() { return TryEnterCriticalSection(&section) != FALSE; }

private:
    NDX_CRITICAL_SECTION section;
};

#else

#include <mutex>
#include <thread>

// Re-entry is the common case on the streaming path (the filter lock is
// taken again by every sub-block's dispatch), so the owner is kept beside a
// plain mutex: a thread that already holds the section only counts, and
// only the outermost Lock and Unlock touch the mutex.
//
// The owner is read without the mutex by threads that do not hold it. Only
// the holder ever stores its own identity there and it clears it before it
// lets the mutex go, so a thread finds its own identity exactly while it
// holds the section; relaxed order is enough for that, and the mutex orders
// everything else. `depth` is touched only by the holder.
class CCritSec {
public:
    CCritSec() = default;
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;

    void Lock()
    {
        const std::thread::id self = std::this_thread::get_id();
        if (owner.load(std::memory_order_relaxed) == self) {
            ++depth;
            return;
        }
        mutex.lock();
        owner.store(self, std::memory_order_relaxed);
        depth = 1;
    }
    void Unlock()
    {
        if (--depth != 0) return;
        owner.store(std::thread::id(), std::memory_order_relaxed);
        mutex.unlock();
    }
    bool TryLock()
    {
        const std::thread::id self = std::this_thread::get_id();
        if (owner.load(std::memory_order_relaxed) == self) {
            ++depth;
            return true;
        }
        if (!mutex.try_lock()) return false;
        owner.store(self, std::memory_order_relaxed);
        depth = 1;
        return true;
    }

private:
    static_assert(std::atomic<std::thread::id>::is_always_lock_free);

    std::mutex mutex;
    std::atomic<std::thread::id> owner{};
    unsigned long depth = 0;
};

#endif

// Holds the lock for its scope; every way out releases it.
class CAutoLock {
public:
    explicit CAutoLock(CCritSec* lock) : lock(lock)
    {
        if (lock) lock->Lock();
    }
    ~CAutoLock()
    {
        if (lock) lock->Unlock();
    }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CCritSec* lock;
};

// Interlocked increment and decrement on 32-bit counters shared between
// threads. The system's are compiler intrinsics on both Windows targets (a
// locked add), which is what the atomics compile to, so both back ends share these.
inline LONG InterlockedIncrement(std::atomic<LONG>* v)
{
    return v->fetch_add(1, std::memory_order_acq_rel) + 1;
}
inline LONG InterlockedDecrement(std::atomic<LONG>* v)
{
    return v->fetch_sub(1, std::memory_order_acq_rel) - 1;
}
