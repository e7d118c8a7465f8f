// The saved state through the filter's IPersistStream: the exact bytes of a
// save, round trips, and loads that are short, malformed or unusual.
#include "platform/com/MemoryStream.h"
#include "tests/engine/FilterFixture.h"

#include <bit>
#include <cstring>
#include <vector>

namespace {

// A save is 24 bytes of version text, a 4-byte pair count and five 8-byte pairs of index and
// value: 24 + 4 + 40 = 68.
constexpr size_t kStateBytes = 68;

// Appends v low byte first, whatever the byte order of the machine. The value 1.0f, bits
// 0x3F800000, goes out as 00 00 80 3F.
void PutWord(std::vector<BYTE>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(BYTE(v >> (8 * i)));
}

// The version 0 as the platform writes integers: "00000000000 " in UTF-16LE.
std::vector<BYTE> Version(const char* text = "00000000000 ")
{
    std::vector<BYTE> out;
    // Each character becomes two bytes with a zero high byte, which is right for ASCII text only.
    // Twelve characters give 24 bytes, and the terminating zero is not written.
    for (const char* c = text; *c; ++c) {
        out.push_back(BYTE(*c));
        out.push_back(0);
    }
    return out;
}

struct Pair {
    uint32_t index;
    float value;
};

// Lays the bytes out by hand, without the filter's own writer, so a changed layout shows as a
// difference. Indexes are neither checked nor sorted, which lets the load tests describe unknown
// and repeated slots.
std::vector<BYTE> State(const std::vector<Pair>& pairs, const char* version = "00000000000 ")
{
    std::vector<BYTE> out = Version(version);
    PutWord(out, uint32_t(pairs.size()));
    for (const Pair& p : pairs) {
        PutWord(out, p.index);
        PutWord(out, std::bit_cast<uint32_t>(p.value));
    }
    return out;
}

} // namespace

class PersistTest : public FilterTest {
protected:
    void SetUp() override
    {
        FilterTest::SetUp();
        persist = Query<IPersistStream>(IID_IPersistStream);
        params = Query<IMediaParams>(IID_IMediaParams);
    }
    void TearDown() override
    {
        // The interface pointers are released before the base fixture tears down, so this class
        // holds no reference by then.
        persist.Reset();
        params.Reset();
        FilterTest::TearDown();
    }

    std::vector<BYTE> Save()
    {
        ComPtr<CMemoryStream> stream = CMemoryStream::Create();
        EXPECT_EQ(S_OK, persist->Save(stream.Get(), TRUE));
        return stream->Bytes();
    }
    HRESULT Load(const std::vector<BYTE>& bytes)
    {
        ComPtr<CMemoryStream> stream = CMemoryStream::Create(bytes.data(), bytes.size());
        return persist->Load(stream.Get());
    }
    float Param(DWORD i)
    {
        // If GetParam fails and writes nothing, -99 comes back, a value no test here expects.
        MP_DATA v = -99.0f;
        EXPECT_EQ(S_OK, params->GetParam(i, &v));
        return v;
    }

    ComPtr<IPersistStream> persist;
    ComPtr<IMediaParams> params;
};

TEST_F(PersistTest, NewFilterSavesItsDefaultsInSixtyEightBytes)
{
    const std::vector<BYTE> saved = Save();
    EXPECT_EQ(State({{0, 1.0f}, {1, 1.0f}, {2, 0.0f}, {3, 0.0f}, {4, 0.0f}}), saved);
    EXPECT_EQ(kStateBytes, saved.size());
    ULARGE_INTEGER size{};
    ASSERT_EQ(S_OK, persist->GetSizeMax(&size));
    EXPECT_EQ(kStateBytes, size.QuadPart);
}

TEST_F(PersistTest, SaveLoadSaveIsByteIdentical)
{
    params->SetParam(Enabled, 0.0f);
    params->SetParam(Passive, 5.0f);
    params->SetParam(Unused, 0.25f);
    params->SetParam(Active, 6.99f);
    params->SetParam(4, -3.5f);
    const std::vector<BYTE> saved = Save();
    EXPECT_EQ(State({{0, 0.0f}, {1, 5.0f}, {2, 0.25f}, {3, 6.99f}, {4, -3.5f}}), saved);

    // The second filter has had no parameter set, so it can match the saved bytes, which differ
    // from the defaults, only through its Load.
    HRESULT hr = S_OK;
    CUnknown* other = CGateFilter::CreateInstance(nullptr, &hr);
    ComPtr<IUnknown> otherUnknown(other->GetNonDelegatingUnknown());
    ComPtr<IPersistStream> otherPersist;
    ASSERT_EQ(S_OK, otherUnknown->QueryInterface(IID_IPersistStream, otherPersist.PutVoid()));
    ComPtr<CMemoryStream> in = CMemoryStream::Create(saved.data(), saved.size());
    ASSERT_EQ(S_OK, otherPersist->Load(in.Get()));
    ComPtr<CMemoryStream> out = CMemoryStream::Create();
    ASSERT_EQ(S_OK, otherPersist->Save(out.Get(), TRUE));
    EXPECT_EQ(saved, out->Bytes());
}

