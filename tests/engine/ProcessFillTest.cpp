// An output buffer that starts out silent is zero-filled before the processor
// writes it, unless the writes that follow reach every byte the fill would
// and read nothing it would zero. Whether the fill runs or not, every byte of
// every buffer must come out as if it had: each case here runs once as the
// processor does it and once with the fill made by hand beforehand, and the
// two must agree byte for byte, over the whole of both buffers.
#include "tests/engine/GateFixture.h"

#include <cstring>

using namespace gatetest;

namespace {

struct FillCase {
    const char* name;
    WORD inChannels;
    WORD outChannels;
    WORD outBlockAlign; // 0: outChannels * 4
    bool enabled;
    DWORD inFrames; // the input record's frames
    DWORD outBufferFrames;
    DWORD outRecordFrames;
    DWORD outOffsetFrames; // the output record's first frame in its buffer
    bool flagged;          // the output sample offers the silence flag
    int shared;            // 0: own buffers; 1: output on the input's sample,
                           // same frames; 2: on it, one frame before the input's
};

const FillCase kFillCases[] = {
    {"stereo processed", 2, 2, 0, true, 64, 64, 64, 0, false, 0},
    {"stereo bypassed", 2, 2, 0, false, 64, 64, 64, 0, false, 0},
    {"mono processed", 1, 1, 0, true, 64, 64, 64, 0, false, 0},
    {"mono to stereo processed", 1, 2, 0, true, 64, 64, 64, 0, false, 0},
    {"mono to stereo bypassed", 1, 2, 0, false, 64, 64, 64, 0, false, 0},
    {"stereo to mono processed", 2, 1, 0, true, 64, 64, 64, 0, false, 0},
    {"stereo to mono bypassed", 2, 1, 0, false, 64, 64, 64, 0, false, 0},
    {"frames wider than their channels", 2, 2, 12, true, 64, 64, 64, 0, false, 0},
    {"frames wider than their channels, bypassed", 2, 2, 12, false, 64, 64, 64, 0, false, 0},
    {"output record longer than the input", 2, 2, 0, true, 40, 64, 64, 0, false, 0},
    {"output record longer than the input, bypassed", 2, 2, 0, false, 40, 64, 64, 0, false, 0},
    {"output buffer shorter than its record", 2, 2, 0, true, 64, 40, 64, 0, false, 0},
    {"output record after the buffer start", 2, 2, 0, true, 32, 64, 32, 16, false, 0},
    {"output record after the buffer start, bypassed", 2, 2, 0, false, 32, 64, 32, 16, false, 0},
    {"in place", 2, 2, 0, true, 64, 64, 64, 0, false, 1},
    {"in place, bypassed", 2, 2, 0, false, 64, 64, 64, 0, false, 1},
    {"output one frame before the input", 2, 2, 0, true, 48, 64, 48, 0, false, 2},
    {"output one frame before the input, bypassed", 2, 2, 0, false, 48, 64, 48, 0, false, 2},
    {"flagged output", 2, 2, 0, true, 64, 64, 64, 0, true, 0},
    {"flagged output after the buffer start", 2, 2, 0, true, 32, 64, 32, 16, true, 0},
    {"flagged output, bypassed", 2, 2, 0, false, 64, 64, 64, 0, true, 0},
};

struct FillRun {
    std::vector<BYTE> input;
    std::vector<BYTE> output;
    BOOL silent = FALSE;
    LONG flagValue = -1;
    float fade = 0.0f;
};

// One Process call of the case. With `byHand` the silent-buffer rule is
// applied beforehand, as the processor would without leaving anything out,
// and the processor gets a record that is no longer silent.
FillRun RunFillCase(const FillCase& c, bool byHand)
{
    TestProcessor p;
    p.SetFormats(c.inChannels, c.outChannels);
    const DWORD outAlign = c.outBlockAlign ? c.outBlockAlign : DWORD(c.outChannels) * 4;
    p.GetOutputFormat()->nBlockAlign = WORD(outAlign);
    p.SetParam(Enabled, c.enabled ? 1.0f : 0.0f);
    p.SetParam(Passive, float(SwapChannels));
    p.SetParam(Active, float(Mono));
    const DWORD inAlign = DWORD(c.inChannels) * 4;

    // Every byte of both buffers starts out as audio, so a byte the fill
    // should have zeroed and nothing wrote stands out.
    const DWORD inBytes =
        c.shared ? std::max(c.inFrames * inAlign + inAlign, c.outBufferFrames * outAlign) : c.inFrames * inAlign;
    ComPtr<CMemorySample> in = CMemorySample::Create(LONG(inBytes), false);
    ComPtr<CMemorySample> ownOut = CMemorySample::Create(LONG(c.outBufferFrames * outAlign), c.flagged);
    CMemorySample* out = c.shared ? in.Get() : ownOut.Get();
    const std::vector<float> audio = TestSignal(inBytes / 4, 11, false);
    std::memcpy(in->Data(), audio.data(), inBytes);
    const std::vector<float> old = TestSignal(c.outBufferFrames * outAlign / 4, 12, false);
    if (!c.shared) std::memcpy(out->Data(), old.data(), old.size() * 4);
    if (c.flagged) out->SetSilent(1);

    BufferRecord input{c.inFrames, LONG(c.shared == 2 ? inAlign : 0), 0, in.Get(), FALSE};
    BufferRecord output{c.outRecordFrames, LONG(c.outOffsetFrames * outAlign), 1, out, TRUE};
    if (byHand) {
        const size_t fill =
            std::min<size_t>(size_t(output.byteOffset) + size_t(output.frameCount) * outAlign, size_t(out->GetSize()));
        if (c.flagged) {
            out->SetSilent(0);
            std::memset(out->Data(), 0, size_t(output.byteOffset));
        } else {
            std::memset(out->Data(), 0, fill);
        }
        output.silent = FALSE;
    }

    ActiveEventList events{NoteOn(60)};
    EXPECT_EQ(0, p.Process(0, &input, &output, 1, 0, &events));
    FillRun run;
    run.input.assign(in->Data(), in->Data() + in->GetSize());
    run.output.assign(out->Data(), out->Data() + out->GetSize());
    run.silent = output.silent;
    if (c.flagged) run.flagValue = out->GetSilent();
    run.fade = p.Fade();
    return run;
}

} // namespace

