// Name lists: interface identity, the copy-into-buffer rule, the buffer and
// index checks in their order, enumeration and lookup with and without
// entries, and host-made positions.
#include "names/NameList.h"

#include "NamesFixture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Nothing in the system defines names; this list lets the tests add some.
class CTestNameList : public CNameList {
public:
    using CNameList::AddEntryForTest;
    using CNameList::CNameList;
};

using NameListTest = NamesTest;

// The identifiers must all yield the same address, since COM clients compare IUnknown pointers to
// decide whether two interfaces belong to one object.
TEST_F(NameListTest, AnswersBothListIdentifiersAndIUnknownWithOnePointer)
{
    auto list = Make<CNameList>("Nodrix DXi2 Patches", 128);
    ASSERT_TRUE(list);
    for (const IID& iid : {IID_IUnknown, IID_INameList, IID_INameList2}) {
        void* p = nullptr;
        ASSERT_EQ(list->QueryInterface(iid, &p), S_OK);
        EXPECT_EQ(p, static_cast<INameList*>(list.Get()));
        EXPECT_EQ(list->Release(), 1u) << "QueryInterface must hand out a new reference";
    }
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(list->QueryInterface(IID_IInstrumentNames, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(list->QueryInterface(IID_INameList, nullptr), E_POINTER);
    EXPECT_EQ(list->AddRef(), 2u);
    EXPECT_EQ(list->Release(), 1u);
}

// The name is cut to size - 1 characters and the rest of the stated size is filled with zeros. The
// name has 19 characters: size 19 loses the last letter to the terminator, size 20 fits exactly,
// and size 24 ends in five zeros. Zero and negative sizes succeed and write nothing.
TEST_F(NameListTest, ListNameIsCopiedIntoExactlySizeBytes)
{
    auto list = Make<CNameList>("Nodrix DXi2 Patches", 128);
    struct Case {
        int size;
        std::string expected; // the bytes written; the rest must stay 'x'
    };
    const std::string name = "Nodrix DXi2 Patches";
    const std::vector<Case> cases = {
        {5, std::string("Nodr\0", 5)},
        {1, std::string(1, '\0')},
        {static_cast<int>(name.size()), name.substr(0, name.size() - 1) + '\0'},
        {static_cast<int>(name.size()) + 1, name + '\0'},
        {24, name + std::string(5, '\0')},
        {0, ""},
        {-3, ""},
    };
    for (const Case& c : cases) {
        char buf[32];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(list->GetListName(buf, c.size), S_OK) << "size " << c.size;
        EXPECT_EQ(Bytes(buf, c.expected.size()), c.expected) << "size " << c.size;
        // The largest case writes 24 of the 32 bytes, so the byte after the expected ones exists
        // in every case.
        EXPECT_EQ(buf[c.expected.size()], 'x') << "wrote past size " << c.size;
    }
    EXPECT_EQ(list->GetListName(nullptr, 5), E_POINTER);

    // A null name reads as an empty one, and the zero fill still covers all four bytes.
    auto unnamed = Make<CNameList>(nullptr, 128);
    char buf[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(unnamed->GetListName(buf, 4), S_OK);
    EXPECT_EQ(Bytes(buf, 4), std::string(4, '\0'));
}

TEST_F(NameListTest, EmptyListReportsNothingAndLeavesBuffersAlone)
{
    // The size is the index range given at construction, not a number of entries, so a list
    // without entries still reports 16383 while its defined count is 0.
    auto list = Make<CNameList>("Nodrix DXi2 RPNs", 16383);
    INT n = -1;
    EXPECT_EQ(list->GetSize(&n), S_OK);
    EXPECT_EQ(n, 16383);
    EXPECT_EQ(list->GetDefinedCount(&n), S_OK);
    EXPECT_EQ(n, 0);

    // Starting from a non-null value shows that GetFirstPosition really writes the null position.
    NAMELISTPOS pos = reinterpret_cast<NAMELISTPOS>(uintptr_t{1});
    ASSERT_EQ(list->GetFirstPosition(&pos), S_OK);
    EXPECT_EQ(pos, nullptr) << "the end of the list is the null position";

    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    INT index = 77;
    EXPECT_EQ(list->GetNextName(&pos, &index, buf, 8), S_FALSE);
    EXPECT_EQ(list->FindName(5, buf, 8), S_FALSE);
    // FindName treats an index below the range as not found, where GetNameOfIndex below answers
    // E_INVALIDARG.
    EXPECT_EQ(list->FindName(-1, buf, 8), S_FALSE);
    EXPECT_EQ(Bytes(buf, 8), std::string(8, 'x'));
    EXPECT_EQ(index, 77);
    EXPECT_EQ(pos, nullptr);

    // Any index in range reads as an empty text.
    EXPECT_EQ(list->GetNameOfIndex(16382, buf, 8), S_OK);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(list->GetNameOfIndex(0, buf, 8), S_OK);
    EXPECT_EQ(buf[0], '\0');
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(list->GetNameOfIndex(5, buf, 0), S_OK);
    EXPECT_EQ(buf[0], 'x') << "size 0 writes nothing";
    // The first index past the end, 16383, is refused although 16382 was accepted above.
    for (INT bad : {16383, -1, INT32_MIN, INT32_MAX}) EXPECT_EQ(list->GetNameOfIndex(bad, buf, 8), E_INVALIDARG) << bad;

    EXPECT_EQ(list->GetSize(nullptr), E_POINTER);
    EXPECT_EQ(list->GetDefinedCount(nullptr), E_POINTER);
    EXPECT_EQ(list->GetFirstPosition(nullptr), E_POINTER);
}

// Several calls here are wrong in two ways at once, so the result code reveals which check ran
// first. GetNameOfIndex with index -1 and a null buffer must give E_POINTER, not E_INVALIDARG.
TEST_F(NameListTest, BufferChecksComeFirstAndRefuseNegativeSizes)
{
    auto list = Make<CNameList>("L", 128);
    char buf[8];
    NAMELISTPOS pos = nullptr;
    // A null buffer or a negative size is refused before the index is looked at.
    EXPECT_EQ(list->GetNameOfIndex(-1, nullptr, 8), E_POINTER);
    EXPECT_EQ(list->GetNameOfIndex(-1, buf, -1), E_POINTER);
    EXPECT_EQ(list->GetNameOfIndex(0, buf, -1), E_POINTER);
    EXPECT_EQ(list->FindName(5, nullptr, 8), E_POINTER);
    EXPECT_EQ(list->FindName(5, buf, -1), E_POINTER);
    // ... and before the position pointer and the end of the list.
    EXPECT_EQ(list->GetNextName(nullptr, nullptr, nullptr, 8), E_POINTER);
    EXPECT_EQ(list->GetNextName(&pos, nullptr, nullptr, 8), E_POINTER);
    EXPECT_EQ(list->GetNextName(&pos, nullptr, buf, -1), E_POINTER);
    EXPECT_EQ(list->GetNextName(nullptr, nullptr, buf, 8), E_POINTER);
    // Null is the end position, so once the buffer and the position pointer pass their checks, the
    // call reports the end of the list.
    EXPECT_EQ(list->GetNextName(&pos, nullptr, buf, 8), S_FALSE);
}

// The whole stated size must be checked for writing before a byte is copied. Otherwise a bad host
// buffer would fault inside the list or be left half written.
TEST_F(NameListTest, UnwritableBuffersAreRefusedWithoutFaulting)
{
    auto list = Make<CTestNameList>("Nodrix DXi2 Notes", 128);
    ASSERT_EQ(list->AddEntryForTest(5, "Kick"), S_OK);
    NAMELISTPOS first = nullptr;
    ASSERT_EQ(list->GetFirstPosition(&first), S_OK);

    ProtectedPages readOnly(PROT_READ);
    ProtectedPages writable(PROT_READ | PROT_WRITE);
    ASSERT_TRUE(readOnly.Ok() && writable.Ok());
    // A read-only buffer, and a writable one whose stated size runs into an
    // inaccessible page.
    for (char* buf : {readOnly.Start(), writable.Tail(4)}) {
        const INT size = 8;
        NAMELISTPOS pos = first;
        EXPECT_EQ(list->GetListName(buf, size), E_POINTER);
        EXPECT_EQ(list->GetNameOfIndex(5, buf, size), E_POINTER);
        EXPECT_EQ(list->FindName(5, buf, size), E_POINTER);
        EXPECT_EQ(list->GetNextName(&pos, nullptr, buf, size), E_POINTER);
        // A refused call must leave the position where it was, so that the host can retry with a
        // good buffer without losing an entry.
        EXPECT_EQ(pos, first);
    }
    // The page was filled with 'x' when it was made, so this shows that not even the writable part
    // was touched.
    EXPECT_EQ(Bytes(writable.Tail(4), 4), "xxxx");
    // The same edge with a size that fits is fine.
    EXPECT_EQ(list->FindName(5, writable.Tail(4), 4), S_OK);
    EXPECT_EQ(Bytes(writable.Tail(4), 4), std::string("Kic\0", 4));
}

// The entries go in as 7, -3, 2 and must come out sorted. The index -3 lies outside the list's
// range of 128, yet it is stored, counted and enumerated.
TEST_F(NameListTest, EnumeratesEntriesInAscendingIndexOrder)
{
    auto list = Make<CTestNameList>("Nodrix DXi2 Notes", 128);
    ASSERT_EQ(list->AddEntryForTest(7, "Seven"), S_OK);
    ASSERT_EQ(list->AddEntryForTest(-3, "Below"), S_OK);
    ASSERT_EQ(list->AddEntryForTest(2, "Two"), S_OK);
    INT count = 0;
    EXPECT_EQ(list->GetDefinedCount(&count), S_OK);
    EXPECT_EQ(count, 3);

    NAMELISTPOS pos = nullptr;
    ASSERT_EQ(list->GetFirstPosition(&pos), S_OK);
    ASSERT_NE(pos, nullptr);
    std::vector<std::pair<INT, std::string>> seen;
    // The guard bounds the loop, so an enumeration that never reports its end fails the comparison
    // below instead of hanging.
    for (int guard = 0; guard < 10; ++guard) {
        char buf[16];
        INT index = 0;
        HRESULT hr = list->GetNextName(&pos, &index, buf, sizeof buf);
        if (hr == S_FALSE) break;
        ASSERT_EQ(hr, S_OK);
        seen.emplace_back(index, buf);
    }
    const std::vector<std::pair<INT, std::string>> expected = {{-3, "Below"}, {2, "Two"}, {7, "Seven"}};
    EXPECT_EQ(seen, expected);
    // Reading the last entry moves the position to null, the same value an empty list starts with.
    EXPECT_EQ(pos, nullptr);

    // Without an index pointer the name is still copied and the position moves.
    ASSERT_EQ(list->GetFirstPosition(&pos), S_OK);
    char buf[16];
    ASSERT_EQ(list->GetNextName(&pos, nullptr, buf, sizeof buf), S_OK);
    EXPECT_STREQ(buf, "Below");
    // With size 0 nothing is copied, but the index is given and the position moves.
    std::memset(buf, 'x', sizeof buf);
    INT index = 0;
    ASSERT_EQ(list->GetNextName(&pos, &index, buf, 0), S_OK);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(buf[0], 'x');
    ASSERT_EQ(list->GetNextName(&pos, &index, buf, 3), S_OK);
    EXPECT_EQ(index, 7);
    // Size 3 leaves two letters of "Seven" and a terminator.
    EXPECT_EQ(Bytes(buf, 3), std::string("Se\0", 3));
    EXPECT_EQ(list->GetNextName(&pos, &index, buf, 3), S_FALSE);
}

TEST_F(NameListTest, LooksUpEntriesByIndex)
{
    auto list = Make<CTestNameList>("Nodrix DXi2 Notes", 128);
    ASSERT_EQ(list->AddEntryForTest(5, "Snare"), S_OK);
    ASSERT_EQ(list->AddEntryForTest(-3, "Below"), S_OK);
    char buf[8];
    EXPECT_EQ(list->FindName(5, buf, sizeof buf), S_OK);
    // The bytes after "Snare" are the terminator and two more zeros, because the copy fills the
    // stated size.
    EXPECT_EQ(Bytes(buf, 8), std::string("Snare\0\0\0", 8));
    EXPECT_EQ(list->GetNameOfIndex(5, buf, 4), S_OK);
    EXPECT_EQ(Bytes(buf, 4), std::string("Sna\0", 4));
    // FindName does not compare the index with the range; GetNameOfIndex does.
    EXPECT_EQ(list->FindName(-3, buf, sizeof buf), S_OK);
    EXPECT_STREQ(buf, "Below");
    EXPECT_EQ(list->GetNameOfIndex(-3, buf, sizeof buf), E_INVALIDARG);
    std::memset(buf, 'x', sizeof buf);
    // With size 0 the result code still tells whether an entry exists, S_OK for 5 against S_FALSE
    // for 6 below, and the buffer stays as it was.
    EXPECT_EQ(list->FindName(5, buf, 0), S_OK);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(list->FindName(6, buf, sizeof buf), S_FALSE);
    EXPECT_EQ(buf[0], 'x');
}

// Positions come back from the host and may hold any value, so the list must recognize its own
// without reading through the pointer; the made-up addresses would fault otherwise. The value 1 is
// refused although this list has an entry with index 1, so a position is not the bare index.
TEST_F(NameListTest, PositionsNotOfThisListAreRefusedUntouched)
{
    auto list = Make<CTestNameList>("A", 128);
    auto other = Make<CTestNameList>("B", 128);
    ASSERT_EQ(list->AddEntryForTest(1, "One"), S_OK);
    ASSERT_EQ(other->AddEntryForTest(9, "Nine"), S_OK);
    NAMELISTPOS foreign = nullptr;
    ASSERT_EQ(other->GetFirstPosition(&foreign), S_OK);
    int local = 0;
    const NAMELISTPOS made[] = {
        foreign, // an index this list has no entry for
        reinterpret_cast<NAMELISTPOS>(uintptr_t{1}),
        reinterpret_cast<NAMELISTPOS>(uintptr_t{0xDEADBEEF}),
        reinterpret_cast<NAMELISTPOS>(&local),
        reinterpret_cast<NAMELISTPOS>(UINTPTR_MAX),
    };
    for (NAMELISTPOS garbage : made) {
        // The call gets a copy, so the original value remains to show that the position was not
        // changed.
        NAMELISTPOS pos = garbage;
        char buf[8];
        std::memset(buf, 'x', sizeof buf);
        INT index = 42;
        EXPECT_EQ(list->GetNextName(&pos, &index, buf, sizeof buf), E_INVALIDARG);
        EXPECT_EQ(pos, garbage);
        EXPECT_EQ(index, 42);
        EXPECT_EQ(buf[0], 'x');
    }
}

TEST_F(NameListTest, ConstructionThatRunsOutOfMemoryLeavesNothing)
{
    // The object and its (longer than inline) name are two allocations.
    const char* name = "A list name too long to be kept inline";
    int n = 0;
    for (;; ++n) {
        // Step 0 fails on the object and step 1 on its name, so the loop leaves at n = 2.
        NdxFailAllocationAfter(n);
        CNameList* list = NdxNew<CNameList>(name, 128);
        NdxFailAllocationAfter(-1);
        if (list) {
            // ComPtr takes over the first reference and destroys the list on leaving the block,
            // which the fixture's final count relies on.
            ComPtr<CNameList> held(list);
            char buf[8];
            EXPECT_EQ(held->GetListName(buf, 8), S_OK);
            EXPECT_STREQ(buf, "A list ");
            break;
        }
        // When the name cannot be allocated, the half-built object must be gone again, leaving the
        // live count at zero.
        EXPECT_EQ(live.load(), 0) << "failed at step " << n;
    }
    EXPECT_EQ(n, 2);
}

} // namespace
