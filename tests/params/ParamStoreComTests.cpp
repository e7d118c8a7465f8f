// The store's COM face: creation, identity and forwarding, the media
// parameter interfaces with their checks in order, and the edit interfaces.
#include "params/ParamStore.h"
#include "platform/com/ComPtr.h"
#include "platform/com/TaskMem.h"
#include "tests/params/ParamFakes.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

namespace {

// Exercises CParamStore through its COM interfaces, with a FakeOwner in the filter's place. The
// store answers IUnknown itself and forwards other interface ids to the owner, which hands back
// the store's own interfaces, so all references land on the store's count. Neither side counts the
// other, so the owner must be cleared from the store before it goes away. Edit calls change the
// tracks first and then go to the sink, whose result is returned. NdxFailAllocationAfter sets
// state that outlasts the call: it lets the given number of allocations pass and then fails, and
// -1 turns it off.
void* const kGarbage = reinterpret_cast<void*>(uintptr_t{0x5A5A5A5A});

// Gives each test one store with a single reference, held by `params`; `store` is the same object,
// not counted. A test has to give back any reference it takes, or the check in TearDown fails.
class ParamStoreCom : public ::testing::Test {
protected:
    void SetUp() override
    {
        IMediaParams* p = nullptr;
        ASSERT_EQ(CParamStore::Create(&p, &owner), S_OK);
        params = p;
        store = CParamStore::FromInterface(p);
        // Without this the owner would answer E_NOINTERFACE for the store's interfaces.
        owner.store = store;
    }
    void TearDown() override
    {
        // ParamTextIsOneBlock sets an allocation failure and leaves it set, so it is turned off
        // here before the next test creates its store.
        NdxFailAllocationAfter(-1);
        store->ClearOwner();
        EXPECT_EQ(params->Release(), 0u); // nothing else still holds the store
    }
    // Release returns the count after undoing the AddRef, so the result is the count as it was
    // before the call.
    ULONG Count()
    {
        params->AddRef();
        return params->Release();
    }

