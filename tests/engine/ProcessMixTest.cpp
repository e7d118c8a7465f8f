// The frame loop against the scalar reference: every mode pair, every way the
// fade can move, split into sub-blocks, in place and out of place, and the
// one-channel and mixed-channel layouts.
#include "tests/engine/GateFixture.h"

#include "engine/ProcessKernels.h"

using namespace gatetest;

namespace {

struct Scenario {
    const char* name;
    ref::Rule rule;
    float startFade;
    uint8_t modValue; // Follow only
};

const Scenario kScenarios[] = {
    {"rise from 0", ref::Rule::Rise, 0.0f, 0},      {"fall from 1", ref::Rule::Fall, 1.0f, 0},
    {"held at 1", ref::Rule::Rise, 1.0f, 0},        {"released at 0", ref::Rule::Fall, 0.0f, 0},
    {"mod 64 from 0", ref::Rule::Follow, 0.0f, 64}, {"mod 127 from 1", ref::Rule::Follow, 1.0f, 127},
    {"mod 0 from 0.3", ref::Rule::Follow, 0.3f, 0}, {"mod 37 from 0.9", ref::Rule::Follow, 0.9f, 37},
};

ActiveEventList EventsFor(const Scenario& s)
{
    switch (s.rule) {
    case ref::Rule::Rise: return {NoteOn(60)};
    case ref::Rule::Follow: return {ControllerEvent(1, s.modValue)};
    case ref::Rule::Fall: break;
    }
    return {};
}

// Processes [0, frames) in sub-blocks of the given sizes (cycled), moving the
// records' offsets the way the scheduler does.
void RunBlocks(TestProcessor& p, BufferRecord input, BufferRecord* output, DWORD frames,
               const std::vector<DWORD>& sizes, ActiveEventList& events, DWORD inAlign, DWORD outAlign,
               LONGLONG position = 0)
{
    DWORD done = 0;
    for (size_t k = 0; done < frames; ++k) {
        const DWORD len = std::min(sizes[k % sizes.size()], frames - done);
        BufferRecord in = input;
        in.frameCount = len;
        in.byteOffset = LONG(done * inAlign);
        BufferRecord out{};
        if (output) {
            out = *output;
            out.frameCount = len;
            out.byteOffset = LONG(done * outAlign);
            out.silent = output->silent;
        }
        ASSERT_EQ(0, p.Process(0, &in, output ? &out : nullptr, output ? 1 : 0, position + done, &events));
        if (output) output->silent = out.silent;
        done += len;
    }
}

void Configure(TestProcessor& p, int passive, int active, const Scenario& s)
{
    p.SetParam(Passive, float(passive));
    p.SetParam(Active, float(active));
    p.SetFade(s.startFade);
}

} // namespace

void CheckEveryModePair();

// Every pair and every fade movement, as one block and as uneven sub-blocks,
// out of place and in place: the same bits as the reference, with the wide
// and the narrow vector loops.
TEST(ProcessMix, EveryModePairMatchesTheReferenceInAndOutOfPlace)
{
    for (bool wide : {true, false}) {
        if (wide && !WideKernelsAvailable()) continue;
        SCOPED_TRACE(wide ? "wide vectors" : "narrow vectors");
        const bool previous = UseWideKernels(wide);
        CheckEveryModePair();
        UseWideKernels(previous);
    }
}

