// The instrument name provider: its checks in order, the cache of lists and
// their names and sizes, running out of memory at every step, dispatch to
// overridden Create operations, and lifetimes of lists and provider.
#include "names/InstrumentNames.h"
#include "names/NameList.h"

#include "NamesFixture.h"

#include <climits>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// These tests drive the provider as a host would, through its interface methods, and judge it by
// the exact result codes, the bytes written and the identity of the list pointers. Two pieces of
// shared state back them: the fixture's live counter, which counts providers and lists together
// and so shows what the cache still holds, and the allocation failure injection, which is armed
// just before a request and disarmed with -1. ListName and ListSize read a list back, and ComPtr
// owns the references that the Get methods hand out.
constexpr const char* kName = "Nodrix DXi2";

using InstrumentNamesTest = NamesTest;

// The buffer has room to spare: the longest list name here, "Nodrix DXi2 Controllers", takes 23
// characters and a terminator.
std::string ListName(INameList* list)
{
    char buf[64];
    EXPECT_EQ(list->GetListName(buf, sizeof buf), S_OK);
    return buf;
}

// Starting from -1 makes a GetSize that succeeds without writing show up as a wrong size in the
// caller's comparison.
INT ListSize(INameList* list)
{
    INT n = -1;
    EXPECT_EQ(list->GetSize(&n), S_OK);
    return n;
}

