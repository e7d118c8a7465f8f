// CBlockPipe: a few audio blocks handed back and forth between two threads,
// so that file reading and writing run beside the plug-in's streaming
// thread instead of in turn with it. The producer fills a free block and
// hands it on; the consumer takes full blocks in order and gives them back.
// With every block in use the producer waits: memory stays fixed however
// long the file.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

class CBlockPipe {
public:
    struct Block {
        std::vector<float> samples;
        size_t frames = 0;
    };

    // Allocates every block now; throws std::bad_alloc when it cannot.
    CBlockPipe(size_t blocks, size_t samplesPerBlock);
    CBlockPipe(const CBlockPipe&) = delete;
    CBlockPipe& operator=(const CBlockPipe&) = delete;

    // Producer side. AcquireFree waits for a free block; null once cancelled.
    Block* AcquireFree();
    void PushFull(Block* block);
    // No more full blocks will come; the consumer sees the end after the last.
    void Finish();

    // Consumer side. AcquireFull waits for the next full block; null at the
    // end or once cancelled.
    Block* AcquireFull();
    void Release(Block* block);

    // Wakes both sides for good: every wait answers null from now on.
    void Cancel();
    bool Cancelled() const;

private:
    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<Block> storage;
    std::deque<Block*> freeBlocks;
    std::deque<Block*> fullBlocks;
    bool finished = false;
    bool cancelled = false;
};
