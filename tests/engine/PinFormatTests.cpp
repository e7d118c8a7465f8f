// The pins' media-type rules: what is accepted, how the two sides must pair,
// what a set type changes, and the one proposed output type.
#include "engine/FormatChecks.h"
#include "params/ParamStore.h"
#include "tests/engine/SchedulerFixture.h"

#include <cstring>
#include <vector>

using namespace schedtest;

namespace {

// An audio media type over its own format block (extra bytes allowed).
struct TestType {
    // The block has 8 bytes more than cbFormat announces, filled with 0xCD, so a write past the
    // announced size can be seen. For blocks shorter than the 18-byte structure only the part that
    // fits is copied.
    explicit TestType(const WAVEFORMATEX& f, ULONG blockSize = sizeof(WAVEFORMATEX)) : block(blockSize + 8, 0xCD)
    {
        std::memcpy(block.data(), &f, std::min<size_t>(blockSize, sizeof f));
        type.majortype = MEDIATYPE_Audio;
        // The subtype says float whatever wave format is passed in, so a PCM format is refused for
        // its block and not for a PCM subtype.
        type.subtype = MEDIASUBTYPE_IEEE_FLOAT;
        type.formattype = FORMAT_WaveFormatEx;
        type.bFixedSizeSamples = TRUE;
        type.lSampleSize = f.nBlockAlign;
        type.cbFormat = blockSize;
        // The type points into the vector, so block must keep its size while the type is in use,
        // and the format must not be freed as a COM allocation.
        type.pbFormat = block.data();
    }
    // The delegated constructor sizes the block for all 40 bytes but copies just the leading 18.
    // The copy here then fills in the valid bits, channel mask and subformat.
    explicit TestType(const WAVEFORMATEXTENSIBLE& x) : TestType(x.Format, sizeof x)
    {
        std::memcpy(block.data(), &x, sizeof x);
    }
    AM_MEDIA_TYPE* Get() { return &type; }
    WAVEFORMATEX Format() const
    {
        WAVEFORMATEX f;
        std::memcpy(&f, block.data(), sizeof f);
        return f;
    }

    std::vector<BYTE> block;
    AM_MEDIA_TYPE type{};
};

WAVEFORMATEX Pcm16(WORD channels, DWORD rate = 44100)
{
    WAVEFORMATEX f = FloatFormat(channels, rate);
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.wBitsPerSample = 16;
    // Two bytes per sample: a stereo frame takes 4 bytes, so the alignment agrees with the sample
    // size.
    f.nBlockAlign = WORD(channels * 2);
    return f;
}

// 32-bit float in the extended form, as a parser of float WAV files offers it.
WAVEFORMATEXTENSIBLE ExtensibleFloat(WORD channels, DWORD rate = 44100)
{
    WAVEFORMATEXTENSIBLE x{};
    x.Format = FloatFormat(channels, rate);
    x.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    // cbSize counts the bytes after the plain structure: 40 - 18 = 22.
    x.Format.cbSize = sizeof x - sizeof x.Format;
    x.Samples.wValidBitsPerSample = 32;
    // Mono goes to the front centre speaker, stereo to front left and front right.
    x.dwChannelMask = channels == 1 ? 0x4 : 0x3;
    x.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    return x;
}

} // namespace

TEST(PinFormatTest, OnlyFloatWithOneOrTwoChannelsAndAWholeFrameAlignmentIsAccepted)
{
    CSchedulerRig rig;
    struct Case {
        const char* name;
        WAVEFORMATEX format;
        ULONG blockSize;
        HRESULT expected;
    };
    // A 32-bit float frame takes 4 bytes per channel, 8 for stereo and 4 for mono. The three
    // alignments here are zero, one sample too wide and half a sample.
    WAVEFORMATEX zeroAlign = FloatFormat(2);
    zeroAlign.nBlockAlign = 0;
    WAVEFORMATEX wideAlign = FloatFormat(2);
    wideAlign.nBlockAlign = 12;
    WAVEFORMATEX narrowAlign = FloatFormat(1);
    narrowAlign.nBlockAlign = 2;
    WAVEFORMATEX extensible = Pcm16(2);
    extensible.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    WAVEFORMATEX float16 = FloatFormat(2);
    float16.wBitsPerSample = 16;
    // Four bytes is the right alignment for two 16-bit channels, so the sample size alone is the
    // reason for the refusal.
    float16.nBlockAlign = 4;
    const Case cases[] = {
        {"float stereo", FloatFormat(2), 18, S_OK},
        {"float mono", FloatFormat(1), 18, S_OK},
        {"float stereo, larger block", FloatFormat(2), 40, S_OK},
        {"pcm 16 stereo", Pcm16(2), 18, VFW_E_TYPE_NOT_ACCEPTED},
        {"extensible 16", extensible, 18, VFW_E_TYPE_NOT_ACCEPTED},
        {"float 16 bits", float16, 18, VFW_E_TYPE_NOT_ACCEPTED},
        {"float 3 channels", FloatFormat(3), 18, VFW_E_TYPE_NOT_ACCEPTED},
        {"float 0 channels", FloatFormat(0), 18, VFW_E_TYPE_NOT_ACCEPTED},
        {"17-byte block", FloatFormat(2), 17, VFW_E_TYPE_NOT_ACCEPTED},
        {"block alignment 0", zeroAlign, 18, VFW_E_TYPE_NOT_ACCEPTED},
        {"block alignment too wide", wideAlign, 18, VFW_E_TYPE_NOT_ACCEPTED},
        {"block alignment too narrow", narrowAlign, 18, VFW_E_TYPE_NOT_ACCEPTED},
    };
    for (const Case& c : cases) {
        // Input and output follow the same rules, so each case must give the same answer for both
        // directions.
        for (LONG direction : {kFormatInput, kFormatOutput}) {
            TestType t(c.format, c.blockSize);
            EXPECT_EQ(c.expected, CheckFormat(rig, direction, t.Get())) << c.name << ", direction " << direction;
        }
    }

    // Each type below starts as the accepted float stereo type and has one field changed, which
    // ties the refusal to that field. Any GUID other than the audio one would do as the major
    // type.
    TestType video(FloatFormat(2));
    video.type.majortype = MEDIASUBTYPE_PCM;
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, CheckFormat(rig, kFormatInput, video.Get()));
    TestType compressed(FloatFormat(2));
    compressed.type.bTemporalCompression = TRUE;
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, CheckFormat(rig, kFormatInput, compressed.Get()));
    TestType noBlock(FloatFormat(2));
    noBlock.type.pbFormat = nullptr; // a size without a block is no block
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, CheckFormat(rig, kFormatInput, noBlock.Get()));
    EXPECT_EQ(E_POINTER, CheckFormat(rig, kFormatInput, nullptr));
}

