// The queues' reserved storage: pieces handed back are handed out again, a
// full arena fails until it is grown; the filter's queues refuse the event
// after their last reserved one with E_OUTOFMEMORY on the streaming thread,
// keeping everything queued before it, and grow for a host thread, while
// dispatch always finds room.
#include "synth/EventArena.h"
#include "tests/synth/SynthFixture.h"

#include <set>
#include <thread>

namespace {

using hostevents::Short;

TEST(EventArenaTest, PiecesAreReusedAndAFullArenaFailsUntilGrown)
{
    CEventArena arena(3 * 64);
    ASSERT_TRUE(arena.Reserved());
    void* a = arena.Allocate(64);
    void* b = arena.Allocate(60); // same size class once rounded
    arena.Deallocate(a, 64);
    EXPECT_EQ(arena.Allocate(64), a) << "a freed piece is handed out again";
    void* c = arena.Allocate(64);
    EXPECT_EQ(arena.Used(), arena.Capacity());
    EXPECT_THROW(arena.Allocate(64), std::bad_alloc);
    EXPECT_THROW(arena.Allocate(16), std::bad_alloc);
    ASSERT_TRUE(arena.Grow(64));
    void* d = arena.Allocate(48);
    EXPECT_NE(d, nullptr);
    for (void* p : {a, c, d}) arena.Deallocate(p, 64);
    arena.Deallocate(b, 60);
    EXPECT_EQ(arena.Capacity(), 4u * 64);
}

TEST(EventArenaTest, ContainersOnAnArenaLeaveTheHeapAlone)
{
    CEventArena arena(64 * 1024);
    std::multiset<int, std::less<int>, CArenaAllocator<int>> queue{std::less<int>{}, CArenaAllocator<int>(&arena)};
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 100; ++i) queue.insert(i);
        queue.clear();
    }
    // The nodes of the first round served the two after it.
    EXPECT_EQ(arena.Used(), 100 * CEventArena::PieceSize(sizeof(int) + 4 * sizeof(void*)));
}

class EventPoolTest : public SynthTest {
protected:
    // Queues controllers until the queues hold `total` events, a list at a time.
    void FillTo(size_t total)
    {
        std::vector<ShortMessage> list(256, Short(0, 0xB0, 7, 1));
        while (synth->Pending().size() + synth->Active().size() + list.size() <= total)
            ASSERT_EQ(QueueShort(1, list), S_OK);
        list.resize(total - synth->Pending().size() - synth->Active().size());
        if (!list.empty()) {
            ASSERT_EQ(QueueShort(1, list), S_OK);
        }
    }
};

TEST_F(EventPoolTest, FullQueuesRefuseTheStreamingThreadAndKeepTheRest)
{
    // Sounding notes in the active list count against the room as well; the
    // sub-block makes this thread the streaming one.
    ASSERT_EQ(QueueShort(1, {Short(0, 0x90, 60, 100), Short(0, 0x90, 61, 100)}), S_OK);
    ASSERT_EQ(synth->RunSubBlock(64), S_OK);
    ASSERT_EQ(synth->Active().size(), 2u);
    FillTo(CTestSynth::kReservedEvents);
    ASSERT_EQ(synth->Pending().size(), CTestSynth::kReservedEvents - 2);

    // A list that runs into the end: the events before the refused one stay.
    EXPECT_EQ(QueueShort(1, {Short(0, 0x90, 62, 100)}), E_OUTOFMEMORY);
    EXPECT_EQ(synth->Pending().size(), CTestSynth::kReservedEvents - 2);

    // All of it falls due at once: the active list takes every event, and
    // room comes back as the controllers leave it.
    ASSERT_EQ(synth->RunSubBlock(64), S_OK);
    EXPECT_EQ(synth->Pending().size(), 0u);
    EXPECT_EQ(synth->Active().size(), 2u);
    EXPECT_EQ(QueueShort(1, {Short(0, 0x90, 62, 100)}), S_OK);
}

TEST_F(EventPoolTest, AHostThreadGrowsTheStorage)
{
    ASSERT_EQ(synth->RunSubBlock(64), S_OK); // this thread streams
    // Once grown (nearly twice the reservation) and twice grown: either way
    // dispatch moves the lot at once into the active list, whose storage was
    // grown while it was still nearly empty.
    const size_t reserved = CTestSynth::kReservedEvents;
    for (size_t wanted : {reserved * 19 / 10, 2 * reserved + 100, 4 * reserved}) {
        SCOPED_TRACE(wanted);
        std::thread host([&] { FillTo(wanted); });
        host.join();
        EXPECT_EQ(synth->Pending().size(), wanted);
        ASSERT_EQ(synth->RunSubBlock(64), S_OK);
        EXPECT_EQ(synth->Pending().size(), 0u);
    }
}

} // namespace