void CheckEveryModePair()
{
    constexpr DWORD kFrames = 517;
    const std::vector<float> signal = TestSignal(kFrames * 2, 7);
    const std::vector<std::vector<DWORD>> splits = {{kFrames}, {1, 63, 200, 3, 250}};

    for (int passive = 0; passive < 8; ++passive) {
        for (int active = 0; active < 8; ++active) {
            for (const Scenario& s : kScenarios) {
                SCOPED_TRACE(testing::Message() << "passive " << passive << " active " << active << ", " << s.name);
                std::vector<float> expected(kFrames * 2);
                float refFade = s.startFade;
                ref::Mix(passive, active, s.rule, s.modValue * 0.0078125f, &refFade, signal.data(), 2, expected.data(),
                         2, kFrames);

                for (size_t split = 0; split < splits.size(); ++split) {
                    TestProcessor outOfPlace;
                    Configure(outOfPlace, passive, active, s);
                    Buffer in = MakeBuffer(kFrames, 2);
                    Buffer out = MakeBuffer(kFrames, 2);
                    Fill(in, signal);
                    ActiveEventList events = EventsFor(s);
                    RunBlocks(outOfPlace, in.record, &out.record, kFrames, splits[split], events, 8, 8);
                    ASSERT_EQ(-1, FirstDifference(out.Floats(), expected.data(), expected.size()));
                    EXPECT_TRUE(SameFloat(refFade, outOfPlace.Fade()));

                    TestProcessor inPlace;
                    Configure(inPlace, passive, active, s);
                    Buffer shared = MakeBuffer(kFrames, 2);
                    Fill(shared, signal);
                    BufferRecord sharedOut = shared.record;
                    ActiveEventList events2 = EventsFor(s);
                    RunBlocks(inPlace, shared.record, &sharedOut, kFrames, splits[split], events2, 8, 8);
                    ASSERT_EQ(0, std::memcmp(shared.Floats(), out.Floats(), kFrames * 8))
                        << "in place differs from out of place";
                }
            }
        }
    }
}

// The default gate: silence until a note, the unchanged input exactly from the
// 201st frame on, and back down to exact silence 201 frames after the release.
TEST(ProcessMix, DefaultGateRampsInAndOutOverTwoHundredOneFrames)
{
    constexpr DWORD kFrames = 320;
    TestProcessor p;
    std::vector<float> signal(kFrames * 2);
    for (DWORD i = 0; i < kFrames; ++i) {
        signal[2 * i] = 0.75f;
        signal[2 * i + 1] = -0.3f;
    }
    Buffer in = MakeBuffer(kFrames, 2);
    Fill(in, signal);

    // Silent while nothing is held.
    ActiveEventList events;
    Buffer out = MakeBuffer(kFrames, 2);
    ASSERT_EQ(0, p.Process(0, &in.record, &out.record, 1, 0, &events));
    for (DWORD i = 0; i < kFrames * 2; ++i) ASSERT_EQ(0u, std::bit_cast<uint32_t>(out.Floats()[i])) << i;

    // Rising, in 64-frame sub-blocks.
    events = {NoteOn(60, kFrames)}; // admitted at the start of this run
    Buffer up = MakeBuffer(kFrames, 2);
    RunBlocks(p, in.record, &up.record, kFrames, {64}, events, 8, 8, kFrames);
    float f = 0.0f;
    for (DWORD i = 0; i < 200; ++i) {
        f = ref::NextFade(ref::Rule::Rise, 0, f);
        ASSERT_EQ((1.0f - f) * 0.0f + f * 0.75f, up.Floats()[2 * i]);
    }
    EXPECT_LT(f, 1.0f) << "200 steps stay just below 1";
    EXPECT_GT(f, 0.99999f);
    EXPECT_NE(0.75f, up.Floats()[2 * 199]);
    for (DWORD i = 200; i < kFrames; ++i) {
        ASSERT_EQ(0.75f, up.Floats()[2 * i]) << i;
        ASSERT_EQ(-0.3f, up.Floats()[2 * i + 1]) << i;
    }
    EXPECT_EQ(1.0f, p.Fade());

    // Falling after the release, the same way down.
    events = {Closed(60, kFrames)}; // its note-off has closed it
    Buffer down = MakeBuffer(kFrames, 2);
    RunBlocks(p, in.record, &down.record, kFrames, {64}, events, 8, 8, 2 * kFrames);
    EXPECT_EQ(0, p.HeldCount());
    EXPECT_NE(0.0f, down.Floats()[2 * 199]);
    for (DWORD i = 200; i < kFrames; ++i) {
        ASSERT_EQ(0u, std::bit_cast<uint32_t>(down.Floats()[2 * i])) << i;
        ASSERT_EQ(0u, std::bit_cast<uint32_t>(down.Floats()[2 * i + 1])) << i;
    }
    EXPECT_EQ(0.0f, p.Fade());
}