TEST(PinFormatTest, PairsMustShareTheSampleRateOnly)
{
    CSchedulerRig rig;
    TestType in44(FloatFormat(2, 44100));
    TestType out48(FloatFormat(2, 48000));
    TestType outMono(FloatFormat(1, 44100));
    TestType pcm(Pcm16(2));
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, CheckFormatPair(rig, in44.Get(), out48.Get()));
    EXPECT_EQ(S_OK, CheckFormatPair(rig, in44.Get(), outMono.Get()));
    // Both sides run at 44100 Hz, so the refusal comes from the PCM side: each format must be
    // acceptable by itself before the rates matter.
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, CheckFormatPair(rig, pcm.Get(), in44.Get()));
    EXPECT_EQ(E_POINTER, CheckFormatPair(rig, nullptr, in44.Get()));
    EXPECT_EQ(E_POINTER, CheckFormatPair(rig, in44.Get(), nullptr));
}

TEST(PinFormatTest, SetFormatCopiesTheSideAndTellsTheStoreTheInputRate)
{
    CSchedulerRig rig;
    TestType in(FloatFormat(1, 22050));
    TestType out(FloatFormat(2, 22050));
    ASSERT_EQ(S_OK, SetFormat(rig, rig.Store(), kFormatInput, in.Get()));
    // The comparison covers the 18 bytes of the plain structure, which is packed and so has no
    // padding of undefined content.
    EXPECT_EQ(0, std::memcmp(rig.GetInputFormat(), in.block.data(), 18));
    EXPECT_EQ(22050, rig.Store()->SampleRate());
    ASSERT_EQ(S_OK, SetFormat(rig, rig.Store(), kFormatOutput, out.Get()));
    EXPECT_EQ(0, std::memcmp(rig.GetOutputFormat(), out.block.data(), 18));
    EXPECT_EQ(22050, rig.Store()->SampleRate());

    // A copy is needed because GetInputFormat returns a pointer. Comparing through a kept pointer
    // would compare the format with itself after the refused call.
    const WAVEFORMATEX before = *rig.GetInputFormat();
    // Channels, rate and tag all differ from the format in place, so even a partial write by the
    // refused call would show.
    TestType refused(Pcm16(2, 8000));
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, SetFormat(rig, rig.Store(), kFormatInput, refused.Get()));
    EXPECT_EQ(0, std::memcmp(&before, rig.GetInputFormat(), 18));
    EXPECT_EQ(22050, rig.Store()->SampleRate());
    EXPECT_EQ(S_OK, SetFormat(rig, nullptr, kFormatInput, in.Get())); // without a store
}

