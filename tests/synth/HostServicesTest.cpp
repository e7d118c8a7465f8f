// The reference host's services: tempo map, converters, notification sink,
// lists and the host object's choice of interfaces.
#include "host/services/Host.h"
#include "host/services/HostEvents.h"
#include "host/services/HostLists.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(TempoMap, TicksAndTimeAcrossATempoChange)
{
    CTempoMap map;
    // The changes are passed out of order, so Build has to sort them. Tempos are microseconds per
    // quarter note: 480 ticks last 500 ms up to tick 960 and 250 ms after it, so tick 1440 is 1000
    // + 250 ms.
    ASSERT_EQ(CTempoMap::Build(480, {{960, 250000}, {0, 500000}}, &map), S_OK);
    struct Case {
        LONG ticks;
        LONG ms;
    } cases[] = {{0, 0}, {480, 500}, {960, 1000}, {1440, 1250}, {-480, -500}, {1, 1}};
    // Tick -480 gives -500 ms because the first tempo is carried on to times before zero. Tick 1
    // is left out of the way back, since 1 ms is 0.96 tick and would truncate to 0.
    for (const Case& c : cases) {
        EXPECT_EQ(map.TicksToMs(c.ticks), c.ms) << c.ticks;
        if (c.ticks != 1) { // 1 tick is 1.04 ms, which truncates
            EXPECT_EQ(map.MsToTicks(c.ms), c.ticks) << c.ms;
        }
    }
    // 1250 ms at 48 samples per millisecond is 60000.
    EXPECT_EQ(map.TicksToSamples(1440, 48000), 60000);
    EXPECT_EQ(map.SamplesToTicks(60000, 48000), 1440);
    // A sample rate of zero answers 0 instead of dividing by it.
    EXPECT_EQ(map.SamplesToTicks(60000, 0), 0);
}

TEST(TempoMap, BuildRefusesBadMapsAndLaterChangesAtOneTickWin)
{
    // The 96 ticks per quarter differ from the 480 passed below, so a refused Build that wrote to
    // its output would show.
    CTempoMap map = CTempoMap::Fixed(96, 1000000);
    EXPECT_EQ(CTempoMap::Build(0, {}, &map), E_INVALIDARG);
    EXPECT_EQ(CTempoMap::Build(480, {{0, 0}}, &map), E_INVALIDARG);
    EXPECT_EQ(CTempoMap::Build(480, {{-1, 500000}}, &map), E_INVALIDARG);
    EXPECT_EQ(CTempoMap::Build(480, {}, nullptr), E_POINTER);
    EXPECT_EQ(map.Ppq(), 96); // untouched by the refusals

    // The first 480 ticks run at 1000000 and take 1000 ms. From tick 480 the later entry wins, so
    // the next 480 ticks take 250 ms.
    ASSERT_EQ(CTempoMap::Build(480, {{480, 1000000}, {480, 250000}}, &map), S_OK);
    EXPECT_EQ(map.TicksToMs(960), 1000 + 250); // the first change's tempo also runs before it
}

TEST(TempoMap, MillisecondsModeIsTheIdentity)
{
    CTempoMap ms = CTempoMap::Milliseconds();
    // The extreme values show that this mode does no scaling that could overflow or round.
    for (LONG t : {0, 1, -1, 999, 123456789, INT32_MAX, INT32_MIN}) {
        EXPECT_EQ(ms.TicksToMs(t), t);
        EXPECT_EQ(ms.MsToTicks(t), t);
    }
    EXPECT_EQ(ms.TicksToSamples(1000, 44100), 44100);
    // -44.1 samples truncates toward zero, to -44.
    EXPECT_EQ(ms.TicksToSamples(-1, 44100), -44);
}

TEST(HostTimeConverterEx, ConvertsRecordsBothWaysAndRefusesUnknownFormats)
{
    ComPtr<CHostTimeConverterEx> ex =
        ComPtr<CHostTimeConverterEx>::Attach(CHostTimeConverterEx::Create(CTempoMap::Fixed(480, 500000), 44100));
    // 960 ticks are two quarter notes of 500 ms, so one second or 44100 samples. Convert rewrites
    // the record in place, both format and value.
    HostTimeRecord r{kTimeFormatHost, {}, 960};
    ASSERT_EQ(ex->Convert(&r, kTimeFormatSamples), S_OK);
    EXPECT_EQ(r.format, kTimeFormatSamples);
    EXPECT_EQ(r.value, 44100);
    ASSERT_EQ(ex->Convert(&r, kTimeFormatHost), S_OK);
    EXPECT_EQ(r.value, 960);

    // Negative host times come back in the low half only.
    r = {kTimeFormatSamples, {}, -22050};
    ASSERT_EQ(ex->Convert(&r, kTimeFormatHost), S_OK);
    // -22050 samples is -500 ms or -480 ticks, which is 0xFFFFFE20 in 32 bits. The upper half
    // stays zero, so a reader must take the low 32 bits as signed to get -480 back.
    EXPECT_EQ(static_cast<uint64_t>(r.value), 0xFFFFFE20ull);

    r = {7, {}, 5};
    EXPECT_EQ(ex->Convert(&r, kTimeFormatSamples), E_INVALIDARG);
    // A refused conversion leaves the value as it was.
    EXPECT_EQ(r.value, 5);
    EXPECT_EQ(ex->Convert(nullptr, kTimeFormatSamples), E_POINTER);
    // The two refused calls, one of them with a null record, are counted too.
    EXPECT_EQ(ex->Calls(), 5);
}

