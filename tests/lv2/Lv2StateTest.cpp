// The plug-in's saved state: the module's 68-byte state as an atom chunk,
// the same bytes after a save, a restore into a new instance and a save, and
// a state of another size, type or content refused with nothing changed.
#include "tests/lv2/LilvHost.h"

#include "lv2/PortLayout.h"

#include <lv2/atom/atom.h>
#include <lv2/state/state.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace {

// Plays the host for a live instance: controls are set, a block is run, the state is saved, and
// the saved entries are checked or handed back through RestoreState. The fixture owns the world,
// which makes the instances and turns URIs into the ids that keys and types are compared with.
// Both tests use the same two helpers, and a save is the only view they have of what the plug-in
// holds.
constexpr double kRate = 48000;

class Lv2StateTest : public ::testing::Test {
protected:
    std::unique_ptr<lv2test::CLv2Instance> NewGate()
    {
        std::string error;
        auto gate = lv2test::CLv2Instance::Create(world, lv2port::kStereoUri, kRate, 256, &error);
        // EXPECT, because an ASSERT cannot return from a function with a result; the caller must
        // test the pointer.
        EXPECT_TRUE(gate) << error;
        if (gate) gate->Activate();
        return gate;
    }

    std::vector<lv2test::StateEntry> Save(lv2test::CLv2Instance& gate)
    {
        std::vector<lv2test::StateEntry> entries;
        // Starts as a value that is not success, so a status that is never written fails the check
        // below.
        int status = -1;
        EXPECT_TRUE(gate.SaveState(&entries, &status));
        EXPECT_EQ(status, LV2_STATE_SUCCESS);
        return entries;
    }

    // The value of parameter slot `index` in a saved state's bytes.
    static float ValueAt(const std::vector<uint8_t>& bytes, uint32_t index)
    {
        uint32_t bits = 0;
        // A slot is 8 bytes from offset 28 with its value in the last 4: slot 2 is read at 28 + 16
        // + 4 = 48. Nothing checks the length here, so callers assert the size first.
        std::memcpy(&bits, bytes.data() + 28 + 8 * index + 4, 4);
        return std::bit_cast<float>(bits);
    }

    lv2test::CLv2World world{lv2test::BuiltBundle()};
};

TEST_F(Lv2StateTest, SaveRestoreSaveGivesTheSameBytes)
{
    auto gate = NewGate();
    ASSERT_TRUE(gate);
    gate->SetControl("enabled", 0);
    gate->SetControl("passive", SwapChannels);
    gate->SetControl("active", Mono);
    // LV2 control ports are read in run(), so the settings need a block before the save.
    gate->Run(64);
    const std::vector<lv2test::StateEntry> saved = Save(*gate);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].key, world.Map(lv2port::kStateKey));
    EXPECT_EQ(saved[0].type, world.Map(LV2_ATOM__Chunk));
    EXPECT_TRUE(saved[0].flags & LV2_STATE_IS_POD);
    ASSERT_EQ(saved[0].value.size(), 68u);
    EXPECT_EQ(ValueAt(saved[0].value, Enabled), 0.0f);
    // Plain numbers instead of the enum names, so renumbering the modes fails here.
    EXPECT_EQ(ValueAt(saved[0].value, Passive), 5.0f);
    EXPECT_EQ(ValueAt(saved[0].value, Active), 7.0f);

    // A new instance takes the state as it stands, the Unused slot (which
    // has no port) included, and saves it back byte for byte.
    std::vector<lv2test::StateEntry> edited = saved;
    const float unused = 3.25f;
    std::memcpy(edited[0].value.data() + 28 + 8 * Unused + 4, &unused, 4);
    auto other = NewGate();
    ASSERT_TRUE(other);
    EXPECT_EQ(other->RestoreState(edited), LV2_STATE_SUCCESS);
    // No block runs between restore and save, so the bytes show the restore alone.
    const std::vector<lv2test::StateEntry> again = Save(*other);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].value, edited[0].value);
    EXPECT_TRUE(other->Log().empty());
}

TEST_F(Lv2StateTest, StateOfAnotherShapeIsRefusedWithNothingChanged)
{
    auto gate = NewGate();
    ASSERT_TRUE(gate);
    gate->SetControl("passive", LeftOnly);
    gate->Run(64);
    const std::vector<lv2test::StateEntry> before = Save(*gate);
    ASSERT_EQ(before.size(), 1u);

    struct Case {
        const char* what;
        size_t size;
        LV2_URID type;
        int status;
        bool badVersion;
    } cases[] = {
        {"one byte short", 67, world.Map(LV2_ATOM__Chunk), LV2_STATE_ERR_UNKNOWN, false},
        {"one byte long", 69, world.Map(LV2_ATOM__Chunk), LV2_STATE_ERR_UNKNOWN, false},
        {"empty", 0, world.Map(LV2_ATOM__Chunk), LV2_STATE_ERR_UNKNOWN, false},
        {"not a chunk", 68, world.Map(LV2_ATOM__String), LV2_STATE_ERR_BAD_TYPE, false},
        {"no version number", 68, world.Map(LV2_ATOM__Chunk), LV2_STATE_ERR_UNKNOWN, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<lv2test::StateEntry> bad = before;
        // 67 cuts the last byte, 69 appends one 0x41, and 68 leaves the bytes as they were.
        bad[0].value.resize(c.size, 0x41);
        bad[0].type = c.type;
        if (c.badVersion) bad[0].value[0] = 'x';
        // The log grows from case to case on the one gate, so only growth counts.
        const size_t logged = gate->Log().size();
        EXPECT_EQ(gate->RestoreState(bad), c.status);
        EXPECT_GT(gate->Log().size(), logged) << "the refusal is said";
        gate->Run(64);
        const std::vector<lv2test::StateEntry> after = Save(*gate);
        ASSERT_EQ(after.size(), 1u);
        EXPECT_EQ(after[0].value, before[0].value);
    }
    // No entry at all is a missing property, unlike the entry with an empty value above.
    std::vector<lv2test::StateEntry> none;
    EXPECT_EQ(gate->RestoreState(none), LV2_STATE_ERR_NO_PROPERTY);
}

} // namespace
