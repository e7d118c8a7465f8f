// The allocator behind the strings and map nodes of the name objects. It draws
// on the task allocator's failure countdown, so a test can make any single
// string or node allocation fail; a failure throws std::bad_alloc, which the
// interface methods catch and turn into E_OUTOFMEMORY.
#pragma once

#include "platform/com/TaskMem.h"

#include <cstddef>
#include <map>
#include <memory>
#include <new>
#include <string>

template <class T>
struct NamesAllocator {
    using value_type = T;

    NamesAllocator() noexcept = default;
    template <class U>
    NamesAllocator(const NamesAllocator<U>&) noexcept
    {}

    T* allocate(std::size_t n)
    {
        if (NdxAllocationShouldFail()) throw std::bad_alloc();
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>().deallocate(p, n); }

    template <class U>
    bool operator==(const NamesAllocator<U>&) const noexcept
    {
        return true;
    }
};

// 8-bit text in the ANSI code page.
using NameString = std::basic_string<char, std::char_traits<char>, NamesAllocator<char>>;

template <class V>
using NamesMap = std::map<INT, V, std::less<INT>, NamesAllocator<std::pair<const INT, V>>>;
