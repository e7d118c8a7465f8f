// The published slot orders of the processor's and the soft-synth base's own
// tables. A slot is read from a pointer to the virtual member, which in the
// Itanium C++ ABI (GCC and Clang on every target we build, mingw included)
// holds the slot's byte offset in the table; a class derived only to add one
// more virtual shows where the table ends.
#include "engine/GateProcessor.h"
#include "synth/SynthBase.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#if !defined(__GXX_ABI_VERSION)
#error "these slot numbers are read the Itanium C++ ABI way"
#endif

namespace {

// The slot a pointer to a virtual member function names, or -1 for a
// non-virtual one.
template <class F>
long VirtualSlot(F member)
{
    static_assert(std::is_member_function_pointer_v<F>);
    struct {
        uintptr_t pointer;
        ptrdiff_t adjustment;
    } parts;
    static_assert(sizeof parts == sizeof member);
    std::memcpy(&parts, &member, sizeof parts);
#if defined(__arm__) || defined(__aarch64__)
    // ARM keeps the virtual bit in the adjustment: code addresses may be odd there.
    if ((parts.adjustment & 1) == 0) return -1;
    return long(parts.pointer / sizeof(void*));
#else
    if ((parts.pointer & 1) == 0) return -1;
    return long((parts.pointer - 1) / sizeof(void*));
#endif
}

struct ProcessorTableEnd : CGateProcessor {
    virtual void Next() {}
};
struct SynthTableEnd : CSynthBase {
    virtual void Next() {}
};

} // namespace

TEST(VirtualSlots, ProcessorKeepsItsPublishedOrder)
{
    const long slots[] = {
        VirtualSlot(&CGateProcessor::Initialize),         VirtualSlot(&CGateProcessor::CheckInputFormat),
        VirtualSlot(&CGateProcessor::CheckOutputFormat),  VirtualSlot(&CGateProcessor::CheckFormats),
        VirtualSlot(&CGateProcessor::AdjustOutputFormat), VirtualSlot(&CGateProcessor::GetInputFormat),
        VirtualSlot(&CGateProcessor::GetOutputFormat),    VirtualSlot(&CGateProcessor::Process),
        VirtualSlot(&CGateProcessor::AcceptEvent),        VirtualSlot(&CGateProcessor::AdmitNote),
        VirtualSlot(&CGateProcessor::RetainNote),         VirtualSlot(&CGateProcessor::OnStreamStart),
        VirtualSlot(&CGateProcessor::OnStreamStop),       VirtualSlot(&CGateProcessor::GetStateSize),
        VirtualSlot(&CGateProcessor::LoadState),          VirtualSlot(&CGateProcessor::SaveState),
    };
    for (long i = 0; i < long(std::size(slots)); ++i) EXPECT_EQ(slots[i], i) << "operation " << i;
    // The destructor closes the table (its two entries, 16 and 17): nothing
    // was added behind it.
    static_assert(std::has_virtual_destructor_v<CGateProcessor>);
    EXPECT_EQ(VirtualSlot(&ProcessorTableEnd::Next), 18);
}

TEST(VirtualSlots, SynthBaseOwnSlotsFollowTheSoftSynthMethods)
{
    // One table with ISoftSynth's: IUnknown 0..2, ISoftSynth 3..18, then
    // the base's own operations, which a host calls on its ISoftSynth pointer.
    EXPECT_EQ(VirtualSlot(&ISoftSynth::Connect), 3);
    EXPECT_EQ(VirtualSlot(&ISoftSynth::GetInstrumentNames), 18);
    const long slots[] = {
        VirtualSlot(&CSynthBase::AddOutputPin),        VirtualSlot(&CSynthBase::RemoveOutputPin),
        VirtualSlot(&CSynthBase::RemoveAllOutputPins), VirtualSlot(&CSynthBase::FindOutputPin),
        VirtualSlot(&CSynthBase::GetOutputPinCount),   VirtualSlot(&CSynthBase::GetOutputPinId),
        VirtualSlot(&CSynthBase::HostTimeToSamples),   VirtualSlot(&CSynthBase::SamplesToHostTime),
    };
    for (long i = 0; i < long(std::size(slots)); ++i) EXPECT_EQ(slots[i], 19 + i) << "operation " << i;
    // Then the destructor (27 and 28), and last the ABI's own entries for
    // the methods of the other two interfaces, in declaration order.
    static_assert(std::has_virtual_destructor_v<CSynthBase>);
    EXPECT_EQ(VirtualSlot(&CSynthBase::SetSourceSetting), 29);
    EXPECT_EQ(VirtualSlot(&CSynthBase::SetHostCompanion), 30);
    EXPECT_EQ(VirtualSlot(&CSynthBase::GetHostCompanion), 31);
    EXPECT_EQ(VirtualSlot(&SynthTableEnd::Next), 32);
}