// Both sides Swap Channels: the mix formula is followed as written, so at a
// fade of exactly 0 or 1 the output is the swapped input, and in between it
// may differ from it by rounding.
TEST(ProcessMix, EqualModesFollowTheMixFormula)
{
    constexpr DWORD kFrames = 300;
    const std::vector<float> signal = TestSignal(kFrames * 2, 11, false);
    TestProcessor p;
    p.SetParam(Passive, float(SwapChannels));
    p.SetParam(Active, float(SwapChannels));
    Buffer in = MakeBuffer(kFrames, 2);
    Buffer out = MakeBuffer(kFrames, 2);
    Fill(in, signal);
    ActiveEventList events{NoteOn(1)};
    ASSERT_EQ(0, p.Process(0, &in.record, &out.record, 1, 0, &events));
    float f = 0.0f;
    for (DWORD i = 0; i < kFrames; ++i) {
        f = ref::NextFade(ref::Rule::Rise, 0, f);
        const float l = signal[2 * i], r = signal[2 * i + 1];
        ASSERT_EQ((1.0f - f) * r + f * r, out.Floats()[2 * i]) << i;
        ASSERT_EQ((1.0f - f) * l + f * l, out.Floats()[2 * i + 1]) << i;
        ASSERT_LE(std::fabs(out.Floats()[2 * i] - r), std::fabs(r) * 2e-7f) << i;
    }
    EXPECT_EQ(signal[2 * (kFrames - 1) + 1], out.Floats()[2 * (kFrames - 1)]);
}

// At a fade of exactly 1 the passive side still enters the mix: an infinite
// input gives NaN through 0 * Inf, and a negative zero comes out positive.
TEST(ProcessMix, ZeroWeightedSideStillPropagates)
{
    TestProcessor p;
    p.SetParam(Passive, float(Normal));
    p.SetParam(Active, float(Silence));
    p.SetFade(1.0f);
    Buffer in = MakeBuffer(2, 2);
    Fill(in, {INFINITY, -0.0f, 1.0f, 2.0f});
    Buffer out = MakeBuffer(2, 2);
    ActiveEventList events{NoteOn(5)};
    ASSERT_EQ(0, p.Process(0, &in.record, &out.record, 1, 0, &events));
    EXPECT_TRUE(std::isnan(out.Floats()[0]));
    EXPECT_EQ(0u, std::bit_cast<uint32_t>(out.Floats()[1]));
    EXPECT_EQ(0.0f, out.Floats()[2]);
}

// Mode values outside 0..7 wrap or fall to silence the same way the rule says.
TEST(ProcessMix, ModeValuesAreTruncatedAndWrapped)
{
    struct Case {
        float value;
        int mode;
    };
    const Case cases[] = {{8.0f, Normal},  {-1.0f, -1},           {6.99f, AmpMod},
                          {9.7f, Silence}, {12.0f, CenterCancel}, {-0.9f, Normal}};
    constexpr DWORD kFrames = 260;
    const std::vector<float> signal = TestSignal(kFrames * 2, 3, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        TestProcessor p;
        p.SetParam(Passive, float(Mono));
        p.SetParam(Active, c.value);
        Buffer in = MakeBuffer(kFrames, 2);
        Buffer out = MakeBuffer(kFrames, 2);
        Fill(in, signal);
        ActiveEventList events{NoteOn(60)};
        ASSERT_EQ(0, p.Process(0, &in.record, &out.record, 1, 0, &events));
        std::vector<float> expected(kFrames * 2);
        float f = 0.0f;
        ref::Mix(Mono, c.mode, ref::Rule::Rise, 0, &f, signal.data(), 2, expected.data(), 2, kFrames);
        EXPECT_EQ(-1, FirstDifference(out.Floats(), expected.data(), expected.size()));
    }
}

