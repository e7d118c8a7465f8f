// The saved-state framing: the 24-byte integer form, its parse rules, and
// CPersistStream's Save / Load / GetSizeMax / dirty flag.
#include "platform/dshow/PersistStream.h"

#include "platform/com/ComPtr.h"
#include "platform/com/MemoryStream.h"
#include "platform/dshow/Errors.h"

#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <string>
#include <vector>

namespace {

// An error the tests inject into a stream. Getting this very code back shows that the caller
// passed the stream's failure on unchanged, be it from a read or a write.
constexpr HRESULT kReadFault = NDX_HR(0x8003001Eu);

// The bytes of ASCII text as UTF-16LE.
std::vector<BYTE> Utf16(const std::string& text)
{
    std::vector<BYTE> bytes;
    for (char c : text) {
        // Low byte first, then a zero high byte, which is right for ASCII only. "5 " becomes 35 00
        // 20 00 in hex.
        bytes.push_back(static_cast<BYTE>(c));
        bytes.push_back(0);
    }
    return bytes;
}

ComPtr<CMemoryStream> StreamOf(const std::vector<BYTE>& bytes)
{
    // The new stream stands at its beginning, so a test can read from it at once.
    return CMemoryStream::Create(bytes.data(), bytes.size());
}

// The number is padded with zeros to 11 characters, sign included, and followed by a space: 12
// characters of two bytes make 24. INT_MIN fills all 11 places, so no int needs more.
TEST(PersistInt, WritesTwelveUtf16CharactersForEveryValue)
{
    struct Case {
        int value;
        const char* text;
    } cases[] = {{0, "00000000000 "},       {-1, "-0000000001 "},      {42, "00000000042 "},
                 {INT_MAX, "02147483647 "}, {INT_MIN, "-2147483648 "}, {-123456, "-0000123456 "}};
    for (const Case& c : cases) {
        auto stream = CMemoryStream::Create();
        ASSERT_EQ(WriteInt(stream.Get(), c.value), S_OK);
        EXPECT_EQ(stream->Bytes(), Utf16(c.text)) << c.value;
        EXPECT_EQ(stream->Bytes().size(), 24u);
    }
}

TEST(PersistInt, ReadsWhatItWroteAndEveryTerminator)
{
    for (int value : {0, 1, -1, 7, 99999, INT_MAX, INT_MIN}) {
        auto stream = CMemoryStream::Create();
        ASSERT_EQ(WriteInt(stream.Get(), value), S_OK);
        LARGE_INTEGER zero{};
        // Writing left the position behind the number, so it must go back to the start before
        // reading.
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        // Starts as a failure, so S_OK afterwards can only come from ReadInt.
        HRESULT hr = E_FAIL;
        EXPECT_EQ(ReadInt(stream.Get(), hr), value);
        EXPECT_EQ(hr, S_OK);
    }
    struct Case {
        std::vector<BYTE> bytes;
        // A space, tab, carriage return, line feed or zero character ends a number. The last case
        // shows that leading zeros do not count towards overflow, however many there are.
        int value;
    } cases[] = {{Utf16("5 "), 5},  {Utf16("-12\t"), -12}, {Utf16("8\r"), 8},
                 {Utf16("9\n"), 9}, {{'3', 0, 0, 0}, 3},   {Utf16("0000000000000000000000001 "), 1}};
    for (const Case& c : cases) {
        HRESULT hr = E_FAIL;
        EXPECT_EQ(ReadInt(StreamOf(c.bytes).Get(), hr), c.value);
        EXPECT_EQ(hr, S_OK);
    }
}

TEST(PersistInt, RefusesBadCharactersAndValuesBeyond32Bits)
{
    // A minus is accepted only in front and needs a digit after it; a plus is not accepted.
    // 2147483648 and -2147483649 lie just one beyond the limits of an int, so they test the exact
    // edge of the range.
    for (const char* text :
         {"12a ", "+1 ", "1-2 ", " ", "- ", "--1 ", "0x10 ", "2147483648 ", "-2147483649 ", "99999999999999999999 "}) {
        HRESULT hr = S_OK;
        EXPECT_EQ(ReadInt(StreamOf(Utf16(text)).Get(), hr), 0) << text;
        EXPECT_EQ(hr, VFW_E_INVALID_FILE_FORMAT) << text;
    }
    // A character outside ASCII that happens to have a digit as its low byte.
    HRESULT hr = S_OK;
    // The second character is 0x0132, whose low byte is the digit 2. A reader that looked at low
    // bytes alone would return 12.
    EXPECT_EQ(ReadInt(StreamOf({'1', 0, '2', 1, ' ', 0}).Get(), hr), 0);
    EXPECT_EQ(hr, VFW_E_INVALID_FILE_FORMAT);
}

// A number counts only once its terminator has been read. The cases are an empty stream, digits
// and a lone sign with nothing after them, and a stream that ends halfway through a character.
TEST(PersistInt, StreamEndingOrFailingMidNumberIsAFailure)
{
    for (const std::vector<BYTE>& bytes :
         {std::vector<BYTE>{}, Utf16("123"), Utf16("-"), std::vector<BYTE>{'4', 0, '2'}}) {
        HRESULT hr = S_OK;
        EXPECT_EQ(ReadInt(StreamOf(bytes).Get(), hr), 0);
        EXPECT_TRUE(FAILED(hr));
    }
    // Streams that report a short read as S_FALSE count just the same.
    auto shortRead = StreamOf(Utf16("77"));
    // S_FALSE passes a SUCCEEDED check, so ReadInt also has to look at how many bytes arrived.
    shortRead->SetShortReadResult(S_FALSE);
    HRESULT hr = S_OK;
    EXPECT_EQ(ReadInt(shortRead.Get(), hr), 0);
    EXPECT_TRUE(FAILED(hr));

    auto failing = StreamOf(Utf16("00000000042 "));
    // Three characters of two bytes get through before the stream fails, so the error comes in the
    // middle of the number.
    failing->FailReadAfter(6, kReadFault);
    EXPECT_EQ(ReadInt(failing.Get(), hr), 0);
    EXPECT_EQ(hr, kReadFault);
}

TEST(PersistInt, FailedOrShortWriteIsAFailure)
{
    auto stream = CMemoryStream::Create();
    // The 24-byte number breaks off after 10 bytes.
    stream->FailWriteAfter(10, kReadFault);
    EXPECT_TRUE(FAILED(WriteInt(stream.Get(), 5)));
}

// A filter-like object with a few bytes of state.
class CState final : public CPersistStream {
public:
    CState() : CPersistStream(nullptr, nullptr) {}
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The tests keep this object on the stack, so counting is a dummy and Release deletes nothing.
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetClassID(CLSID* clsid) override
    {
        *clsid = GUID_NULL;
        return S_OK;
    }

