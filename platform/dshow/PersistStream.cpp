// Saved-state framing and the text integer form.
#include "platform/dshow/PersistStream.h"

#include "platform/dshow/Errors.h"

#include <cstdio>

// Save and Load mirror each other: the version integer passes through WriteInt or ReadInt first,
// then the same stream, now positioned just past it, goes to the virtual WriteToStream or
// ReadFromStream. The default hooks move no data, so a class that overrides nothing saves the
// version 0 alone.
CPersistStream::CPersistStream(IUnknown*, HRESULT*) {}

CPersistStream::~CPersistStream() = default;

STDMETHODIMP CPersistStream::IsDirty()
{
    return dirty ? S_OK : S_FALSE;
}

STDMETHODIMP CPersistStream::Load(IStream* stream)
{
    if (stream == nullptr) return E_POINTER;
    HRESULT hr = S_OK;
    // ReadInt also consumes the blank after the digits, so ReadFromStream starts at the first byte
    // of the derived data.
    const int version = ReadInt(stream, hr);
    if (FAILED(hr)) return hr;
    // Set before the hook runs, so that ReadFromStream can already branch on GetFileVersion.
    fileVersion = version;
    return ReadFromStream(stream);
}

STDMETHODIMP CPersistStream::Save(IStream* stream, BOOL clearDirty)
{
    if (stream == nullptr) return E_POINTER;
    HRESULT hr = WriteInt(stream, static_cast<int>(GetSoftwareVersion()));
    if (FAILED(hr)) return hr;
    hr = WriteToStream(stream);
    if (FAILED(hr)) return hr;
    // A failed write returns earlier and leaves the flag as it was.
    dirty = !clearDirty;
    return hr;
}

STDMETHODIMP CPersistStream::GetSizeMax(ULARGE_INTEGER* pcbSize)
{
    if (pcbSize == nullptr) return E_POINTER;
    const int own = SizeMax();
    // A negative SizeMax counts as 0, since the unsigned cast would turn it into a huge size: -1
    // gives 24, 100 gives 124.
    pcbSize->QuadPart = static_cast<ULONGLONG>(own > 0 ? own : 0) + kPersistIntBytes;
    return S_OK;
}

HRESULT CPersistStream::WriteToStream(IStream*)
{
    return S_OK;
}

HRESULT CPersistStream::ReadFromStream(IStream*)
{
    return S_OK;
}

int CPersistStream::SizeMax()
{
    return 0;
}

DWORD CPersistStream::GetSoftwareVersion()
{
    return 0;
}

HRESULT CPersistStream::SetDirty(BOOL isDirty)
{
    dirty = isDirty;
    return S_OK;
}

HRESULT WriteInt(IStream* stream, int n)
{
    if (stream == nullptr) return E_POINTER;
    char text[16];
    // The width of 11 includes the sign, so the length is 12 for any 32-bit int: 7 gives
    // "00000000007 ", -7 gives "-0000000007 ".
    const int length = std::snprintf(text, sizeof text, "%011d ", n);
    if (length != 12) return E_UNEXPECTED;
    // UTF-16LE whatever the host byte order.
    BYTE bytes[kPersistIntBytes];
    for (int i = 0; i < 12; ++i) {
        bytes[2 * i] = static_cast<BYTE>(text[i]);
        bytes[2 * i + 1] = 0;
    }
    ULONG written = 0;
    HRESULT hr = stream->Write(bytes, kPersistIntBytes, &written);
    if (FAILED(hr)) return hr;
    return written == kPersistIntBytes ? S_OK : E_FAIL;
}

namespace {

// One UTF-16LE character; a short read (the stream ended) is E_FAIL.
HRESULT ReadChar(IStream* stream, WCHAR& ch)
{
    BYTE bytes[2] = {0, 0};
    ULONG got = 0;
    HRESULT hr = stream->Read(bytes, 2, &got);
    if (FAILED(hr)) return hr;
    if (got != 2) return E_FAIL;
    // Low byte first: 2D 00 becomes 0x002D, the minus sign.
    ch = static_cast<WCHAR>(bytes[0] | (bytes[1] << 8));
    return S_OK;
}

bool IsTerminator(WCHAR ch)
{
    return ch == u' ' || ch == u'\t' || ch == u'\r' || ch == u'\n' || ch == 0;
}

} // namespace

int ReadInt(IStream* stream, HRESULT& hr)
{
    if (stream == nullptr) {
        hr = E_POINTER;
        return 0;
    }
    WCHAR ch = 0;
    hr = ReadChar(stream, ch);
    if (FAILED(hr)) return 0;
    const bool negative = ch == u'-';
    if (negative) {
        hr = ReadChar(stream, ch);
        if (FAILED(hr)) return 0;
    }
    // Magnitudes up to 2^31 fit (the most negative int); more is not a 32-bit value.
    constexpr uint64_t kLimit = 0x80000000ull;
    uint64_t magnitude = 0;
    int digits = 0;
    while (!IsTerminator(ch)) {
        if (ch < u'0' || ch > u'9') {
            hr = VFW_E_INVALID_FILE_FORMAT;
            return 0;
        }
        magnitude = magnitude * 10 + static_cast<uint64_t>(ch - u'0');
        // Testing after each digit keeps magnitude at or below 2^31, so the next multiplication by
        // 10 cannot overflow 64 bits. 2147483648 passes only with a minus sign.
        if (magnitude > kLimit || (!negative && magnitude == kLimit)) {
            hr = VFW_E_INVALID_FILE_FORMAT;
            return 0;
        }
        ++digits;
        hr = ReadChar(stream, ch);
        if (FAILED(hr)) return 0;
    }
    // Catches a terminator with no digit before it, as in a lone minus sign followed by a blank.
    if (digits == 0) {
        hr = VFW_E_INVALID_FILE_FORMAT;
        return 0;
    }
    hr = S_OK;
    // Negated in 64 bits, because 2^31 itself does not fit an int while -2^31 does.
    const int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return static_cast<int>(value);
}