// One channel and mixed channel counts, processed and bypassed, through
// buffers of exactly the block's size.
TEST(ProcessMix, OneChannelAndMixedLayoutsStayInsideTheirBuffers)
{
    struct Layout {
        WORD in;
        WORD out;
    };
    const Layout layouts[] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}};
    const std::pair<int, int> pairs[] = {
        {Silence, Normal}, {Normal, SwapChannels}, {LeftOnly, Mono}, {CenterCancel, AmpMod}, {RightOnly, RightOnly}};
    constexpr DWORD kFrames = 333;
    for (const Layout& layout : layouts) {
        for (auto [passive, active] : pairs) {
            SCOPED_TRACE(testing::Message() << layout.in << "->" << layout.out << " pair " << passive << "/" << active);
            const std::vector<float> signal = TestSignal(kFrames * layout.in, 5 + layout.in);
            TestProcessor p;
            p.SetFormats(layout.in, layout.out);
            p.SetParam(Passive, float(passive));
            p.SetParam(Active, float(active));
            Buffer in = MakeBuffer(kFrames, layout.in);
            Buffer out = MakeBuffer(kFrames, layout.out);
            Fill(in, signal);
            ActiveEventList events{NoteOn(60)};
            RunBlocks(p, in.record, &out.record, kFrames, {100, 7, 256}, events, layout.in * 4, layout.out * 4);
            std::vector<float> expected(kFrames * layout.out);
            float f = 0.0f;
            ref::Mix(passive, active, ref::Rule::Rise, 0, &f, signal.data(), layout.in, expected.data(), layout.out,
                     kFrames);
            EXPECT_EQ(-1, FirstDifference(out.Floats(), expected.data(), expected.size()));
        }

        // Bypassed: mono to stereo duplicates, stereo to mono keeps the left.
        SCOPED_TRACE(testing::Message() << "bypass " << layout.in << "->" << layout.out);
        const std::vector<float> signal = TestSignal(kFrames * layout.in, 9, false);
        TestProcessor p;
        p.SetFormats(layout.in, layout.out);
        p.SetParam(Enabled, 0.0f);
        Buffer in = MakeBuffer(kFrames, layout.in);
        Buffer out = MakeBuffer(kFrames, layout.out);
        Fill(in, signal);
        ActiveEventList events;
        RunBlocks(p, in.record, &out.record, kFrames, {100, 7, 256}, events, layout.in * 4, layout.out * 4);
        for (DWORD i = 0; i < kFrames; ++i) {
            for (WORD c = 0; c < layout.out; ++c) {
                ASSERT_EQ(signal[i * layout.in + std::min<WORD>(c, layout.in - 1)], out.Floats()[i * layout.out + c])
                    << "frame " << i << " channel " << c;
            }
        }
    }
}

// Input and output in one buffer with different channel counts: mono
// widened to stereo in place (the output runs ahead of the input) and stereo
// narrowed to mono in place, both over several chunks of a moving fade.
TEST(ProcessMix, SharedBufferWithDifferentLayoutsMatchesSeparateBuffers)
{
    constexpr DWORD kFrames = 700;
    for (const auto& [inChannels, outChannels] : {std::pair<WORD, WORD>{1, 2}, {2, 1}}) {
        for (bool enabled : {true, false}) {
            SCOPED_TRACE(testing::Message() << inChannels << "->" << outChannels << (enabled ? "" : " bypass"));
            const std::vector<float> signal = TestSignal(kFrames * inChannels, 21, false);
            TestProcessor p;
            p.SetFormats(inChannels, outChannels);
            p.SetParam(Passive, float(LeftOnly));
            p.SetParam(Active, float(CenterCancel));
            p.SetParam(Enabled, enabled ? 1.0f : 0.0f);
            Buffer shared = MakeBuffer(kFrames, 2);
            Fill(shared, signal);
            BufferRecord in = shared.record;
            BufferRecord out = shared.record;
            ActiveEventList events{NoteOn(60)};
            ASSERT_EQ(0, p.Process(0, &in, &out, 1, 0, &events));

            std::vector<float> expected(kFrames * outChannels);
            if (enabled) {
                float f = 0.0f;
                ref::Mix(LeftOnly, CenterCancel, ref::Rule::Rise, 0, &f, signal.data(), inChannels, expected.data(),
                         outChannels, kFrames);
            } else {
                for (DWORD i = 0; i < kFrames; ++i) {
                    for (WORD c = 0; c < outChannels; ++c) {
                        expected[i * outChannels + c] = signal[i * inChannels + std::min<WORD>(c, inChannels - 1)];
                    }
                }
            }
            EXPECT_EQ(-1, FirstDifference(shared.Floats(), expected.data(), expected.size()));
        }
    }
}

