// CEventArena: storage for the MIDI queues, reserved when the filter is made,
// so that queueing an event and moving it to the active list take no memory
// from the heap while the stream runs. Freed pieces go back to a list of
// their size and are handed out again; nothing is returned to the heap
// before the arena goes.
//
// A reservation is one block of address space; its pages cost memory only
// once the queues have used them. When all is in use a request fails
// (std::bad_alloc, which the queues answer with E_OUTOFMEMORY) unless the
// owner has grown the arena by a further block first (Grow), which it does
// only on threads that may wait for the heap.
#pragma once

#include <cstddef>
#include <new>

class CEventArena {
public:
    CEventArena(const CEventArena&) = delete;
    CEventArena& operator=(const CEventArena&) = delete;
    // Reserves `bytes`. When the memory cannot be had the arena holds
    // nothing (Reserved() is false) and every request fails.
    explicit CEventArena(size_t bytes) noexcept;
    ~CEventArena();

    bool Reserved() const { return blockCount > 0; }
    // Reserves a further `bytes`; false when they cannot be had (or the
    // arena has all the blocks it can hold), the arena unchanged.
    bool Grow(size_t bytes) noexcept;

    // A piece of at least `bytes`, aligned for any queue node; throws
    // std::bad_alloc when it cannot be had.
    void* Allocate(size_t bytes);
    void Deallocate(void* piece, size_t bytes) noexcept;

    // Bytes of the reservations handed out so far (reused pieces count once),
    // and all there are.
    size_t Used() const { return used; }
    size_t Capacity() const { return capacity; }
    // What a request of `bytes` takes of the reservation.
    static constexpr size_t PieceSize(size_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }

private:
    static constexpr size_t kAlign = 16;
    // The queues ask for few sizes: tree nodes, deque blocks and the deque's
    // map at each size it grows through. A request of any further size fails.
    static constexpr size_t kSizeClasses = 24;
    // Each Grow adds a block; capacity doubles with each, so few are needed.
    static constexpr size_t kMaxBlocks = 24;
    struct FreePiece {
        FreePiece* next;
    };
    struct SizeClass {
        size_t bytes = 0;
        FreePiece* free = nullptr;
    };
    struct Block {
        std::byte* base = nullptr;
        size_t size = 0;
        size_t carved = 0; // bytes handed out of this block
    };

    SizeClass* ClassFor(size_t rounded, bool create);
    bool Owns(const void* piece) const;

    Block blocks[kMaxBlocks];
    size_t blockCount = 0;
    size_t used = 0;
    size_t capacity = 0;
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