    HRESULT WriteToStream(IStream* stream) override
    {
        // Counted so that a test can tell whether Save got past the version number to the object's
        // own data.
        ++writes;
        ULONG written = 0;
        return stream->Write(data.data(), static_cast<ULONG>(data.size()), &written);
    }
    HRESULT ReadFromStream(IStream* stream) override
    {
        ++reads;
        // Taken during the call, which shows that the version is already known when the object
        // starts to read. A real object needs it then to choose a layout.
        versionSeen = GetFileVersion();
        ULONG got = 0;
        // Reads as many bytes as data holds now, so the saved state must have the same length,
        // five bytes unless a test changes it.
        return stream->Read(data.data(), static_cast<ULONG>(data.size()), &got);
    }
    // Covers the object's own bytes only; GetSizeMax adds the 24 of the version number.
    int SizeMax() override { return static_cast<int>(data.size()); }

    // Built from an array: GCC 12 warns falsely about an initializer list here.
    static constexpr BYTE kData[] = {1, 2, 3, 4, 5};
    std::vector<BYTE> data{std::begin(kData), std::end(kData)};
    int writes = 0;
    int reads = 0;
    // Starts at -1 so that a loaded version 0 differs from no load at all.
    LONG versionSeen = -1;
};

TEST(PersistStream, SaveFramesTheDataWithVersionZero)
{
    CState state;
    auto stream = CMemoryStream::Create();
    EXPECT_EQ(state.IsDirty(), S_FALSE);
    ASSERT_EQ(state.Save(stream.Get(), FALSE), S_OK);
    std::vector<BYTE> expected = Utf16("00000000000 ");
    // The object's bytes follow the version directly, with no length or padding between them.
    expected.insert(expected.end(), {1, 2, 3, 4, 5});
    EXPECT_EQ(stream->Bytes(), expected);
    // Not told to clear: the flag is set.
    EXPECT_EQ(state.IsDirty(), S_OK);
    ASSERT_EQ(state.Save(CMemoryStream::Create().Get(), TRUE), S_OK);
    EXPECT_EQ(state.IsDirty(), S_FALSE);

    ULARGE_INTEGER size{};
    ASSERT_EQ(state.GetSizeMax(&size), S_OK);
    // 24 bytes of version and 5 of data.
    EXPECT_EQ(size.QuadPart, 29u);
    EXPECT_EQ(state.GetSizeMax(nullptr), E_POINTER);
    EXPECT_EQ(state.Save(nullptr, TRUE), E_POINTER);
}

TEST(PersistStream, FailedSaveLeavesTheDirtyFlag)
{
    CState state;
    state.SetDirty(TRUE);
    auto stream = CMemoryStream::Create();
    // Fails inside the version number, so WriteToStream is not reached and writes stays 0.
    // Although Save was told to clear the flag, the object stays dirty because nothing complete
    // was stored.
    stream->FailWriteAfter(4, kReadFault);
    EXPECT_EQ(state.Save(stream.Get(), TRUE), kReadFault);
    EXPECT_EQ(state.writes, 0);
    EXPECT_EQ(state.IsDirty(), S_OK);
}

TEST(PersistStream, LoadKeepsTheVersionAndHandsOnTheRest)
{
    std::vector<BYTE> bytes = Utf16("00000000007 ");
    bytes.insert(bytes.end(), {9, 8, 7, 6, 5});
    CState state;
    // The temporary stream lives until the end of the full expression, so the plain pointer is
    // valid for the whole call.
    ASSERT_EQ(state.Load(StreamOf(bytes).Get()), S_OK);
    EXPECT_EQ(state.versionSeen, 7);
    EXPECT_EQ(state.GetFileVersion(), 7);
    EXPECT_EQ(state.data, (std::vector<BYTE>{9, 8, 7, 6, 5}));

    // Save, load, save again: byte for byte the same.
    auto first = CMemoryStream::Create();
    ASSERT_EQ(state.Save(first.Get(), TRUE), S_OK);
    // A fresh object starts with 1 to 5, not 9 to 5, so its output can match only if Load really
    // replaced its data.
    CState other;
    ASSERT_EQ(other.Load(StreamOf(first->Bytes()).Get()), S_OK);
    auto second = CMemoryStream::Create();
    ASSERT_EQ(other.Save(second.Get(), TRUE), S_OK);
    EXPECT_EQ(second->Bytes(), first->Bytes());
}

TEST(PersistStream, BadVersionFailsBeforeTheDataIsRead)
{
    // The x stands where the last digit belongs, so the version fails to parse. The five bytes
    // behind it must not reach the object, which keeps its old data and reports version 0.
    std::vector<BYTE> bytes = Utf16("0000000000x ");
    bytes.insert(bytes.end(), {9, 9, 9, 9, 9});
    CState state;
    EXPECT_EQ(state.Load(StreamOf(bytes).Get()), VFW_E_INVALID_FILE_FORMAT);
    EXPECT_EQ(state.reads, 0);
    EXPECT_EQ(state.data, (std::vector<BYTE>{1, 2, 3, 4, 5}));
    EXPECT_EQ(state.GetFileVersion(), 0);
    // Digits without a terminator: the version is cut short, and the data is again left unread.
    EXPECT_TRUE(FAILED(state.Load(StreamOf(Utf16("0000")).Get())));
    EXPECT_EQ(state.reads, 0);
    EXPECT_EQ(state.Load(nullptr), E_POINTER);
}

} // namespace