// No output pin connected: nothing is written, but the events are read and
// the fade moves, so the gate is where it should be when an output returns.
TEST(ProcessMix, WithoutAnOutputTheGateStateStillAdvances)
{
    TestProcessor p;
    Buffer in = MakeBuffer(150, 2);
    Fill(in, TestSignal(300, 1, false));
    const std::vector<float> before = in.Copy();
    ActiveEventList events{NoteOn(60)};
    ASSERT_EQ(0, p.Process(0, &in.record, nullptr, 0, 0, &events));
    EXPECT_EQ(1, p.HeldCount());
    float f = 0.0f;
    for (int i = 0; i < 150; ++i) f = ref::NextFade(ref::Rule::Rise, 0, f);
    EXPECT_EQ(f, p.Fade());
    EXPECT_EQ(before, in.Copy());

    // An output record array passed with a count of 0 is not touched either.
    Buffer out = MakeBuffer(150, 2);
    out.record.silent = TRUE;
    ASSERT_EQ(0, p.Process(0, &in.record, &out.record, 0, 150, &events));
    EXPECT_TRUE(out.record.silent);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(0.0f, out.Floats()[i]);
}

// An output that holds fewer frames than the input is written only as far
// as it goes; the fade still covers the input's frames.
TEST(ProcessMix, ShortOutputIsNotOverrun)
{
    TestProcessor p;
    Buffer in = MakeBuffer(100, 2);
    Fill(in, TestSignal(200, 4, false));
    Buffer out = MakeBuffer(40, 2);
    out.record.frameCount = 100; // claims more than the buffer holds
    ActiveEventList events{NoteOn(60)};
    ASSERT_EQ(0, p.Process(0, &in.record, &out.record, 1, 0, &events));
    std::vector<float> expected(200);
    float f = 0.0f;
    ref::Mix(Silence, Normal, ref::Rule::Rise, 0, &f, in.Floats(), 2, expected.data(), 2, 100);
    EXPECT_EQ(-1, FirstDifference(out.Floats(), expected.data(), 80));
    EXPECT_EQ(f, p.Fade());
}

// A mode changed between sub-blocks takes effect from the next sub-block.
TEST(ProcessMix, ModeChangeTakesEffectAtTheNextSubBlock)
{
    constexpr DWORD kFrames = 256;
    const std::vector<float> signal = TestSignal(kFrames * 2, 17, false);
    TestProcessor p;
    p.SetFade(1.0f);
    ActiveEventList events{NoteOn(60)};
    const int modes[] = {Normal, SwapChannels, SwapChannels, Mono, Normal};
    for (size_t k = 0; k < std::size(modes); ++k) {
        SCOPED_TRACE(k);
        p.SetParam(Active, float(modes[k]));
        Buffer in = MakeBuffer(kFrames, 2);
        Buffer out = MakeBuffer(kFrames, 2);
        Fill(in, signal);
        ASSERT_EQ(0, p.Process(0, &in.record, &out.record, 1, LONGLONG(k) * kFrames, &events));
        std::vector<float> expected(kFrames * 2);
        float f = 1.0f;
        ref::Mix(Silence, modes[k], ref::Rule::Rise, 0, &f, signal.data(), 2, expected.data(), 2, kFrames);
        EXPECT_EQ(-1, FirstDifference(out.Floats(), expected.data(), expected.size()));
    }
}