    FakeOwner owner;
    IMediaParams* params = nullptr;
    CParamStore* store = nullptr;
    IMediaParamInfo* info() { return store; }
};

// A page that may be read but not written, and a page that may not be
// touched at all right after a readable one.
struct ProbePages {
    // Must stay declared before `base`, whose initializer uses it: members are initialized in
    // order of declaration.
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    BYTE* base =
        static_cast<BYTE*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ProbePages() { mprotect(base + page, page, PROT_NONE); }
    ~ProbePages() { munmap(base, 2 * page); }
    // `bytes` must not exceed one page. With a 4096-byte page, 32 bytes gives base + 4064.
    void* EndOfReadable(size_t bytes) { return base + page - bytes; }
    // Anything the test needs in the page has to be written before this call.
    void MakeReadOnly() { mprotect(base, page, PROT_READ); }
};

TEST(ParamStoreCreate, ChecksPointersAndFailsCleanlyWhenMemoryIsShort)
{
    FakeOwner owner;
    IMediaParams* p = static_cast<IMediaParams*>(kGarbage);
    EXPECT_EQ(CParamStore::Create(nullptr, &owner), E_POINTER);
    EXPECT_EQ(CParamStore::Create(&p, nullptr), E_POINTER);
    // Each of the two allocations (store, tracks) may fail; nothing leaks.
    for (LONG step : {0, 1}) {
        // Filled with garbage again, so that the null check below proves Create wrote the pointer
        // on failure.
        p = static_cast<IMediaParams*>(kGarbage);
        // Step 0 fails the store's own allocation. Step 1 lets that pass and fails the tracks, so
        // the store already made has to be given up again.
        NdxFailAllocationAfter(step);
        EXPECT_EQ(CParamStore::Create(&p, &owner), E_OUTOFMEMORY) << step;
        EXPECT_EQ(p, nullptr);
    }
    // Two allocations are let through and Create succeeds, which shows that it needs no third.
    NdxFailAllocationAfter(2);
    ASSERT_EQ(CParamStore::Create(&p, &owner), S_OK);
    NdxFailAllocationAfter(-1);
    EXPECT_EQ(owner.refs.load(), 1); // the owner is not counted
    CParamStore::FromInterface(p)->ClearOwner();
    EXPECT_EQ(p->Release(), 0u);
}

TEST_F(ParamStoreCom, UnknownIdentityAndReferenceCount)
{
    EXPECT_EQ(Count(), 1u);
    void* unk = kGarbage;
    EXPECT_EQ(params->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    ASSERT_EQ(params->QueryInterface(IID_IUnknown, &unk), S_OK);
    // COM identity rests on comparing IUnknown pointers. The store has several interface bases,
    // each with its own IUnknown, so it must settle on one, here the one under IMediaParams.
    EXPECT_EQ(unk, static_cast<void*>(static_cast<IUnknown*>(params)));
    EXPECT_EQ(Count(), 2u);
    // The same answer through every interface, all on one count.
    void* again = nullptr;
    ASSERT_EQ(static_cast<IParamEditNotify*>(store)->QueryInterface(IID_IUnknown, &again), S_OK);
    EXPECT_EQ(again, unk);
    // The second query raised the count to 3. Releasing through a different interface brings it to
    // 2, so the interfaces share one counter.
    EXPECT_EQ(static_cast<IParamEditHookup*>(store)->Release(), 2u);
    EXPECT_EQ(static_cast<IUnknown*>(unk)->Release(), 1u);
    // A query for IUnknown never reached the owner, whose own identity would have come back
    // otherwise.
    EXPECT_EQ(owner.forwarded.load(), 0);
    EXPECT_EQ(owner.refs.load(), 1);
}

TEST_F(ParamStoreCom, OtherInterfacesAreTheOwnersToAnswer)
{
    ComPtr<IMediaParamInfo> pi;
    // The owner answers with the store's pointer and calls AddRef on it, so the reference counts
    // on the store and the owner's count stays at 1.
    ASSERT_EQ(params->QueryInterface(IID_IMediaParamInfo, pi.PutVoid()), S_OK);
    EXPECT_EQ(pi.Get(), static_cast<IMediaParamInfo*>(store));
    EXPECT_EQ(owner.forwarded.load(), 1);
    void* p = kGarbage;
    const IID other = MakeGuid("{01234567-89AB-CDEF-0123-456789ABCDEF}");
    EXPECT_EQ(params->QueryInterface(other, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    pi.Reset();
    EXPECT_EQ(Count(), 1u);
    EXPECT_EQ(owner.refs.load(), 1);
}

TEST_F(ParamStoreCom, ForwardingStopsOnceTheOwnerIsCleared)
{
    // The owner is freed after clearing; any later touch would be caught.
    auto* gone = new FakeOwner;
    IMediaParams* p = nullptr;
    ASSERT_EQ(CParamStore::Create(&p, gone), S_OK);
    gone->store = CParamStore::FromInterface(p);
    CParamStore::FromInterface(p)->ClearOwner();
    delete gone;
    void* out = kGarbage;
    // With no owner left the store refuses by itself, and still sets the out pointer to null.
    EXPECT_EQ(p->QueryInterface(IID_IMediaParamInfo, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(p->QueryInterface(IID_IUnknown, &out), S_OK); // still answered by the store
    static_cast<IUnknown*>(out)->Release();
    EXPECT_EQ(p->Release(), 0u);
}

TEST_F(ParamStoreCom, GetAndSetParamChecks)
{
    MP_DATA v = -1;
    EXPECT_EQ(params->GetParam(5, &v), E_INVALIDARG);
    // Both arguments are bad, so the code returned shows which check runs first.
    EXPECT_EQ(params->GetParam(5, nullptr), E_INVALIDARG); // the index is checked first
    EXPECT_EQ(params->GetParam(0, nullptr), E_POINTER);
    EXPECT_EQ(params->SetParam(5, 1.0f), E_INVALIDARG);
    EXPECT_EQ(params->SetParam(0xFFFFFFFF, 1.0f), E_INVALIDARG);
    // The fifth slot stores what it is given.
    ASSERT_EQ(params->GetParam(4, &v), S_OK);
    EXPECT_EQ(v, 0.0f);
    ASSERT_EQ(params->SetParam(4, 3.25f), S_OK);
    ASSERT_EQ(params->GetParam(4, &v), S_OK);
    EXPECT_EQ(v, 3.25f);
}

TEST_F(ParamStoreCom, SetParamConvertsWithoutClamping)
{
    struct Case {
        // Only the Enabled row changes what it is given, to 0 or 1 with the step at 0.5. A value
        // of 12 stays 12 although the row's maximum is 7.
        DWORD index;
        float set, read;
    } cases[] = {{Enabled, 0.49f, 0.0f},
                 {Enabled, 0.5f, 1.0f},
                 {Passive, 6.7f, 6.7f},
                 {Active, 12.0f, 12.0f},
                 {Unused, -2.0f, -2.0f}};
    for (const Case& c : cases) {
        ASSERT_EQ(params->SetParam(c.index, c.set), S_OK);
        MP_DATA v = -1;
        ASSERT_EQ(params->GetParam(c.index, &v), S_OK);
        EXPECT_EQ(v, c.read) << c.index << " " << c.set;
        EXPECT_EQ(store->EffectiveValue(c.index), c.read);
    }
    // The mode comes from truncating and taking the remainder by 8: 6.7 gives 6, AmpMod, and 12
    // gives 4, CenterCancel.
    EXPECT_EQ(ModeFromValue(store->EffectiveValue(Passive)), AmpMod);
    EXPECT_EQ(ModeFromValue(store->EffectiveValue(Active)), CenterCancel);
}

TEST_F(ParamStoreCom, AddEnvelopeChecks)
{
    MP_ENVELOPE_SEGMENT s = Segment(0, 100, 0.0f, 1.0f);
    EXPECT_EQ(params->AddEnvelope(5, 1, &s), E_INVALIDARG);
    EXPECT_EQ(params->AddEnvelope(4, 1, &s), E_INVALIDARG); // the fifth slot takes no envelope
    EXPECT_EQ(params->AddEnvelope(5, 1, nullptr), E_INVALIDARG);
    // With a count of zero the array is not needed, so null is accepted.
    EXPECT_EQ(params->AddEnvelope(0, 0, nullptr), S_OK);
    EXPECT_EQ(params->AddEnvelope(0, 1, nullptr), E_POINTER);
    // The whole array is probed: one readable segment where two are claimed.
    ProbePages pages;
    std::memcpy(pages.EndOfReadable(sizeof s), &s, sizeof s);
    auto* last = static_cast<MP_ENVELOPE_SEGMENT*>(pages.EndOfReadable(sizeof s));
    // The second segment would lie in the page without access. The call has to report E_POINTER
    // instead of faulting, and must not keep the first segment either.
    EXPECT_EQ(params->AddEnvelope(0, 2, last), E_POINTER);
    // A segment takes 32 bytes, so the size is 2^28 * 32 = 2^33 bytes. Computed in 32 bits that
    // wraps to 0, and a probe of nothing would pass.
    EXPECT_EQ(params->AddEnvelope(0, 0x10000000, &s), E_POINTER);
    for (DWORD i = 0; i < kParamSlotCount; ++i) EXPECT_EQ(store->Track(i)->SegmentCount(), 0u);
    EXPECT_EQ(params->AddEnvelope(1, 1, last), S_OK); // read-only host memory is fine
    EXPECT_EQ(store->Track(1)->SegmentCount(), 1u);
}

TEST_F(ParamStoreCom, AddAndFlushOnEveryParameter)
{
    MP_ENVELOPE_SEGMENT s = Segment(0, 100, 0.0f, 1.0f);
    ASSERT_EQ(params->AddEnvelope(kAllParams, 1, &s), S_OK);
    for (DWORD i = 0; i < kParamCount; ++i) {
        const auto segs = store->Track(i)->Segments();
        ASSERT_EQ(segs.size(), 1u);
        // Compares every byte, so times, curve and flags must be stored as given. The end values 0
        // and 1 also survive the Enabled rule unchanged.
        EXPECT_EQ(std::memcmp(&segs[0], &s, sizeof s), 0);
    }
    EXPECT_EQ(store->Track(4)->SegmentCount(), 0u);
    // The range lies inside the segment, which is removed whole; no piece is left on either side.
    EXPECT_EQ(params->FlushEnvelope(kAllParams, 50, 60), S_OK);
    for (DWORD i = 0; i < kParamSlotCount; ++i) EXPECT_EQ(store->Track(i)->SegmentCount(), 0u);
}

TEST_F(ParamStoreCom, FlushEnvelopeChecks)
{
    MP_ENVELOPE_SEGMENT s = Segment(0, 100, 0.0f, 1.0f);
    ASSERT_EQ(params->AddEnvelope(0, 1, &s), S_OK);
    EXPECT_EQ(params->FlushEnvelope(0, 10, 5), E_INVALIDARG);
    EXPECT_EQ(params->FlushEnvelope(4, 0, 100), E_INVALIDARG);
    EXPECT_EQ(params->FlushEnvelope(5, 10, 5), E_INVALIDARG);
    // Read as unsigned, -5 would be far above 5 and the range would be refused as reversed.
    EXPECT_EQ(params->FlushEnvelope(0, -5, 5), S_OK); // signed comparison
    EXPECT_EQ(store->Track(0)->SegmentCount(), 0u);
    EXPECT_EQ(params->FlushEnvelope(0, 5, 5), S_OK);
}

TEST_F(ParamStoreCom, TimeFormats)
{
    EXPECT_EQ(params->SetTimeFormat(GUID_TIME_REFERENCE, 123), S_OK);
    EXPECT_EQ(params->SetTimeFormat(GUID_TIME_MUSIC, 0), E_INVALIDARG);
    EXPECT_EQ(params->SetTimeFormat(GUID_TIME_SAMPLES, 0), E_INVALIDARG);
    DWORD n = 0;
    EXPECT_EQ(info()->GetNumTimeFormats(nullptr), E_POINTER);
    ASSERT_EQ(info()->GetNumTimeFormats(&n), S_OK);
    EXPECT_EQ(n, 1u);
    GUID g{};
    EXPECT_EQ(info()->GetSupportedTimeFormat(0, nullptr), E_POINTER);
    EXPECT_EQ(info()->GetSupportedTimeFormat(1, nullptr), E_POINTER); // the pointer is checked first
    EXPECT_EQ(info()->GetSupportedTimeFormat(1, &g), E_INVALIDARG);
    ASSERT_EQ(info()->GetSupportedTimeFormat(0, &g), S_OK);
    EXPECT_EQ(g, GUID_TIME_REFERENCE);
    // Cleared so that the comparison below can only succeed if the call wrote the format.
    g = GUID_NULL;
    EXPECT_EQ(info()->GetCurrentTimeFormat(nullptr, nullptr), E_POINTER);
    ASSERT_EQ(info()->GetCurrentTimeFormat(&g, nullptr), S_OK); // the time data is not needed
    EXPECT_EQ(g, GUID_TIME_REFERENCE);
    // Setting a format changes nothing that is reported.
    MP_TIMEDATA data = 77;
    ASSERT_EQ(info()->GetCurrentTimeFormat(&g, &data), S_OK);
    EXPECT_EQ(data, 77u);
}

TEST_F(ParamStoreCom, ParamCountAndInfo)
{
    DWORD n = 0;
    EXPECT_EQ(info()->GetParamCount(nullptr), E_POINTER);
    ASSERT_EQ(info()->GetParamCount(&n), S_OK);
    EXPECT_EQ(n, 4u);
    MP_PARAMINFO pi{};
    EXPECT_EQ(info()->GetParamInfo(4, &pi), E_INVALIDARG);
    EXPECT_EQ(info()->GetParamInfo(4, nullptr), E_INVALIDARG);
    EXPECT_EQ(info()->GetParamInfo(0, nullptr), E_POINTER);
    ProbePages pages;
    // The structure can be read here but not written, so checking for read access alone would let
    // the call fault while filling it in.
    pages.MakeReadOnly();
    EXPECT_EQ(info()->GetParamInfo(0, static_cast<MP_PARAMINFO*>(pages.EndOfReadable(sizeof pi))), E_POINTER);
    for (DWORD i = 0; i < kParamCount; ++i) {
        ASSERT_EQ(info()->GetParamInfo(i, &pi), S_OK);
        EXPECT_EQ(std::memcmp(&pi, &kParamTable[i].info, sizeof pi), 0);
    }
}

TEST_F(ParamStoreCom, ParamTextIsOneBlock)
{
    WCHAR* text = static_cast<WCHAR*>(kGarbage);
    EXPECT_EQ(info()->GetParamText(4, &text), E_INVALIDARG);
    EXPECT_EQ(info()->GetParamText(4, nullptr), E_INVALIDARG);
    EXPECT_EQ(info()->GetParamText(0, nullptr), E_POINTER);
    // The lengths are given because a plain literal would end at its first null. The block is
    // label, null, unit, null and a closing null: 6 + 1 + 1 + 1 + 1 = 10 for Active. Enabled has
    // an empty unit, hence three nulls in a row.
    const std::pair<DWORD, std::u16string> cases[] = {
        {Active, std::u16string(u"Active\0%\0\0", 10)},
        {Passive, std::u16string(u"Passive\0%\0\0", 11)},
        {Enabled, std::u16string(u"Enabled\0\0\0", 10)},
    };
    for (const auto& [index, expected] : cases) {
        ASSERT_EQ(info()->GetParamText(index, &text), S_OK);
        EXPECT_EQ(std::u16string(text, expected.size()), expected);
        // The block belongs to the caller, who frees it with the COM task allocator.
        CoTaskMemFree(text);
    }
    text = static_cast<WCHAR*>(kGarbage);
    NdxFailAllocationAfter(0);
    EXPECT_EQ(info()->GetParamText(Active, &text), E_OUTOFMEMORY);
    EXPECT_EQ(text, nullptr);
}

TEST_F(ParamStoreCom, EditSinkReferences)
{
    IParamEditHookup* hookup = store;
    // These sinks live on the stack with one reference of their own, so a count of 2 means that
    // the store holds exactly one.
    FakeSink a, b;
    ASSERT_EQ(hookup->SetEditNotify(&a), S_OK);
    EXPECT_EQ(a.refs.load(), 2);
    ASSERT_EQ(hookup->SetEditNotify(&b), S_OK);
    EXPECT_EQ(a.refs.load(), 1);
    EXPECT_EQ(b.refs.load(), 2);
    ASSERT_EQ(hookup->SetEditNotify(&b), S_OK); // the same sink again keeps one reference
    EXPECT_EQ(b.refs.load(), 2);
    ASSERT_EQ(hookup->SetEditNotify(nullptr), S_OK);
    EXPECT_EQ(b.refs.load(), 1);
    // The store lets go of its sink when it is destroyed.
    IMediaParams* p = nullptr;
    ASSERT_EQ(CParamStore::Create(&p, &owner), S_OK);
    CParamStore::FromInterface(p)->SetEditNotify(&a);
    EXPECT_EQ(a.refs.load(), 2);
    CParamStore::FromInterface(p)->ClearOwner();
    p->Release();
    EXPECT_EQ(a.refs.load(), 1);
}

TEST_F(ParamStoreCom, EditsApplyThenForward)
{
    IParamEditNotify* edit = store;
    // Slot 4 has a track but is no parameter, and 9 has no track at all. BeginEdit and EndEdit
    // pass over both and still succeed, while EditValues refuses a bad index.
    DWORD begin[] = {Passive, 4, 9};
    EXPECT_EQ(edit->BeginEdit(begin, 3), S_OK); // without a sink
    EXPECT_TRUE(store->Track(Passive)->IsEditing());
    EXPECT_FALSE(store->Track(4)->IsEditing()); // beyond the parameters: skipped
    EXPECT_EQ(edit->EndEdit(begin, 3), S_OK);
    EXPECT_FALSE(store->Track(Passive)->IsEditing());

    FakeSink sink;
    // S_FALSE is a success code that differs from S_OK, so the sink's answer can be told from one
    // made by the store.
    sink.result = S_FALSE;
    store->SetEditNotify(&sink);
    DWORD indices[] = {Passive, Active};
    MP_DATA values[] = {2.0f, 5.0f};
    EXPECT_EQ(edit->BeginEdit(indices, 2), S_FALSE);
    EXPECT_EQ(edit->EditValues(indices, 2, values), S_FALSE);
    EXPECT_EQ(store->EffectiveValue(Passive), 2.0f);
    EXPECT_EQ(store->EffectiveValue(Active), 5.0f);
    sink.result = E_FAIL;
    EXPECT_EQ(edit->EndEdit(indices, 2), E_FAIL); // the sink's result, not S_OK
    ASSERT_EQ(sink.calls.size(), 3u);
    EXPECT_EQ(sink.calls[0].op, 'B');
    EXPECT_EQ(sink.calls[1].op, 'V');
    EXPECT_EQ(sink.calls[1].indices, (std::vector<DWORD>{Passive, Active}));
    EXPECT_EQ(sink.calls[1].values, (std::vector<MP_DATA>{2.0f, 5.0f}));
    EXPECT_EQ(sink.calls[2].op, 'E');
    // The sink goes out of scope before TearDown releases the store, so the store must drop its
    // reference now.
    store->SetEditNotify(nullptr);
}

TEST_F(ParamStoreCom, EditValuesStopsAtTheFirstBadIndex)
{
    FakeSink sink;
    store->SetEditNotify(&sink);
    // Slot 1 is written before 7 is refused, and that write is not undone. Slot 2 is never reached
    // and keeps its neutral 0, and the sink hears nothing of the call.
    DWORD indices[] = {1, 7, 2};
    MP_DATA values[] = {3.0f, 4.0f, 5.0f};
    EXPECT_EQ(static_cast<IParamEditNotify*>(store)->EditValues(indices, 3, values), E_INVALIDARG);
    EXPECT_EQ(store->EffectiveValue(1), 3.0f);
    EXPECT_EQ(store->EffectiveValue(2), 0.0f);
    EXPECT_TRUE(sink.calls.empty());
    // Missing arrays are refused before anything is applied.
    EXPECT_EQ(store->EditValues(nullptr, 1, values), E_POINTER);
    EXPECT_EQ(store->EditValues(indices, 1, nullptr), E_POINTER);
    EXPECT_EQ(store->BeginEdit(nullptr, 1), E_POINTER);
    EXPECT_EQ(store->EndEdit(nullptr, 1), E_POINTER);
    EXPECT_TRUE(sink.calls.empty());
    EXPECT_EQ(store->EditValues(nullptr, 0, nullptr), S_OK); // an empty edit is forwarded
    EXPECT_EQ(sink.calls.size(), 1u);
    store->SetEditNotify(nullptr);
}

TEST_F(ParamStoreCom, AnEditHoldsAgainstAutomationUntilItEnds)
{
    MP_ENVELOPE_SEGMENT s = Segment(0, 10'000'000, 0.0f, 7.0f);
    ASSERT_EQ(params->AddEnvelope(Passive, 1, &s), S_OK);
    DWORD index = Passive;
    MP_DATA value = 2.0f;
    store->BeginEdit(&index, 1);
    store->EditValues(&index, 1, &value);
    // The position is in samples, converted at 44100 per second: 22050 is 0.5 s, where the
    // envelope alone would give 3.5. The edit keeps 2 showing.
    store->UpdateValuesAt(22050);
    MP_DATA v = 0;
    params->GetParam(Passive, &v);
    EXPECT_EQ(v, 2.0f);
    store->EndEdit(&index, 1);
    // 11025 samples are 0.25 s, and 7 * 0.25 = 1.75. The segment is still there, because the
    // earlier update fell inside it.
    store->UpdateValuesAt(11025);
    params->GetParam(Passive, &v);
    EXPECT_EQ(v, 1.75f);
}

// Replacing the sink while edits are forwarded on another thread: every
// forwarded call keeps the sink it uses alive (sinks free themselves at the
// last Release, so a stale one shows up under the sanitizers).
TEST_F(ParamStoreCom, SinkReplacedWhileEditsAreForwarded)
{
    std::atomic<bool> stop{false};
    std::thread editor([&] {
        DWORD index = Passive;
        MP_DATA value = 1.0f;
        while (!stop.load()) {
            store->BeginEdit(&index, 1);
            store->EditValues(&index, 1, &value);
            store->EndEdit(&index, 1);
        }
    });
    for (int i = 0; i < 5000; ++i) {
        auto* sink = new FakeSink(true);
        // Drops the store's reference to the sink before, perhaps while the editor thread is
        // inside a call on it. Only a reference taken for that call keeps the old sink alive until
        // it returns.
        store->SetEditNotify(sink);
        sink->Release(); // the store's reference is now the only one
    }
    stop.store(true);
    // The thread uses the store and `stop`, so it has to end before TearDown releases the one and
    // this scope ends the other.
    editor.join();
    // Lets the last sink go, which deletes itself here.
    store->SetEditNotify(nullptr);
}

} // namespace