TEST(ProcessFill, EveryByteComesOutAsIfTheSilentOutputHadBeenFilled)
{
    for (const FillCase& c : kFillCases) {
        SCOPED_TRACE(c.name);
        const FillRun processor = RunFillCase(c, false);
        const FillRun reference = RunFillCase(c, true);
        ASSERT_EQ(reference.output.size(), processor.output.size());
        for (size_t i = 0; i < reference.output.size(); ++i)
            ASSERT_EQ(reference.output[i], processor.output[i]) << "output byte " << i;
        for (size_t i = 0; i < reference.input.size(); ++i)
            ASSERT_EQ(reference.input[i], processor.input[i]) << "input byte " << i;
        EXPECT_EQ(reference.silent, processor.silent);
        EXPECT_FALSE(processor.silent);
        EXPECT_EQ(reference.flagValue, processor.flagValue);
        EXPECT_EQ(reference.fade, processor.fade);
    }
}

// The processor skips the fill where it may; a fill that is needed still
// zeroes the bytes no write reaches. Checked here directly on the cases
// where some bytes stay unwritten.
TEST(ProcessFill, BytesNoWriteReachesAreZero)
{
    struct Unwritten {
        const char* name;
        size_t from;  // first output byte expected zero
        size_t to;    // one past the last
        size_t step;  // the pattern repeats every step bytes (0: one range)
        size_t width; // of which the first width bytes, from `from`, are zero
    };
    // Frames of 12 bytes with 8 written: bytes 8..11 of every frame.
    // Output record of 64 frames over 40 input frames: frames 40..63.
    const Unwritten cases[] = {
        {"frames wider than their channels", 8, 64 * 12, 12, 4},
        {"output record longer than the input", 40 * 8, 64 * 8, 0, 0},
        {"output record after the buffer start", 0, 16 * 8, 0, 0},
    };
    for (const Unwritten& u : cases) {
        SCOPED_TRACE(u.name);
        const FillCase* c = nullptr;
        for (const FillCase& k : kFillCases) {
            if (std::strcmp(k.name, u.name) == 0) c = &k;
        }
        ASSERT_NE(nullptr, c);
        const FillRun run = RunFillCase(*c, false);
        for (size_t i = u.from; i < u.to; i += u.step ? u.step : u.to) {
            const size_t end = u.step ? i + u.width : u.to;
            for (size_t b = i; b < end; ++b) ASSERT_EQ(0, run.output[b]) << "byte " << b;
        }
    }
}