TEST_F(InstrumentNamesTest, AnswersItsIdentifierAndIUnknownWithOnePointer)
{
    auto names = Make<CInstrumentNames>(kName);
    ASSERT_TRUE(names);
    for (const IID& iid : {IID_IUnknown, IID_IInstrumentNames}) {
        void* p = nullptr;
        ASSERT_EQ(names->QueryInterface(iid, &p), S_OK);
        EXPECT_EQ(p, static_cast<IInstrumentNames*>(names.Get()));
        // Make left the count at 1 and QueryInterface raised it to 2, so a result of 1 proves that
        // a reference was added and also gives it back.
        EXPECT_EQ(names->Release(), 1u);
    }
    // The pointer starts non-null so that the null check below proves the failed query cleared it.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(names->QueryInterface(IID_INameList, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(names->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

// The name has 11 characters, so 12 bytes is the smallest size accepted. A size of 11 is refused
// outright with the buffer untouched; the name is not cut short the way GetListName cuts a list's
// name.
TEST_F(InstrumentNamesTest, InstrumentNameNeedsRoomForItsTerminator)
{
    auto names = Make<CInstrumentNames>(kName);
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(names->GetInstrumentName(buf, 11), E_POINTER);
    EXPECT_EQ(Bytes(buf, 16), std::string(16, 'x'));
    EXPECT_EQ(names->GetInstrumentName(buf, 12), S_OK);
    // The explicit length 13 keeps the embedded zero in the expected string: 11 characters, the
    // terminator, then one byte that must still be the fill.
    EXPECT_EQ(Bytes(buf, 13), std::string("Nodrix DXi2\0x", 13));
    EXPECT_EQ(names->GetInstrumentName(buf, 16), S_OK);
    EXPECT_EQ(buf[12], 'x') << "only the name and its terminator are written";
    EXPECT_EQ(names->GetInstrumentName(nullptr, 12), E_POINTER);

    // The stated size of 12 is enough here, so the refusal can come only from the page not being
    // writable. It must arrive as a result code, not as a fault.
    ProtectedPages readOnly(PROT_READ);
    ASSERT_TRUE(readOnly.Ok());
    EXPECT_EQ(names->GetInstrumentName(readOnly.Start(), 12), E_POINTER);

    // A null name behaves as an empty one: it still needs one byte for the terminator, so size 0
    // is refused and size 1 succeeds.
    auto unnamed = Make<CInstrumentNames>(nullptr);
    EXPECT_EQ(unnamed->GetInstrumentName(buf, 0), E_POINTER);
    EXPECT_EQ(unnamed->GetInstrumentName(buf, 1), S_OK);
    EXPECT_EQ(buf[0], '\0');
}

TEST_F(InstrumentNamesTest, BanksAreOneBankNumberedZero)
{
    auto names = Make<CInstrumentNames>(kName);
    INT* banks = reinterpret_cast<INT*>(uintptr_t{1});
    INT count = 0;
    ASSERT_EQ(names->GetBanks(&banks, &count), S_OK);
    ASSERT_NE(banks, nullptr);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(banks[0], 0);
    // The array comes from the task allocator and belongs to the caller, who must free it.
    CoTaskMemFree(banks);

    EXPECT_EQ(names->GetBanks(nullptr, &count), E_POINTER);
    EXPECT_EQ(names->GetBanks(&banks, nullptr), E_POINTER);

    // A stale non-null value shows that running out of memory sets the output to null, so a host
    // cannot mistake it for an array to free. The injection is left armed here; the fixture's
    // TearDown disarms it.
    banks = reinterpret_cast<INT*>(uintptr_t{1});
    NdxFailAllocationAfter(0);
    EXPECT_EQ(names->GetBanks(&banks, &count), E_OUTOFMEMORY);
    EXPECT_EQ(banks, nullptr);
}

TEST_F(InstrumentNamesTest, PatchQueriesCheckBothRangesAndAnswerDifferently)
{
    auto names = Make<CInstrumentNames>(kName);
    struct Case {
        INT bank, patch;
        bool valid;
    };
    // The table sits on the edges: banks run from -1 to 16383 and patches from -1 to 127, so
    // 16383/127 is accepted while 16384/0, 0/128 and -2/0 are refused.
    const Case cases[] = {
        {-1, -1, true},    {0, 0, true},   {16383, 127, true},  {0, 128, false},     {-2, 0, false},
        {16384, 0, false}, {0, -2, false}, {INT_MIN, 0, false}, {0, INT_MAX, false},
    };
    for (const Case& c : cases) {
        // S_FALSE and S_OK both count as success, so the exact codes are compared; SUCCEEDED would
        // not tell the two queries apart.
        EXPECT_EQ(names->QueryPatchA(c.bank, c.patch), c.valid ? S_FALSE : E_INVALIDARG) << c.bank << "/" << c.patch;
        EXPECT_EQ(names->QueryPatchB(c.bank, c.patch), c.valid ? S_OK : E_INVALIDARG) << c.bank << "/" << c.patch;
    }
}

TEST_F(InstrumentNamesTest, BankRangeIsCheckedBeforeTheListPointer)
{
    auto names = Make<CInstrumentNames>(kName);
    for (INT bank : {-1, 0, 16383}) {
        ComPtr<INameList> patches, notes;
        EXPECT_EQ(names->GetPatchNames(bank, patches.Put()), S_OK) << bank;
        // S_FALSE comes with a usable list, so a caller must not take it to mean that no list was
        // returned.
        EXPECT_EQ(names->GetNoteNames(bank, 0, notes.Put()), S_FALSE) << bank;
        EXPECT_TRUE(patches && notes);
    }
    for (INT bank : {-2, 16384, INT_MIN, INT_MAX}) {
        INameList* list = nullptr;
        EXPECT_EQ(names->GetPatchNames(bank, &list), E_INVALIDARG) << bank;
        EXPECT_EQ(names->GetNoteNames(bank, 0, &list), E_INVALIDARG) << bank;
        // Both arguments are wrong here, and E_INVALIDARG instead of E_POINTER shows which check
        // runs first.
        EXPECT_EQ(names->GetPatchNames(bank, nullptr), E_INVALIDARG) << bank;
        EXPECT_EQ(list, nullptr);
    }
    EXPECT_EQ(names->GetPatchNames(0, nullptr), E_POINTER);
    EXPECT_EQ(names->GetNoteNames(0, 0, nullptr), E_POINTER);
    EXPECT_EQ(names->GetControllerNames(nullptr), E_POINTER);
    EXPECT_EQ(names->GetRpnNames(nullptr), E_POINTER);
    EXPECT_EQ(names->GetNrpnNames(nullptr), E_POINTER);
}

TEST_F(InstrumentNamesTest, PatchListsAreCachedPerBankAndShareTheirName)
{
    auto names = Make<CInstrumentNames>(kName);
    ComPtr<INameList> a, again, other;
    ASSERT_EQ(names->GetPatchNames(3, a.Put()), S_OK);
    ASSERT_EQ(names->GetPatchNames(3, again.Put()), S_OK);
    ASSERT_EQ(names->GetPatchNames(4, other.Put()), S_OK);
    EXPECT_EQ(a.Get(), again.Get());
    EXPECT_NE(a.Get(), other.Get());
    EXPECT_EQ(ListName(a.Get()), "Nodrix DXi2 Patches");
    EXPECT_EQ(ListName(other.Get()), "Nodrix DXi2 Patches");
    EXPECT_EQ(ListSize(a.Get()), 128);
    // The size-5 copy of the name: four letters and a zero byte.
    char buf[5];
    EXPECT_EQ(a->GetListName(buf, 5), S_OK);
    EXPECT_EQ(Bytes(buf, 5), std::string("Nodr\0", 5));
    // The provider and the lists for banks 3 and 4 make three; a second list for bank 3 would make
    // four.
    EXPECT_EQ(live.load(), 3);
}

// The key holds the bank in the upper 16 bits and the low half of the patch below. Bank 1 with
// INT_MIN gives 0x10000 because the low half of INT_MIN is zero, and bank -1 with patch 0 gives
// 0xFFFF0000, which is -65536.
TEST_F(InstrumentNamesTest, NoteListsAreKeyedByBankAndLowSixteenPatchBits)
{
    EXPECT_EQ(CInstrumentNames::NoteListKey(-1, -1), -1);
    EXPECT_EQ(CInstrumentNames::NoteListKey(-1, 0), -65536);
    EXPECT_EQ(CInstrumentNames::NoteListKey(0, 5 + 0x10000), 5);
    EXPECT_EQ(CInstrumentNames::NoteListKey(16383, 0xFFFF), 0x3FFFFFFF);
    EXPECT_EQ(CInstrumentNames::NoteListKey(1, INT_MIN), 0x10000);

    auto names = Make<CInstrumentNames>(kName);
    ComPtr<INameList> a, wrapped, wide, otherBank;
    EXPECT_EQ(names->GetNoteNames(0, 5, a.Put()), S_FALSE);
    // 5 + 0x10000 has the same low half as 5, so it finds the list already cached for patch 5.
    // Patch 200 below lies outside the range of the patch queries but is accepted here and gets
    // its own list.
    EXPECT_EQ(names->GetNoteNames(0, 5 + 0x10000, wrapped.Put()), S_FALSE);
    EXPECT_EQ(names->GetNoteNames(0, 200, wide.Put()), S_FALSE);
    EXPECT_EQ(names->GetNoteNames(1, 5, otherBank.Put()), S_FALSE);
    EXPECT_EQ(a.Get(), wrapped.Get());
    EXPECT_NE(a.Get(), wide.Get());
    EXPECT_NE(a.Get(), otherBank.Get());
    EXPECT_EQ(ListName(wide.Get()), "Nodrix DXi2 Notes");
    EXPECT_EQ(ListSize(a.Get()), 128);
}

TEST_F(InstrumentNamesTest, SingleListsHaveTheirNamesAndSizes)
{
    auto names = Make<CInstrumentNames>(kName);
    struct Case {
        HRESULT (IInstrumentNames::*get)(INameList**);
        const char* name;
        INT size;
    };
    // The parameter lists have 16383 entries, not 16384, so their last valid index is 16382. The
    // two calls after the size check probe both sides of that edge.
    const Case cases[] = {
        {&IInstrumentNames::GetControllerNames, "Nodrix DXi2 Controllers", 128},
        {&IInstrumentNames::GetRpnNames, "Nodrix DXi2 RPNs", 16383},
        {&IInstrumentNames::GetNrpnNames, "Nodrix DXi2 NRPNs", 16383},
    };
    std::vector<INameList*> seen;
    for (const Case& c : cases) {
        ComPtr<INameList> first, second;
        ASSERT_EQ((names.Get()->*c.get)(first.Put()), S_OK) << c.name;
        ASSERT_EQ((names.Get()->*c.get)(second.Put()), S_OK) << c.name;
        EXPECT_EQ(first.Get(), second.Get());
        EXPECT_EQ(ListName(first.Get()), c.name);
        EXPECT_EQ(ListSize(first.Get()), c.size);
        char buf[4];
        EXPECT_EQ(first->GetNameOfIndex(c.size - 1, buf, 4), S_OK);
        EXPECT_EQ(first->GetNameOfIndex(c.size, buf, 4), E_INVALIDARG);
        // The raw pointer outlives both ComPtrs and is only compared. The comparison is meaningful
        // because the provider's cache keeps the lists alive, so a later list cannot reuse an
        // earlier one's address.
        seen.push_back(first.Get());
    }
    EXPECT_NE(seen[1], seen[2]) << "RPN and NRPN lists are distinct";
}

// Every request, failed at each of its allocations in turn: each failure is
// E_OUTOFMEMORY with nothing handed out or cached, until the request succeeds.
TEST_F(InstrumentNamesTest, RunningOutOfMemoryAtAnyStepCachesNothing)
{
    using Get = std::function<HRESULT(IInstrumentNames*, INameList**)>;
    struct Request {
        const char* what;
        Get get;
        int allocations; // the list's name, the list, its copy of the name, a map entry
    };
    const Request requests[] = {
        {"patches", [](IInstrumentNames* n, INameList** l) { return n->GetPatchNames(2, l); }, 4},
        {"notes", [](IInstrumentNames* n, INameList** l) { return n->GetNoteNames(2, 9, l); }, 4},
        {"controllers", [](IInstrumentNames* n, INameList** l) { return n->GetControllerNames(l); }, 3},
        {"rpns", [](IInstrumentNames* n, INameList** l) { return n->GetRpnNames(l); }, 3},
        {"nrpns", [](IInstrumentNames* n, INameList** l) { return n->GetNrpnNames(l); }, 3},
    };
    for (const auto& [what, get, allocations] : requests) {
        // A new provider for each request starts with an empty cache, so the counted allocations
        // all belong to that request.
        auto names = Make<CInstrumentNames>(kName);
        int n = 0;
        ComPtr<INameList> list;
        // n is how many allocations may succeed before one fails. For patches, steps 0 to 3 fail
        // and step 4 succeeds, so n ends at 4; the single lists need no map entry and end at 3.
        // The limit of 20 stops a request that never succeeds.
        for (;; ++n) {
            ASSERT_LT(n, 20) << what;
            NdxFailAllocationAfter(n);
            const HRESULT hr = get(names.Get(), list.Put());
            NdxFailAllocationAfter(-1);
            if (SUCCEEDED(hr)) break;
            EXPECT_EQ(hr, E_OUTOFMEMORY) << what << " step " << n;
            EXPECT_FALSE(list) << what << " step " << n;
            // The 1 is the provider itself, so a list whose creation stopped halfway must already
            // be destroyed.
            EXPECT_EQ(live.load(), 1) << what << ": a list survived a failure at step " << n;
        }
        EXPECT_EQ(n, allocations) << what << ": failure injection did not reach every allocation";
        ComPtr<INameList> again;
        NdxFailAllocationAfter(0); // a cached list needs no allocation
        EXPECT_TRUE(SUCCEEDED(get(names.Get(), again.Put()))) << what;
        NdxFailAllocationAfter(-1);
        EXPECT_EQ(again.Get(), list.Get()) << what;
    }
}

TEST_F(InstrumentNamesTest, ProviderConstructionOutOfMemoryLeavesNothing)
{
    int n = 0;
    for (;; ++n) {
        NdxFailAllocationAfter(n);
        CInstrumentNames* names = NdxNew<CInstrumentNames>("An instrument with a long display name");
        NdxFailAllocationAfter(-1);
        if (names) {
            ComPtr<CInstrumentNames> held(names);
            break;
        }
        EXPECT_EQ(live.load(), 0) << "step " << n;
    }
    // Step 0 fails on the object and step 1 on its copy of the name, which is too long to be kept
    // inline; with two allocations allowed, construction succeeds.
    EXPECT_EQ(n, 2);
}

// Create operations replaced by a derived provider: the Get methods reach
// them through the virtual table and pass their failures on unchanged.
class CStubbornNames : public CInstrumentNames {
public:
    using CInstrumentNames::CInstrumentNames;
    HRESULT answer = S_OK; // S_OK: claim success without making a list
    HRESULT CreatePatchNames(INT) override { return answer; }
    HRESULT CreateNoteNames(INT, INT) override { return answer; }
    HRESULT CreateControllerNames() override { return answer; }
    HRESULT CreateRpnNames() override { return answer; }
    HRESULT CreateNrpnNames() override { return answer; }
};

TEST_F(InstrumentNamesTest, GetMethodsDispatchToOverriddenCreateOperations)
{
    auto names = Make<CStubbornNames>(kName);
    IInstrumentNames* itf = names.Get();
    for (HRESULT answer : {E_ACCESSDENIED, VFW_E_NOT_CONNECTED, S_OK}) {
        names->answer = answer;
        // A Create operation that reports success without caching a list must not turn into S_OK
        // with a null list, so the Get method answers E_FAIL.
        const HRESULT expected = answer == S_OK ? E_FAIL : answer;
        INameList* list = reinterpret_cast<INameList*>(uintptr_t{1});
        EXPECT_EQ(itf->GetPatchNames(0, &list), expected);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(itf->GetNoteNames(0, 0, &list), expected);
        EXPECT_EQ(itf->GetControllerNames(&list), expected);
        EXPECT_EQ(itf->GetRpnNames(&list), expected);
        EXPECT_EQ(itf->GetNrpnNames(&list), expected);
        EXPECT_EQ(list, nullptr);
    }
}

TEST_F(InstrumentNamesTest, ListsHeldByTheHostOutliveTheProvider)
{
    ComPtr<INameList> patches, rpns;
    {
        auto names = Make<CInstrumentNames>(kName);
        ASSERT_EQ(names->GetPatchNames(0, patches.Put()), S_OK);
        ASSERT_EQ(names->GetRpnNames(rpns.Put()), S_OK);
        // This reference ends with the block, before the provider goes, so the cache holds the
        // last reference to the note list and destroying the provider destroys the list.
        ComPtr<INameList> notes;
        ASSERT_EQ(names->GetNoteNames(0, 0, notes.Put()), S_FALSE);
        // The provider, the patch list, the RPN list and the note list.
        EXPECT_EQ(live.load(), 4);
    }
    EXPECT_EQ(live.load(), 2) << "the provider and the unheld note list go, the held lists stay";
    EXPECT_EQ(ListName(patches.Get()), "Nodrix DXi2 Patches");
    EXPECT_EQ(patches->AddRef(), 2u) << "only the host's reference was left";
    EXPECT_EQ(patches->Release(), 1u);
}

TEST_F(InstrumentNamesTest, ConcurrentRequestsShareOneList)
{
    auto names = Make<CInstrumentNames>(kName);
    constexpr int kThreads = 8;
    // The vectors have their full size before the threads start and each thread writes only its
    // own elements, so the results need no lock. They are read after the joins.
    std::vector<INameList*> patch(kThreads), controller(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            names->GetPatchNames(7, &patch[t]);
            names->GetControllerNames(&controller[t]);
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(patch[t], patch[0]);
        EXPECT_EQ(controller[t], controller[0]);
    }
    // Each successful request handed its thread a reference of its own, which the raw pointers do
    // not release. A request that failed leaves null and is skipped.
    for (int t = 0; t < kThreads; ++t) {
        if (patch[t]) patch[t]->Release();
        if (controller[t]) controller[t]->Release();
    }
    // With the host's references gone, the provider and its two cached lists remain. A duplicate
    // list made by racing threads and still alive would raise the count.
    EXPECT_EQ(live.load(), 3);
}

} // namespace
