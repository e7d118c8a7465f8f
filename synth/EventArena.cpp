// The MIDI queues' reserved storage.
#include "synth/EventArena.h"

CEventArena::~CEventArena()
{
    if (base != nullptr) ::operator delete (base, std::align_val_t{kAlign});
}

CEventArena::CEventArena(size_t bytes, bool whenFull) noexcept
    : base(static_cast<std::byte*>(::operator new (Rounded(bytes), std::align_val_t{kAlign}, std::nothrow))),
      capacity(base != nullptr ? Rounded(bytes) : 0),
      heapWhenFull(whenFull)
{}

CEventArena::SizeClass* CEventArena::ClassFor(size_t rounded, bool create)
{
    for (SizeClass& c : classes) {
        if (c.bytes == rounded) return &c;
        if (c.bytes == 0) {
            if (!create) return nullptr;
            c.bytes = rounded;
            return &c;
        }
    }
    return nullptr;
}

bool CEventArena::Owns(const void* piece) const
{
    const auto* p = static_cast<const std::byte*>(piece);
    return base != nullptr && p >= base && p < base + capacity;
}

void* CEventArena::FromHeapOrFail(size_t bytes)
{
    if (!heapWhenFull) throw std::bad_alloc();
    return ::operator new(bytes);
}

void* CEventArena::Allocate(size_t bytes)
{
    const size_t rounded = Rounded(bytes == 0 ? 1 : bytes);
    SizeClass* c = ClassFor(rounded, true);
    if (c == nullptr) return FromHeapOrFail(bytes);
    if (c->free != nullptr) {
        FreePiece* piece = c->free;
        c->free = piece->next;
        return piece;
    }
    if (capacity - used < rounded) return FromHeapOrFail(bytes);
    void* piece = base + used;
    used += rounded;
    return piece;
}

void CEventArena::Deallocate(void* piece, size_t bytes) noexcept
{
    if (piece == nullptr) return;
    if (!Owns(piece)) {
        ::operator delete(piece);
        return;
    }
    // A piece of the reservation always has its class: it was carved for it.
    SizeClass* c = ClassFor(Rounded(bytes == 0 ? 1 : bytes), false);
    if (c == nullptr) return;
    auto* free = static_cast<FreePiece*>(piece);
    free->next = c->free;
    c->free = free;
}
