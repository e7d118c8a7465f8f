// CEventArena: storage for the MIDI queues, reserved once when the filter is
// made, so that queueing an event and moving it to the active list take no
// memory from the heap while the stream runs. Freed pieces go back to a list
// of their size and are handed out again; nothing is returned to the heap
// before the arena goes.
//
// The reservation is one block of address space; its pages cost memory only
// once the queues have used them. When it is used up, an arena either fails
// the request (std::bad_alloc, which the queues answer with E_OUTOFMEMORY)
// or, if so made, takes further pieces from the heap.
#pragma once

#include <cstddef>
#include <new>

class CEventArena {
public:
    CEventArena(const CEventArena&) = delete;
    CEventArena& operator=(const CEventArena&) = delete;
    // Reserves `bytes`. When the memory cannot be had the arena holds
    // nothing (Reserved() is false) and every request goes by the rule for a
    // full arena.
    CEventArena(size_t bytes, bool heapWhenFull) noexcept;
    ~CEventArena();

    bool Reserved() const { return base != nullptr; }

    // A piece of at least `bytes`, aligned for any queue node; throws
    // std::bad_alloc when it cannot be had.
    void* Allocate(size_t bytes);
    void Deallocate(void* piece, size_t bytes) noexcept;

    // Bytes of the reservation handed out so far (reused pieces count once).
    size_t Used() const { return used; }
    size_t Capacity() const { return capacity; }
    // What a request of `bytes` takes of the reservation.
    static constexpr size_t PieceSize(size_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }

private:
    static constexpr size_t kAlign = 16;
    // The queues ask for few sizes: tree nodes, deque blocks and the deque's
    // map at each size it grows through. Pieces of any further size come
    // from the full-arena rule.
    static constexpr size_t kSizeClasses = 16;
    struct FreePiece {
        FreePiece* next;
    };
    struct SizeClass {
        size_t bytes = 0;
        FreePiece* free = nullptr;
    };

    static size_t Rounded(size_t bytes) { return PieceSize(bytes); }
    SizeClass* ClassFor(size_t rounded, bool create);
    bool Owns(const void* piece) const;
    void* FromHeapOrFail(size_t bytes);

    std::byte* base = nullptr;
    size_t capacity = 0;
    size_t used = 0;
    bool heapWhenFull = false;
    SizeClass classes[kSizeClasses];
};

// The queues' allocator: pieces from an arena, or from the heap when made
// without one (a queue outside a filter, as tests build them).
template <class T>
class CArenaAllocator {
public:
    using value_type = T;

    CArenaAllocator() noexcept = default;
    explicit CArenaAllocator(CEventArena* arena) noexcept : arena(arena) {}
    template <class U>
    CArenaAllocator(const CArenaAllocator<U>& other) noexcept : arena(other.arena)
    {}

    T* allocate(size_t n)
    {
        if (arena == nullptr) return static_cast<T*>(::operator new(Bytes(n)));
        return static_cast<T*>(arena->Allocate(Bytes(n)));
    }
    void deallocate(T* p, size_t n) noexcept
    {
        if (arena == nullptr) ::operator delete(p);
        else arena->Deallocate(p, Bytes(n));
    }

    friend bool operator==(const CArenaAllocator& a, const CArenaAllocator& b) { return a.arena == b.arena; }

    CEventArena* arena = nullptr;

private:
    // T is a pointer when a deque asks for its map of blocks.
    static constexpr size_t Bytes(size_t n) { return n * sizeof(T); } // NOLINT(bugprone-sizeof-expression)
};
