// The processor's other slots: format checks, queue hooks, the saved state's
// data section, and the silent-buffer rule of writable data.
#include "tests/engine/GateFixture.h"

#include "platform/com/MemoryStream.h"

using namespace gatetest;

namespace {

WAVEFORMATEX Tagged(WORD tag)
{
    WAVEFORMATEX f = FloatFormat(2);
    f.wFormatTag = tag;
    return f;
}

std::vector<BYTE> Bytes(std::initializer_list<uint32_t> words)
{
    std::vector<BYTE> out;
    for (uint32_t w : words) {
        for (int i = 0; i < 4; ++i) out.push_back(BYTE(w >> (8 * i)));
    }
    return out;
}

uint32_t Bits(float f)
{
    return std::bit_cast<uint32_t>(f);
}

float Param(TestProcessor& p, DWORD index)
{
    float v = -99.0f;
    EXPECT_EQ(S_OK, p.Store()->GetParam(index, &v));
    return v;
}

} // namespace

TEST(ProcessorApi, FormatChecksLookOnlyAtTheTag)
{
    TestProcessor p;
    const WAVEFORMATEX f = Tagged(WAVE_FORMAT_IEEE_FLOAT);
    const WAVEFORMATEX pcm = Tagged(WAVE_FORMAT_PCM);
    const WAVEFORMATEX ext = Tagged(WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(S_OK, p.CheckInputFormat(&f));
    EXPECT_EQ(S_OK, p.CheckOutputFormat(&f));
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, p.CheckInputFormat(&pcm));
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, p.CheckOutputFormat(&ext));
    EXPECT_EQ(S_OK, p.CheckFormats(&f, &f));
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, p.CheckFormats(&f, &pcm));
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, p.CheckFormats(&pcm, &f));
    EXPECT_EQ(E_POINTER, p.CheckInputFormat(nullptr));
    EXPECT_EQ(E_POINTER, p.CheckFormats(&f, nullptr));

    WAVEFORMATEX adjusted = FloatFormat(1);
    const WAVEFORMATEX before = adjusted;
    EXPECT_EQ(S_OK, p.AdjustOutputFormat(&adjusted));
    EXPECT_EQ(0, std::memcmp(&before, &adjusted, sizeof adjusted));
    EXPECT_EQ(2, p.GetInputFormat()->nChannels);
    EXPECT_EQ(8, p.GetOutputFormat()->nBlockAlign);
}

// Timed notes leave the active list once ended (the dispatch tests); a held
// note stays until its note off.
TEST(ProcessorApi, HooksQueueAndAdmitEverythingAndRetainAHeldNote)
{
    TestProcessor p;
    SynthEvent e = NoteOn(60);
    EXPECT_EQ(0, p.AcceptEvent(&e));
    EXPECT_EQ(0, p.AdmitNote(&e));
    EXPECT_EQ(1, p.RetainNote(&e, 0));
    EXPECT_EQ(1, p.RetainNote(&e, 1));
    EXPECT_EQ(44u, p.GetStateSize());
}

TEST(ProcessorApi, SaveWritesTheCountAndFivePairs)
{
    TestProcessor p;
    ComPtr<CMemoryStream> stream = CMemoryStream::Create();
    ASSERT_EQ(S_OK, p.SaveState(stream.Get()));
    const std::vector<BYTE> expected =
        Bytes({5, 0, Bits(1.0f), 1, Bits(1.0f), 2, Bits(0.0f), 3, Bits(0.0f), 4, Bits(Param(p, 4))});
    EXPECT_EQ(expected, stream->Bytes());
    EXPECT_EQ(p.GetStateSize(), stream->Bytes().size());

    // Without a store every value is written as 0.0.
    TestProcessor bare(nullptr, false);
    ComPtr<CMemoryStream> empty = CMemoryStream::Create();
    ASSERT_EQ(S_OK, bare.SaveState(empty.Get()));
    EXPECT_EQ(Bytes({5, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0}), empty->Bytes());
    EXPECT_EQ(E_POINTER, p.SaveState(nullptr));
}

TEST(ProcessorApi, SaveFailsOnAFailedOrShortWrite)
{
    TestProcessor p;
    for (ULONGLONG budget : {0ull, 2ull, 4ull, 10ull, 43ull}) {
        SCOPED_TRACE(budget);
        ComPtr<CMemoryStream> stream = CMemoryStream::Create();
        stream->FailWriteAfter(budget, E_FAIL);
        EXPECT_EQ(E_FAIL, p.SaveState(stream.Get()));
    }
}

