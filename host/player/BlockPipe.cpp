// Blocks between a producer and a consumer thread.
#include "host/player/BlockPipe.h"

// Moves pointers to a fixed set of blocks around a ring: free queue, producer, full queue,
// consumer and back through Release. The storage vector owns the blocks and must not be resized,
// since both queues point into it. One mutex guards the queues and flags, and both sides wait on
// one condition variable, so changes wake all waiters.
CBlockPipe::CBlockPipe(size_t blocks, size_t samplesPerBlock) : storage(blocks)
{
    for (Block& b : storage) {
        b.samples.resize(samplesPerBlock);
        freeBlocks.push_back(&b);
    }
}

CBlockPipe::Block* CBlockPipe::AcquireFree()
{
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [this] { return cancelled || !freeBlocks.empty(); });
    if (cancelled) return nullptr;
    Block* b = freeBlocks.front();
    freeBlocks.pop_front();
    return b;
}

void CBlockPipe::PushFull(Block* block)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        fullBlocks.push_back(block);
    }
    changed.notify_all();
}

void CBlockPipe::Finish()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        finished = true;
    }
    changed.notify_all();
}

CBlockPipe::Block* CBlockPipe::AcquireFull()
{
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [this] { return cancelled || finished || !fullBlocks.empty(); });
    // After Finish the queued blocks are still handed out, and null comes once they run out.
    // Cancel gives null at once, even with blocks queued.
    if (cancelled || fullBlocks.empty()) return nullptr;
    Block* b = fullBlocks.front();
    fullBlocks.pop_front();
    return b;
}

void CBlockPipe::Release(Block* block)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        block->frames = 0;
        freeBlocks.push_back(block);
    }
    changed.notify_all();
}

void CBlockPipe::Cancel()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        cancelled = true;
    }
    changed.notify_all();
}

bool CBlockPipe::Cancelled() const
{
    std::lock_guard<std::mutex> guard(lock);
    return cancelled;
}
