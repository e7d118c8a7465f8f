// The queues' reserved storage: pieces handed back are handed out again, a
// full arena fails or goes to the heap as it was made to, and the filter's
// queues refuse the event after their last reserved one with E_OUTOFMEMORY,
// keeping everything queued before it, while dispatch still finds room.
#include "synth/EventArena.h"
#include "tests/synth/SynthFixture.h"

#include <set>

namespace {

using hostevents::Short;

TEST(EventArenaTest, PiecesAreReusedAndAFullArenaFollowsItsRule)
{
    for (const bool heapWhenFull : {false, true}) {
        SCOPED_TRACE(heapWhenFull);
        CEventArena arena(3 * 64, heapWhenFull);
        ASSERT_TRUE(arena.Reserved());
        void* a = arena.Allocate(64);
        void* b = arena.Allocate(60); // same size class once rounded
        arena.Deallocate(a, 64);
        EXPECT_EQ(arena.Allocate(64), a) << "a freed piece is handed out again";
        EXPECT_EQ(arena.Used(), 128u);
        void* c = arena.Allocate(64);
        EXPECT_EQ(arena.Used(), arena.Capacity());
        if (heapWhenFull) {
            void* heap = arena.Allocate(64);
            EXPECT_NE(heap, nullptr);
            arena.Deallocate(heap, 64); // back to the heap, not into the arena
            EXPECT_EQ(arena.Used(), arena.Capacity());
        } else {
            EXPECT_THROW(arena.Allocate(64), std::bad_alloc);
            EXPECT_THROW(arena.Allocate(16), std::bad_alloc);
        }
        arena.Deallocate(b, 60);
        arena.Deallocate(c, 64);
    }
}

TEST(EventArenaTest, ContainersOnAnArenaLeaveTheHeapAlone)
{
    CEventArena arena(64 * 1024, false);
    std::multiset<int, std::less<int>, CArenaAllocator<int>> queue{std::less<int>{}, CArenaAllocator<int>(&arena)};
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 100; ++i) queue.insert(i);
        queue.clear();
    }
    // The nodes of the first round served the two after it.
    EXPECT_EQ(arena.Used(), 100 * CEventArena::PieceSize(sizeof(int) + 4 * sizeof(void*)));
}

class EventPoolTest : public SynthTest {};

TEST_F(EventPoolTest, FullQueuesRefuseTheNextEventAndKeepTheRest)
{
    // Sounding notes in the active list count against the room as well.
    ASSERT_EQ(QueueShort(1, {Short(0, 0x90, 60, 100), Short(0, 0x90, 61, 100)}), S_OK);
    ASSERT_EQ(synth->RunSubBlock(64), S_OK);
    ASSERT_EQ(synth->Active().size(), 2u);
    const size_t capacity = CTestSynth::kEventCapacity - 2;

    // Fill the pending queue to what is left, a list at a time.
    std::vector<ShortMessage> list(256, Short(0, 0xB0, 7, 1));
    while (synth->Pending().size() + list.size() <= capacity) ASSERT_EQ(QueueShort(1, list), S_OK);
    list.resize(capacity - synth->Pending().size());
    if (!list.empty()) {
        ASSERT_EQ(QueueShort(1, list), S_OK);
    }
    ASSERT_EQ(synth->Pending().size(), capacity);

    // A list that runs into the end: the events before the refused one stay.
    EXPECT_EQ(QueueShort(1, {Short(0, 0x90, 60, 100)}), E_OUTOFMEMORY);
    EXPECT_EQ(synth->Pending().size(), capacity);

    // All of it falls due at once: the active list takes every event, and
    // room comes back as the controllers leave it.
    ASSERT_EQ(synth->RunSubBlock(64), S_OK);
    EXPECT_EQ(synth->Pending().size(), 0u);
    EXPECT_EQ(synth->Active().size(), 2u);
    EXPECT_EQ(QueueShort(1, {Short(0, 0x90, 62, 100)}), S_OK);
}

} // namespace
