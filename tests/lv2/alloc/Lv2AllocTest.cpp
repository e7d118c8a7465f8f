// Real-time safety of run(): every heap allocation of the process is
// counted (malloc and its relatives are interposed here; operator new comes
// through them) while the plug-in runs 100,000 blocks with MIDI in every
// one, control changes and now and then a transport jump. After the first
// blocks there must be none. Built without sanitizers
// only: their allocators replace the same functions.
#include "tests/lv2/LilvHost.h"

#include "lv2/PortLayout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <malloc.h>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

inline void Count()
{
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

extern "C" {
void* malloc(size_t size)
{
    Count();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size)
{
    Count();
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size)
{
    Count();
    return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size)
{
    Count();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size)
{
    Count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size)
{
    Count();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
}

namespace {

constexpr uint32_t kBlock = 64;
constexpr long kWarmUpBlocks = 100;
constexpr long kCountedBlocks = 100000;

// MIDI in every block: a note on, the release of the note before, now and
// then a second voice, a modulation sweep, an all-notes-off and a pitch wheel;
// and a rolling chord of 24 notes on other channels (one starts and the one
// started 24 blocks before ends in each block), so the active list stays
// long and its storage is used from end to end.
void QueueBlockMidi(lv2test::CLv2Instance& gate, long block)
{
    const auto chordKey = [](long b) { return static_cast<uint8_t>(24 + b % 72); };
    const auto chordChannel = [](long b) { return static_cast<uint8_t>(2 + b % 4); };
    gate.AddMidi(1, {static_cast<uint8_t>(0x90 | chordChannel(block)), chordKey(block), 90});
    if (block >= 24) gate.AddMidi(2, {static_cast<uint8_t>(0x80 | chordChannel(block - 24)), chordKey(block - 24), 0});
    const uint8_t key = static_cast<uint8_t>(60 + block % 12);
    const uint8_t previous = static_cast<uint8_t>(60 + (block + 11) % 12);
    gate.AddMidi(3, {0x90, key, 100});
    gate.AddMidi(20, {0x80, previous, 64});
    if (block % 3 == 0) gate.AddMidi(30, {0x91, static_cast<uint8_t>(key + 12), 80});
    if (block % 3 == 1) gate.AddMidi(30, {0x81, static_cast<uint8_t>(previous + 12), 0});
    if (block % 7 == 0) gate.AddMidi(40, {0xB0, 1, static_cast<uint8_t>(block % 128)});
    if (block % 50 == 0) gate.AddMidi(50, {0xB0, 123, 0});
    if (block % 5 == 0) gate.AddMidi(60, {0xE0, 0, static_cast<uint8_t>(block % 128)});
}

TEST(Lv2AllocTest, RunAllocatesNothingInSteadyState)
{
    lv2test::CLv2World world(lv2test::BuiltBundle());
    std::string error;
    auto gate = lv2test::CLv2Instance::Create(world, lv2port::kStereoUri, 48000, kBlock, &error);
    ASSERT_TRUE(gate) << error;
    gate->SetControl("passive", SwapChannels);
    gate->SetControl("active", AmpMod);
    gate->Activate();
    for (uint32_t i = 0; i < kBlock; ++i) {
        gate->Audio("in_l")[i] = 0.5f;
        gate->Audio("in_r")[i] = -0.25f;
    }
    long block = 0;
    for (; block < kWarmUpBlocks; ++block) {
        QueueBlockMidi(*gate, block);
        gate->Run(kBlock);
    }
    // The host's side (filling the event buffer) allocates nothing either.
    gate->KeepLog(false);
    allocations = 0;
    counting = true;
    long jumps = 0;
    for (; block < kWarmUpBlocks + kCountedBlocks; ++block) {
        QueueBlockMidi(*gate, block);
        // The transport rolls from frame 0 at one block a block; every
        // thousandth block it jumps back to the start and rolls on from there.
        if (block % 1000 == 0) {
            gate->AddPosition(0, 0, 1.0f);
            ++jumps;
        }
        if (block == kWarmUpBlocks + kCountedBlocks / 2) {
            // Controls move now and then as well.
            gate->SetControl("active", Mono);
            gate->SetControl("passive", LeftOnly);
        }
        gate->Run(kBlock);
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0) << "allocations in " << kCountedBlocks << " run() calls with MIDI in each";
    // Each jump restarts the gate's timeline, which it says as a trace.
    EXPECT_EQ(gate->LogCount(), static_cast<size_t>(jumps - 1));
}

} // namespace
