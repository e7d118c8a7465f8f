// The MIDI queues' reserved storage.
#include "synth/EventArena.h"

// Carves aligned pieces from the newest block and recycles freed ones through a list for each
// rounded size. Allocate takes from the list first and carves only when it is empty. No lock is
// taken, so the owner must keep calls from overlapping.
CEventArena::CEventArena(size_t bytes) noexcept
{
    Grow(bytes);
}

CEventArena::~CEventArena()
{
    for (size_t i = 0; i < blockCount; ++i) ::operator delete (blocks[i].base, std::align_val_t{kAlign});
}

bool CEventArena::Grow(size_t bytes) noexcept
{
    if (blockCount == kMaxBlocks) return false;
    const size_t size = PieceSize(bytes);
    auto* base = static_cast<std::byte*>(::operator new (size, std::align_val_t{kAlign}, std::nothrow));
    if (base == nullptr) return false;
    blocks[blockCount++] = Block{base, size, 0};
    capacity += size;
    return true;
}

CEventArena::SizeClass* CEventArena::ClassFor(size_t rounded, bool create)
{
    for (SizeClass& c : classes) {
        if (c.bytes == rounded) return &c;
        // Classes fill from the front and are not removed, so the first unused entry ends the
        // search.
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
    for (size_t i = 0; i < blockCount; ++i)
        if (p >= blocks[i].base && p < blocks[i].base + blocks[i].size) return true;
    return false;
}

void* CEventArena::Allocate(size_t bytes)
{
    const size_t rounded = PieceSize(bytes == 0 ? 1 : bytes);
    SizeClass* c = ClassFor(rounded, true);
    if (c == nullptr) throw std::bad_alloc();
    if (c->free != nullptr) {
        FreePiece* piece = c->free;
        c->free = piece->next;
        return piece;
    }
    // Older blocks are carved to their end before newer ones: the owner grows
    // the arena when its queues are full, which need not be when the newest
    // block is, and the rest of a block left behind would be lost to the
    // queues that counted on it. There are few blocks, so the walk is short.
    for (size_t i = 0; i < blockCount; ++i) {
        Block& block = blocks[i];
        if (block.size - block.carved < rounded) continue;
        void* piece = block.base + block.carved;
        block.carved += rounded;
        used += rounded;
        return piece;
    }
    throw std::bad_alloc();
}

void CEventArena::Deallocate(void* piece, size_t bytes) noexcept
{
    if (piece == nullptr || !Owns(piece)) return;
    // A piece of a reservation always has its class: it was carved for it.
    SizeClass* c = ClassFor(PieceSize(bytes == 0 ? 1 : bytes), false);
    if (c == nullptr) return;
    auto* free = static_cast<FreePiece*>(piece);
    // The link overwrites the start of the freed piece. The size passed must round as it did in
    // Allocate, or the piece joins the wrong list.
    free->next = c->free;
    c->free = free;
}