TEST(HostNotify, RecordsEveryCallAndRefusesWhatItIsTold)
{
    ComPtr<CHostNotify> n = ComPtr<CHostNotify>::Attach(CHostNotify::Create());
    // A made-up address will do because the sink just records the pointer; calling through it,
    // even for AddRef, would crash.
    IBaseFilter* filter = reinterpret_cast<IBaseFilter*>(0x40);
    EXPECT_EQ(n->Notify(1, filter, 2), S_OK);
    // Results are set per code. Code 1 answered S_OK above and fails from here on, while code 9,
    // with no result set, still succeeds.
    n->SetResultFor(1, E_ABORT);
    n->SetResultFor(2, E_FAIL);
    EXPECT_EQ(n->Notify(1, filter, 3), E_ABORT);
    EXPECT_EQ(n->Notify(2, filter, 3), E_FAIL);
    EXPECT_EQ(n->Notify(9, nullptr, 0), S_OK);
    auto calls = n->Calls();
    // Refused notifications are recorded as well; entry 1 is the one answered with E_ABORT.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].code, 1);
    EXPECT_EQ(calls[1].filter, filter);
    EXPECT_EQ(calls[1].value, 3);
    n->ClearCalls();
    EXPECT_TRUE(n->Calls().empty());
}

TEST(HostLists, ItemsAndTheirErrors)
{
    SynthEvent e = hostevents::NoteEvent(5, 60, 100, -1, 2);
    ComPtr<CHostEventList> events = ComPtr<CHostEventList>::Attach(CHostEventList::Create({e}));
    LONG count = 0;
    ASSERT_EQ(events->GetCount(&count), S_OK);
    EXPECT_EQ(count, 1);
    SynthEvent out;
    // The 0xAB fill makes untouched bytes recognisable, so the sourceId check below can tell how
    // far GetEvent writes.
    std::memset(&out, 0xAB, sizeof out);
    ASSERT_EQ(events->GetEvent(0, &out), S_OK);
    EXPECT_EQ(std::memcmp(&out, &e, 20), 0);
    EXPECT_EQ(int32_t(out.sourceId), static_cast<int32_t>(0xABABABAB)); // only the first 20 bytes are written
    EXPECT_EQ(events->GetEvent(1, &out), E_INVALIDARG);
    EXPECT_EQ(events->GetEvent(-1, &out), E_INVALIDARG);
    EXPECT_EQ(events->GetEvent(0, nullptr), E_POINTER);
    EXPECT_EQ(events->GetCount(nullptr), E_POINTER);

    ComPtr<CHostMessageList> shorts =
        ComPtr<CHostMessageList>::Attach(CHostMessageList::Create({hostevents::Short(7, 0x91, 60, 100)}));
    ShortMessage m{};
    ASSERT_EQ(shorts->GetMessage(0, &m), S_OK);
    EXPECT_EQ(m.time, 7);
    // The status is in the lowest byte, then the two data bytes: 0x91, 0x3C (60) and 0x64 (100).
    EXPECT_EQ(m.message, 0x643C91u);
    shorts->ReportCount(5);
    ASSERT_EQ(shorts->GetCount(&count), S_OK);
    EXPECT_EQ(count, 5);
    // The reported count of 5 does not stretch the list: item access is still checked against the
    // one message it holds.
    EXPECT_EQ(shorts->GetMessage(3, &m), E_INVALIDARG);
}

TEST(Host, AnswersOnlyTheOfferedServicesEachWithAReference)
{
    CHost* raw = nullptr;
    ASSERT_EQ(CHost::Create(CTempoMap(), 44100, OfferTimeConverter | OfferNotify, &raw), S_OK);
    ComPtr<CHost> host = ComPtr<CHost>::Attach(raw);

    void* p = nullptr;
    ASSERT_EQ(host->QueryInterface(IID_IHostTimeConverter, &p), S_OK);
    EXPECT_EQ(p, static_cast<IHostTimeConverter*>(host->TimeConverter()));
    // One reference is the host's own and the other came with the query, so each successful query
    // needs its own Release.
    EXPECT_EQ(host->TimeConverter()->RefCount(), 2);
    static_cast<IUnknown*>(p)->Release();
    ASSERT_EQ(host->QueryInterface(IID_IHostNotify, &p), S_OK);
    static_cast<IUnknown*>(p)->Release();
    EXPECT_EQ(host->QueryInterface(IID_IHostTimeConverterEx, &p), E_NOINTERFACE);
    // A refused query also clears the output, which still held the pointer from the query before.
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(host->QueryInterface(IID_IHostCompanion, &p), E_NOINTERFACE);
    EXPECT_EQ(host->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    ASSERT_EQ(host->QueryInterface(IID_IUnknown, &p), S_OK);
    EXPECT_EQ(p, static_cast<IUnknown*>(raw));
    EXPECT_EQ(host->RefCount(), 2);
    static_cast<IUnknown*>(p)->Release();

    // The new offer replaces the old one, so the time converter that was handed out above is now
    // refused.
    host->SetOffer(OfferCompanion);
    EXPECT_EQ(host->QueryInterface(IID_IHostTimeConverter, &p), E_NOINTERFACE);
    ASSERT_EQ(host->QueryInterface(IID_IHostCompanion, &p), S_OK);
    static_cast<IUnknown*>(p)->Release();
    EXPECT_EQ(host->RefCount(), 1);
    EXPECT_EQ(host->Companion()->RefCount(), 1);
    // Refused queries count too, including the one with a null output pointer: six before the
    // offer changed and two after.
    EXPECT_EQ(host->Queries(), 8);
    EXPECT_EQ(CHost::Create(CTempoMap(), 44100, OfferAll, nullptr), E_POINTER);
}

} // namespace
