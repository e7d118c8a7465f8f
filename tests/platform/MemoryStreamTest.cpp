// The in-memory stream: reading, writing, seeking and sizing, and the test
// controls that make it fail or end early.
#include "platform/com/MemoryStream.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Copies by length, so zero bytes in the stream stay in the string.
std::string Text(const std::vector<BYTE>& v)
{
    return std::string(v.begin(), v.end());
}

// The new stream is positioned at its start, so tests can read from it without seeking first.
ComPtr<CMemoryStream> StreamOf(const std::string& s)
{
    return CMemoryStream::Create(s.data(), s.size());
}

struct ReadResult {
    HRESULT hr;
    std::string bytes;
};

// Returns the bytes delivered even when the call fails, which lets tests check partial reads.
ReadResult ReadSome(IStream* s, ULONG cb)
{
    std::string buf(cb, '\0');
    // A preset larger than the requests used here: if Read left the count alone, the text would
    // come back empty instead of looking like a full read.
    ULONG got = 12345;
    HRESULT hr = s->Read(buf.data(), cb, &got);
    buf.resize(got <= cb ? got : 0);
    return {hr, buf};
}

// Returns the new position, or -1 if the seek is refused. The preset 777 exposes a Seek that
// succeeds without reporting where it ended up.
LONGLONG SeekTo(IStream* s, LONGLONG move, DWORD origin, HRESULT* hr = nullptr)
{
    LARGE_INTEGER m;
    m.QuadPart = move;
    ULARGE_INTEGER pos;
    pos.QuadPart = 777;
    HRESULT r = s->Seek(m, origin, &pos);
    if (hr) *hr = r;
    return SUCCEEDED(r) ? static_cast<LONGLONG>(pos.QuadPart) : -1;
}

TEST(MemoryStream, WriteSeekReadRoundTrip)
{
    ComPtr<CMemoryStream> s = CMemoryStream::Create();
    ULONG written = 0;
    ASSERT_EQ(s->Write("hello world", 11, &written), S_OK);
    EXPECT_EQ(written, 11u);
    EXPECT_EQ(s->Position(), 11u);
    EXPECT_EQ(Text(s->Bytes()), "hello world");

    EXPECT_EQ(SeekTo(s.Get(), 6, STREAM_SEEK_SET), 6);
    ASSERT_EQ(s->Write("there", 5, nullptr), S_OK); // overwrite in place
    EXPECT_EQ(Text(s->Bytes()), "hello there");

    EXPECT_EQ(SeekTo(s.Get(), 0, STREAM_SEEK_SET), 0);
    ReadResult r = ReadSome(s.Get(), 5);
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.bytes, "hello");
    // A read that meets the end returns what there is.
    r = ReadSome(s.Get(), 100);
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.bytes, " there");
    // Reading at the end is a success with zero bytes, not an error, so callers must look at the
    // count.
    r = ReadSome(s.Get(), 4);
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.bytes, "");

    // A null buffer is refused when bytes are requested, but a zero-byte read accepts it.
    EXPECT_EQ(s->Read(nullptr, 1, nullptr), E_POINTER);
    EXPECT_EQ(s->Write(nullptr, 1, nullptr), E_POINTER);
    EXPECT_EQ(s->Read(nullptr, 0, nullptr), S_OK);
}

