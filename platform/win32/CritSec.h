// A recursive critical section with an RAII guard, and interlocked counters.
#pragma once

#include "platform/win32/Types.h"

#include <atomic>
#include <mutex>

class CCritSec {
public:
    CCritSec() = default;
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;
    void Lock() { mutex.lock(); }
    void Unlock() { mutex.unlock(); }
    bool TryLock() { return mutex.try_lock(); }

private:
    std::recursive_mutex mutex;
};

// Holds the lock for its scope; every way out releases it.
class CAutoLock {
public:
    explicit CAutoLock(CCritSec* lock) : lock(lock) { if (lock) lock->Lock(); }
    ~CAutoLock() { if (lock) lock->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CCritSec* lock;
};

// Interlocked increment and decrement on 32-bit counters shared between threads.
inline LONG InterlockedIncrement(std::atomic<LONG>* v) { return v->fetch_add(1, std::memory_order_acq_rel) + 1; }
inline LONG InterlockedDecrement(std::atomic<LONG>* v) { return v->fetch_sub(1, std::memory_order_acq_rel) - 1; }