TEST(ProcessorApi, LoadAppliesPairsInOrderAndSkipsRefusedSlots)
{
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
        HRESULT result;
        float enabled, passive, active;
    };
    const Case cases[] = {
        {"count 0", Bytes({0}), S_OK, 1.0f, 1.0f, 0.0f},
        {"four pairs", Bytes({4, 0, Bits(0.0f), 1, Bits(6.5f), 2, Bits(3.0f), 3, Bits(2.0f)}), S_OK, 0.0f, 6.5f, 2.0f},
        {"index 7 skipped", Bytes({2, 7, Bits(5.0f), 3, Bits(4.0f)}), S_OK, 1.0f, 1.0f, 4.0f},
        {"later pair wins", Bytes({2, 1, Bits(2.0f), 1, Bits(3.0f)}), S_OK, 1.0f, 3.0f, 0.0f},
        {"ends after two and a half pairs", Bytes({5, 0, Bits(0.0f), 1, Bits(7.0f), 2}), E_FAIL, 0.0f, 7.0f, 0.0f},
        {"no count", {1, 0}, E_FAIL, 1.0f, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestProcessor p;
        ComPtr<CMemoryStream> stream = CMemoryStream::Create(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(c.result, p.LoadState(stream.Get()));
        EXPECT_EQ(c.enabled, Param(p, Enabled));
        EXPECT_EQ(c.passive, Param(p, Passive));
        EXPECT_EQ(c.active, Param(p, Active));

        // Without a store the same stream is read through and nothing applied.
        TestProcessor bare(nullptr, false);
        ComPtr<CMemoryStream> again = CMemoryStream::Create(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(c.result, bare.LoadState(again.Get()));
    }
}

TEST(ProcessorApi, SaveLoadSaveIsByteIdentical)
{
    TestProcessor p;
    p.SetParam(Passive, 6.7f);
    p.SetParam(Active, 12.0f);
    p.SetParam(Enabled, 0.0f);
    ComPtr<CMemoryStream> first = CMemoryStream::Create();
    ASSERT_EQ(S_OK, p.SaveState(first.Get()));

    TestProcessor q;
    const std::vector<BYTE> bytes = first->Bytes();
    ComPtr<CMemoryStream> in = CMemoryStream::Create(bytes.data(), bytes.size());
    ASSERT_EQ(S_OK, q.LoadState(in.Get()));
    ComPtr<CMemoryStream> second = CMemoryStream::Create();
    ASSERT_EQ(S_OK, q.SaveState(second.Get()));
    EXPECT_EQ(bytes, second->Bytes());
}

// A silent record whose sample has no silence flag is zero-filled from the
// data start through its frames, never past the buffer; one whose sample has
// the flag is left as it is. Either way the record stops being silent.
TEST(ProcessorApi, WritableDataAppliesTheSilentBufferRule)
{
    for (bool flagged : {false, true}) {
        SCOPED_TRACE(flagged ? "flagged sample" : "plain sample");
        Buffer b = MakeBuffer(16, 2, flagged);
        std::memset(b.sample->Data(), 0xAB, 16 * 8);
        b.record = BufferRecord{4, 32, 1, b.sample.Get(), TRUE};
        BYTE* data = WritableData(&b.record, 8);
        EXPECT_EQ(b.sample->Data() + 32, data);
        EXPECT_FALSE(b.record.silent);
        for (int i = 0; i < 16 * 8; ++i) {
            const BYTE expected = !flagged && i < 32 + 4 * 8 ? 0 : 0xAB;
            ASSERT_EQ(expected, b.sample->Data()[i]) << i;
        }
        // Not silent: nothing is touched.
        std::memset(b.sample->Data(), 0xCD, 16 * 8);
        EXPECT_EQ(b.sample->Data() + 32, WritableData(&b.record, 8));
        EXPECT_EQ(0xCD, b.sample->Data()[0]);
    }

    // A record that claims more frames than its buffer holds.
    Buffer small = MakeBuffer(2, 2);
    small.record = BufferRecord{100, 0, 1, small.sample.Get(), TRUE};
    EXPECT_NE(nullptr, WritableData(&small.record, 8));
    BufferRecord none{4, 0, 1, nullptr, TRUE};
    EXPECT_EQ(nullptr, WritableData(&none, 8));
}

// The output buffer of a connected pin starts out flagged silent. Once the
// processor writes audio into it, the sample's own flag is cleared, or the
// audio would be dropped downstream.
TEST(ProcessorApi, WrittenOutputStopsSayingSilent)
{
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "processed" : "bypassed");
        TestProcessor p;
        p.SetParam(Enabled, enabled ? 1.0f : 0.0f);
        p.SetParam(Passive, float(Normal));
        Buffer in = MakeBuffer(32, 2);
        Fill(in, TestSignal(64, 6, false));
        Buffer out = MakeBuffer(32, 2, true);
        out.sample->SetSilent(1);
        out.record.silent = TRUE;
        ActiveEventList events;
        ASSERT_EQ(0, p.Process(0, &in.record, &out.record, 1, 0, &events));
        EXPECT_FALSE(out.record.silent);
        EXPECT_EQ(0, out.sample->GetSilent());
        EXPECT_EQ(in.Copy(), out.Copy());
    }
}

// Formats the frame loop cannot walk (no block alignment, a stride that is
// not whole floats) leave the output silent instead of reading astray.
TEST(ProcessorApi, UnusableFormatsLeaveTheOutputSilent)
{
    struct Case {
        WORD channels;
        WORD blockAlign;
    };
    for (const Case& c : {Case{2, 0}, Case{2, 6}, Case{0, 8}, Case{2, 4}}) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, block " << c.blockAlign);
        TestProcessor p;
        p.GetInputFormat()->nChannels = c.channels;
        p.GetInputFormat()->nBlockAlign = c.blockAlign;
        Buffer in = MakeBuffer(16, 2);
        Fill(in, TestSignal(32, 1, false));
        Buffer out = MakeBuffer(16, 2);
        out.record.silent = TRUE;
        ActiveEventList events{NoteOn(60)};
        EXPECT_EQ(0, p.Process(0, &in.record, &out.record, 1, 0, &events));
        EXPECT_TRUE(out.record.silent);
        EXPECT_EQ(1, p.HeldCount());
    }
}