TEST(MemoryStream, SeekOriginsAndLimits)
{
    ComPtr<CMemoryStream> s = StreamOf("0123456789");
    // The cases run in order on one stream, each starting where the last accepted seek ended: 3,
    // then 3 + 2 = 5, then 5 - 1 = 4. From the end, -11 would give 10 - 11 = -1 and is refused, as
    // is the unknown origin 3. Going past the end is allowed, so +20 gives 30, and adding
    // INT64_MAX to that must be caught as overflow.
    struct Case {
        LONGLONG move;
        DWORD origin;
        LONGLONG expect; // -1: refused, position kept
    } cases[] = {
        {3, STREAM_SEEK_SET, 3},   {2, STREAM_SEEK_CUR, 5},
        {-1, STREAM_SEEK_CUR, 4},  {0, STREAM_SEEK_END, 10},
        {-10, STREAM_SEEK_END, 0}, {-11, STREAM_SEEK_END, -1},
        {-1, STREAM_SEEK_SET, -1}, {4, 3, -1},
        {20, STREAM_SEEK_END, 30}, {INT64_MAX, STREAM_SEEK_CUR, -1},
    };
    for (const Case& c : cases) {
        ULONGLONG before = s->Position();
        HRESULT hr = S_OK;
        EXPECT_EQ(SeekTo(s.Get(), c.move, c.origin, &hr), c.expect) << c.move << " from " << c.origin;
        if (c.expect < 0) {
            EXPECT_EQ(hr, CMemoryStream::kInvalidFunction);
            EXPECT_EQ(s->Position(), before);
        }
    }
    // Writing past the end leaves zeros in the gap.
    ASSERT_EQ(SeekTo(s.Get(), 12, STREAM_SEEK_SET), 12);
    // The stream holds 10 bytes and the position is 12, so offsets 10 and 11 become zeros and the
    // new byte lands at 12.
    ASSERT_EQ(s->Write("x", 1, nullptr), S_OK);
    EXPECT_EQ(s->Bytes(), (std::vector<BYTE>{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 0, 0, 'x'}));
    LARGE_INTEGER zero{};
    EXPECT_EQ(s->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
}

TEST(MemoryStream, SetSizeTruncatesAndExtendsWithoutMoving)
{
    ComPtr<CMemoryStream> s = StreamOf("abcdef");
    // The position is put beyond the coming size of 2. Truncation must leave it at 4, where a read
    // then finds nothing.
    SeekTo(s.Get(), 4, STREAM_SEEK_SET);
    ULARGE_INTEGER size;
    size.QuadPart = 2;
    ASSERT_EQ(s->SetSize(size), S_OK);
    EXPECT_EQ(Text(s->Bytes()), "ab");
    EXPECT_EQ(s->Position(), 4u);
    EXPECT_EQ(ReadSome(s.Get(), 1).bytes, "");
    // Growing back to 4 must show zeros, not the old "cd" that truncation removed.
    size.QuadPart = 4;
    ASSERT_EQ(s->SetSize(size), S_OK);
    EXPECT_EQ(s->Bytes(), (std::vector<BYTE>{'a', 'b', 0, 0}));
    // An impossible size is reported as an error code, and the contents keep their 4 bytes.
    size.QuadPart = UINT64_MAX;
    EXPECT_EQ(s->SetSize(size), E_OUTOFMEMORY);
    EXPECT_EQ(s->Bytes().size(), 4u);
}

TEST(MemoryStream, ReadAndWriteFailAfterTheirBudget)
{
    ComPtr<CMemoryStream> s = StreamOf("abcdefgh");
    // The budget counts bytes across calls: 3 of 5 go to the first read, the second gets the
    // remaining 2 along with the error, and later reads get nothing.
    s->FailReadAfter(5, E_ABORT);
    ReadResult r = ReadSome(s.Get(), 3);
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.bytes, "abc");
    r = ReadSome(s.Get(), 3); // crosses the limit: what fits, then the failure
    EXPECT_EQ(r.hr, E_ABORT);
    EXPECT_EQ(r.bytes, "de");
    r = ReadSome(s.Get(), 1);
    EXPECT_EQ(r.hr, E_ABORT);
    EXPECT_EQ(r.bytes, "");
    // A zero-byte read needs no budget, so it succeeds even after the limit has been reached.
    EXPECT_EQ(s->Read(nullptr, 0, nullptr), S_OK);

    ComPtr<CMemoryStream> w = CMemoryStream::Create();
    // Using the budget up exactly still succeeds; the failure starts with the first byte beyond
    // it.
    w->FailWriteAfter(4, E_FAIL);
    ULONG n = 0;
    EXPECT_EQ(w->Write("abcd", 4, &n), S_OK);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(w->Write("ef", 2, &n), E_FAIL);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(Text(w->Bytes()), "abcd");
    // The failed write moved nothing, so once the faults are cleared "ef" continues right after
    // "abcd".
    w->ClearFaults();
    EXPECT_EQ(w->Write("ef", 2, &n), S_OK);
    EXPECT_EQ(Text(w->Bytes()), "abcdef");

    ComPtr<CMemoryStream> partial = CMemoryStream::Create();
    partial->FailWriteAfter(1, E_FAIL);
    EXPECT_EQ(partial->Write("xyz", 3, &n), E_FAIL);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(Text(partial->Bytes()), "x");
}

TEST(MemoryStream, EndsEarlyForReadsOnly)
{
    ComPtr<CMemoryStream> s = StreamOf("0123456789");
    // The limit is an offset in the stream, not a byte budget: after four bytes have been read,
    // seeking back to 2 still yields "23".
    s->EndAfter(4);
    ReadResult r = ReadSome(s.Get(), 6);
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.bytes, "0123");
    s->SetShortReadResult(S_FALSE);
    SeekTo(s.Get(), 2, STREAM_SEEK_SET);
    r = ReadSome(s.Get(), 6);
    EXPECT_EQ(r.hr, S_FALSE);
    EXPECT_EQ(r.bytes, "23");
    r = ReadSome(s.Get(), 2); // nothing more to be had
    EXPECT_EQ(r.hr, S_FALSE);
    EXPECT_EQ(r.bytes, "");
    // Seeking from the end uses the real length of 10, because the early end applies to reads.
    EXPECT_EQ(SeekTo(s.Get(), 0, STREAM_SEEK_END), 10);
    s->ClearFaults();
    SeekTo(s.Get(), 2, STREAM_SEEK_SET);
    EXPECT_EQ(ReadSome(s.Get(), 6).bytes, "234567");
}

TEST(MemoryStream, InterfacesAndReferences)
{
    ComPtr<CMemoryStream> s = CMemoryStream::Create();
    EXPECT_EQ(s->RefCount(), 1);
    // The three interfaces share one pointer value. Each successful query adds a reference, which
    // the Release in the loop gives back so that the final count is 1.
    for (const IID& iid : {IID_IUnknown, IID_ISequentialStream, IID_IStream}) {
        void* p = nullptr;
        ASSERT_EQ(s->QueryInterface(iid, &p), S_OK);
        EXPECT_EQ(p, static_cast<IStream*>(s.Get()));
        static_cast<IUnknown*>(p)->Release();
    }
    // Starts non-null so that the null check proves a failed query clears the output.
    void* p = &p;
    EXPECT_EQ(s->QueryInterface(IID_IPersistStream, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(s->RefCount(), 1);

    ULARGE_INTEGER u{};
    // A borrowed, non-null starting value: Clone must overwrite it with null even though it is not
    // implemented.
    IStream* clone = s.Get();
    EXPECT_EQ(s->CopyTo(nullptr, u, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(s->Commit(0), E_NOTIMPL);
    EXPECT_EQ(s->Revert(), E_NOTIMPL);
    EXPECT_EQ(s->LockRegion(u, u, 0), E_NOTIMPL);
    EXPECT_EQ(s->UnlockRegion(u, u, 0), E_NOTIMPL);
    EXPECT_EQ(s->Stat(nullptr, 0), E_NOTIMPL);
    EXPECT_EQ(s->Clone(&clone), E_NOTIMPL);
    EXPECT_EQ(clone, nullptr);
}

} // namespace