TEST_F(PersistTest, UnusualLoads)
{
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
        HRESULT expected;
        float values[5];
    };
    // Three pairs take 24 + 4 + 24 = 52 bytes. Cutting 4 leaves the third index without its value,
    // and the expected row shows that the two complete pairs stay applied although the load fails.
    std::vector<BYTE> twoAndAHalf = State({{0, 0.0f}, {1, 3.0f}, {2, 0.5f}});
    twoAndAHalf.resize(twoAndAHalf.size() - 4);
    // One byte of the four-byte count follows a complete version text.
    std::vector<BYTE> countOnly = Version();
    countOnly.push_back(5);
    const Case cases[] = {
        {"count 0 changes nothing", State({}), S_OK, {1, 1, 0, 0, 9}},
        {"count 4 leaves the fifth slot",
         State({{0, 0.0f}, {1, 2.0f}, {2, 0.75f}, {3, 4.0f}}),
         S_OK,
         {0, 2, 0.75f, 4, 9}},
        {"index 7 is skipped", State({{7, 5.0f}, {1, 6.0f}}), S_OK, {1, 6, 0, 0, 9}},
        {"the later pair wins", State({{3, 2.0f}, {3, 5.0f}}), S_OK, {1, 1, 0, 5, 9}},
        {"ends inside the third pair", twoAndAHalf, E_FAIL, {0, 3, 0, 0, 9}},
        {"ends inside the count", countOnly, E_FAIL, {1, 1, 0, 0, 9}},
        {"bad version text", State({{0, 0.0f}}, "0000000000x "), VFW_E_INVALID_FILE_FORMAT, {1, 1, 0, 0, 9}},
        {"no version", {}, E_FAIL, {1, 1, 0, 0, 9}},
        {"any version is accepted", State({{1, 7.0f}}, "-0000000042 "), S_OK, {1, 7, 0, 0, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the same values, since the filter is shared by the whole loop.
        // Slot 4 gets 9 rather than its default 0, so a load that reset the missing slots would be
        // told from one that leaves them alone.
        params->SetParam(Enabled, 1.0f);
        params->SetParam(Passive, 1.0f);
        params->SetParam(Unused, 0.0f);
        params->SetParam(Active, 0.0f);
        params->SetParam(4, 9.0f);
        EXPECT_EQ(c.expected, Load(c.bytes));
        for (DWORD i = 0; i < 5; ++i) EXPECT_EQ(c.values[i], Param(i)) << "slot " << i;
    }
}

TEST_F(PersistTest, DirtyFlagFollowsSave)
{
    EXPECT_EQ(S_FALSE, persist->IsDirty());
    ComPtr<CMemoryStream> stream = CMemoryStream::Create();
    ASSERT_EQ(S_OK, persist->Save(stream.Get(), FALSE));
    // After a successful save the flag is the opposite of the second argument: FALSE leaves the
    // filter dirty even though it was clean before.
    EXPECT_EQ(S_OK, persist->IsDirty());
    ASSERT_EQ(S_OK, persist->Save(stream.Get(), TRUE));
    EXPECT_EQ(S_FALSE, persist->IsDirty());
    params->SetParam(Passive, 3.0f); // a parameter change does not make it dirty
    EXPECT_EQ(S_FALSE, persist->IsDirty());
}

TEST_F(PersistTest, FailedWritesFailTheSave)
{
    // The limits fall at the start, inside the version text, right after it at 24, inside the
    // first index at 30 and one byte short of the full 68.
    for (ULONGLONG limit : {0ull, 10ull, 24ull, 30ull, 67ull}) {
        SCOPED_TRACE(limit);
        ComPtr<CMemoryStream> stream = CMemoryStream::Create();
        stream->FailWriteAfter(limit, E_ACCESSDENIED);
        // FALSE matters here: a successful save with it would turn IsDirty to S_OK, so the S_FALSE
        // below proves the failure left the flag alone.
        const HRESULT hr = persist->Save(stream.Get(), FALSE);
        EXPECT_TRUE(FAILED(hr));
        EXPECT_EQ(S_FALSE, persist->IsDirty()); // a failed save changes no flag
    }
    EXPECT_EQ(E_POINTER, persist->Save(nullptr, TRUE));
    EXPECT_EQ(E_POINTER, persist->Load(nullptr));
}