TEST(PinFormatTest, ProposedOutputIsTheInputFormatWrittenIntoTheGivenBlock)
{
    CSchedulerRig rig;
    TestType input(FloatFormat(1, 96000));
    TestType target(FloatFormat(2, 44100));
    target.type.subtype = MEDIASUBTYPE_PCM; // only the block is written
    // The answers depend on the order of the checks: no input type is E_UNEXPECTED, a negative
    // position is an invalid argument, and position 1 is past the only proposal.
    // VFW_S_NO_MORE_ITEMS is a success code, so callers must compare for it and not just test for
    // failure.
    EXPECT_EQ(E_UNEXPECTED, ProposeOutputFormat(rig, nullptr, 0, target.Get()));
    EXPECT_EQ(E_INVALIDARG, ProposeOutputFormat(rig, input.Get(), -1, target.Get()));
    EXPECT_EQ(VFW_S_NO_MORE_ITEMS, ProposeOutputFormat(rig, input.Get(), 1, target.Get()));
    ASSERT_EQ(S_OK, ProposeOutputFormat(rig, input.Get(), 0, target.Get()));
    EXPECT_EQ(0, std::memcmp(target.block.data(), input.block.data(), 18));
    EXPECT_EQ(MEDIASUBTYPE_PCM, target.type.subtype);
    EXPECT_EQ(0xCD, target.block[18]); // nothing past the 18 bytes

    // The caller supplies the block. With none, or with one announcing 10 bytes where 18 are
    // needed, the call fails instead of allocating.
    AM_MEDIA_TYPE empty{};
    EXPECT_EQ(E_FAIL, ProposeOutputFormat(rig, input.Get(), 0, &empty));
    TestType shortBlock(FloatFormat(2), 10);
    EXPECT_EQ(E_FAIL, ProposeOutputFormat(rig, input.Get(), 0, shortBlock.Get()));
    // This copies the structure only, so clearing its pointer leaves the input type's own pointer
    // intact. The size still says 18, and the missing block alone makes the call fail.
    AM_MEDIA_TYPE inputWithoutBlock = input.type;
    inputWithoutBlock.pbFormat = nullptr;
    EXPECT_EQ(E_FAIL, ProposeOutputFormat(rig, &inputWithoutBlock, 0, target.Get()));
}

TEST(PinFormatTest, ExtensibleFloatIsTheSameSamplesAsPlainFloat)
{
    CSchedulerRig rig;
    WAVEFORMATEXTENSIBLE valid24 = ExtensibleFloat(2);
    valid24.Samples.wValidBitsPerSample = 24;
    WAVEFORMATEXTENSIBLE pcm32 = ExtensibleFloat(2);
    pcm32.SubFormat = MEDIASUBTYPE_PCM;
    WAVEFORMATEXTENSIBLE noExtra = ExtensibleFloat(2);
    noExtra.Format.cbSize = 0;
    WAVEFORMATEXTENSIBLE threeChannels = ExtensibleFloat(2);
    threeChannels.Format.nChannels = 3;
    // Three channels of 4 bytes make 12, so the alignment is consistent and only the channel count
    // is refused.
    threeChannels.Format.nBlockAlign = 12;
    struct Case {
        const char* name;
        WAVEFORMATEXTENSIBLE format;
        ULONG blockSize;
        HRESULT expected;
    };
    const Case cases[] = {
        {"stereo", ExtensibleFloat(2), 40, S_OK},
        {"mono", ExtensibleFloat(1), 40, S_OK},
        {"24 of 32 bits valid", valid24, 40, VFW_E_TYPE_NOT_ACCEPTED},
        {"PCM subformat", pcm32, 40, VFW_E_TYPE_NOT_ACCEPTED},
        {"cbSize too small for the extension", noExtra, 40, VFW_E_TYPE_NOT_ACCEPTED},
        {"block too small for the extension", ExtensibleFloat(2), 39, VFW_E_TYPE_NOT_ACCEPTED},
        {"3 channels", threeChannels, 40, VFW_E_TYPE_NOT_ACCEPTED},
    };
    for (const Case& c : cases) {
        for (LONG direction : {kFormatInput, kFormatOutput}) {
            TestType t(c.format);
            // Only the announced size changes; the buffer still holds all 40 bytes. The 39-byte
            // case therefore shows that the check goes by cbFormat.
            t.type.cbFormat = c.blockSize;
            EXPECT_EQ(c.expected, CheckFormat(rig, direction, t.Get())) << c.name << ", direction " << direction;
        }
    }

    // It pairs with the plain form, reaches the processor as the plain form,
    // and the output proposed for it is the plain form.
    TestType extensible(ExtensibleFloat(1, 48000));
    TestType plain(FloatFormat(2, 48000));
    EXPECT_EQ(S_OK, CheckFormatPair(rig, extensible.Get(), plain.Get()));
    EXPECT_EQ(S_OK, CheckFormatPair(rig, plain.Get(), extensible.Get()));
    ASSERT_EQ(S_OK, SetFormat(rig, rig.Store(), kFormatInput, extensible.Get()));
    const WAVEFORMATEX expected = FloatFormat(1, 48000);
    // The 18 bytes include the format tag and cbSize, so this passes only if the extensible tag
    // and the 22 extra bytes were turned into their plain float values.
    EXPECT_EQ(0, std::memcmp(rig.GetInputFormat(), &expected, sizeof expected));
    EXPECT_EQ(48000, rig.Store()->SampleRate());
    // The target announces 18 bytes, too few for the 40-byte extended form, while the plain form
    // fits exactly.
    TestType target(FloatFormat(2, 44100));
    ASSERT_EQ(S_OK, ProposeOutputFormat(rig, extensible.Get(), 0, target.Get()));
    EXPECT_EQ(0, std::memcmp(target.block.data(), &expected, sizeof expected));
}
