// Conversion between host time and samples through the host's converters.
#include "tests/synth/SynthFixture.h"

namespace {

using TimeConversionTest = SynthTest;

TEST_F(TimeConversionTest, BasicConverterMillisecondsToSamplesTruncateTowardZero)
{
    struct Case {
        LONG ms;
        LONGLONG samples;
    } cases[] = {{1000, 44100}, {1, 44}, {-1, -44}, {0, 0}, {-1000, -44100}, {2147483647, 94704028832LL}};
    for (const Case& c : cases) EXPECT_EQ(synth->HostTimeToSamples(c.ms), c.samples) << c.ms;
}

TEST_F(TimeConversionTest, BasicConverterSamplesToMillisecondsGoThroughMsToHostTime)
{
    CHostTimeConverter* basic = host->TimeConverter();
    EXPECT_EQ(synth->SamplesToHostTime(44100), 1000);
    EXPECT_EQ(basic->LastArgument(), 1000);
    EXPECT_EQ(synth->SamplesToHostTime(44), 0);
    EXPECT_EQ(basic->LastArgument(), 0);
    EXPECT_EQ(synth->SamplesToHostTime(-44100), -1000);
    // A count whose product with 1000 leaves 64 bits still converts (low 32 bits of the ms).
    EXPECT_NO_FATAL_FAILURE(synth->SamplesToHostTime(INT64_MAX));
}

TEST_F(TimeConversionTest, BasicConverterAtSampleRateZero)
{
    synth->GetInputFormat()->nSamplesPerSec = 0;
    LONG calls = host->TimeConverter()->Calls();
    EXPECT_EQ(synth->HostTimeToSamples(1000), 0);
    EXPECT_EQ(synth->SamplesToHostTime(44100), 0);
    EXPECT_EQ(host->TimeConverter()->Calls(), calls + 1); // only the forward conversion asked
}

TEST_F(TimeConversionTest, ExtendedConverterIsTheOnlyOneAskedWhenBothArePresent)
{
    synth->Disconnect();
    CHost* both = MakeHost(OfferTimeConverter | OfferTimeConverterEx);
    ASSERT_EQ(Connect(both), S_OK);
    EXPECT_EQ(synth->HostTimeToSamples(1000), 44100);
    EXPECT_EQ(synth->SamplesToHostTime(88200), 2000);
    EXPECT_EQ(both->TimeConverterEx()->Calls(), 2);
    EXPECT_EQ(both->TimeConverter()->Calls(), 0);
}

TEST_F(TimeConversionTest, ExtendedConverterRecordLayout)
{
    synth->Disconnect();
    CHost* both = MakeHost(OfferTimeConverter | OfferTimeConverterEx);
    ASSERT_EQ(Connect(both), S_OK);
    CHostTimeConverterEx* ex = both->TimeConverterEx();

    // Host time -1 travels as the low half 0xFFFFFFFF with a high half of 0.
    EXPECT_EQ(synth->HostTimeToSamples(-1), -44);
    EXPECT_EQ(ex->LastInput().format, kTimeFormatHost);
    EXPECT_EQ(static_cast<uint64_t>(ex->LastInput().value), 0x00000000FFFFFFFFull);
    EXPECT_EQ(ex->LastTarget(), kTimeFormatSamples);

    // Samples travel in all 64 bits; the host time comes back in the low half.
    EXPECT_EQ(synth->SamplesToHostTime(-44100), -1000);
    EXPECT_EQ(ex->LastInput().format, kTimeFormatSamples);
    EXPECT_EQ(ex->LastInput().value, -44100);
    EXPECT_EQ(ex->LastTarget(), kTimeFormatHost);
}

TEST_F(TimeConversionTest, WithoutAConverterBothAnswerZero)
{
    synth->Disconnect();
    EXPECT_EQ(synth->HostTimeToSamples(1000), 0);
    EXPECT_EQ(synth->SamplesToHostTime(44100), 0);
}

// An extended converter whose answers are whatever a host might say,
// including the extremes of 64 bits.
class CExtremeConverter final
    : public CUnknownImpl<CExtremeConverter, InterfaceEntry<IHostTimeConverterEx, IID_IHostTimeConverterEx>> {
public:
    STDMETHODIMP Convert(HostTimeRecord* r, LONG) override
    {
        const LONG t = static_cast<LONG>(static_cast<uint32_t>(r->value));
        r->value = t < 0 ? INT64_MIN : t > 0 ? INT64_MAX : 0;
        return E_FAIL; // not examined
    }
};

class CExtremeHost final : public CUnknownImpl<CExtremeHost, InterfaceEntry<IUnknown>> {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override
    {
        if (iid == IID_IHostTimeConverter) return basic->QueryInterface(iid, ppv);
        if (iid == IID_IHostTimeConverterEx) return ex.QueryInterface(iid, ppv);
        return CUnknownImpl::QueryInterface(iid, ppv);
    }
    ComPtr<CHostTimeConverter> basic = ComPtr<CHostTimeConverter>::Attach(CHostTimeConverter::Create(CTempoMap()));
    CExtremeConverter ex;
};

TEST_F(TimeConversionTest, ExtremeHostAnswersWrapWithoutOverflow)
{
    synth->Disconnect();
    CExtremeHost extreme;
    extreme.AddRef();
    ASSERT_EQ(synth->Connect(&extreme), S_OK);
    // Every sum and difference below leaves 64 (or 32) bits; they wrap.
    synth->SetStartTime(-1); // startSamples = INT64_MIN
    synth->AddLoopSpan(-5, 5);
    synth->AddLoopSpan(-5, 5);
    EXPECT_EQ(synth->LoopOffset(), -2);
    ASSERT_EQ(Queue(1, {NoteEvent(7, 60, 100, -1)}), S_OK); // INT64_MAX - 2 - INT64_MIN
    synth->Position() = INT64_MAX - 10;
    // INT32_MAX - (-1) wraps to INT32_MIN; 5 - (-1) = 6 converts to INT64_MAX.
    ASSERT_EQ(QueueShort(1, {Short(-1, 0x90, 60, 1), Short(INT32_MAX, 0x90, 61, 1), Short(5, 0x90, 62, 1)}), S_OK);
    EXPECT_EQ(synth->Pending().size(), 4u);
    std::vector<LONGLONG> times;
    for (const SynthEvent& e : synth->Pending()) times.push_back(LONGLONG(e.sampleTime));
    EXPECT_EQ(times, (std::vector<LONGLONG>{-12, -11, -3, INT64_MAX - 10}));
    synth->BeginSubBlock(INT32_MAX); // the end of the sub-block wraps as well
    synth->Disconnect();
    EXPECT_EQ(extreme.RefCount(), 1);
}

} // namespace
