// CMemoryStream: the in-memory IStream and its test controls (rules in the header).
#include "platform/com/MemoryStream.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace {

// Positions stay within the signed 64-bit range a seek can express.
constexpr ULONGLONG kMaxPosition = static_cast<ULONGLONG>(INT64_MAX);

} // namespace

// Leaves the stream empty when either argument is missing: a null pointer with a size of 8 gives 0
// bytes, not 8 zeros. The copy may throw std::bad_alloc, which Create turns into an empty pointer.
CMemoryStream::CMemoryStream(const void* bytes, size_t size)
{
    if (bytes && size) data.assign(static_cast<const BYTE*>(bytes), static_cast<const BYTE*>(bytes) + size);
}

ComPtr<CMemoryStream> CMemoryStream::Create(const void* bytes, size_t size)
{
    // The object is born with one reference, so it is attached rather than counted again. One
    // handler covers both allocations, the object itself and the copy of the bytes.
    try {
        return ComPtr<CMemoryStream>::Attach(new CMemoryStream(bytes, size));
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::vector<BYTE> CMemoryStream::Bytes() const
{
    // The returned copy is made before the guard goes out of scope, so a concurrent Write can't
    // resize the vector halfway through it.
    CAutoLock guard(&lock);
    return data;
}

ULONGLONG CMemoryStream::Position() const
{
    CAutoLock guard(&lock);
    return position;
}

void CMemoryStream::FailReadAfter(ULONGLONG bytes, HRESULT hr)
{
    CAutoLock guard(&lock);
    // Replaces the whole budget, so arming again restarts the count from this call and drops what
    // was left of an earlier one.
    readBudget = {true, bytes, hr};
}

void CMemoryStream::FailWriteAfter(ULONGLONG bytes, HRESULT hr)
{
    CAutoLock guard(&lock);
    writeBudget = {true, bytes, hr};
}

void CMemoryStream::EndAfter(ULONGLONG size)
{
    CAutoLock guard(&lock);
    // endAt is an absolute offset, not a distance from the position, and only Read looks at it;
    // the stored bytes are untouched.
    endEarly = true;
    endAt = size;
}

void CMemoryStream::SetShortReadResult(HRESULT hr)
{
    CAutoLock guard(&lock);
    shortReadResult = hr;
}

void CMemoryStream::ClearFaults()
{
    CAutoLock guard(&lock);
    readBudget = {};
    writeBudget = {};
    endEarly = false;
    shortReadResult = S_OK;
}

STDMETHODIMP CMemoryStream::Read(void* pv, ULONG cb, ULONG* pcbRead)
{
    // Cleared before the checks so that a caller who gets E_POINTER still sees a count of 0.
    if (pcbRead) *pcbRead = 0;
    if (!pv && cb) return E_POINTER;
    CAutoLock guard(&lock);

    ULONGLONG end = data.size();
    // The early end can only shorten the stream: endAt 100 over 10 bytes changes nothing.
    if (endEarly && endAt < end) end = endAt;
    // The position may lie past the end after a Seek or a truncation, and the unsigned subtraction
    // would then wrap to a huge count.
    ULONGLONG available = position < end ? end - position : 0;
    ULONG n = available < cb ? static_cast<ULONG>(available) : cb;

    bool failing = false;
    // With 3 bytes left in the budget and 5 to deliver, n becomes 3 and the read both delivers
    // them and fails.
    if (readBudget.armed && readBudget.left < n) {
        n = static_cast<ULONG>(readBudget.left);
        failing = true;
    }
    // Skipped for 0 bytes because pv may then be null and the position may be beyond the vector's
    // storage.
    if (n) std::memcpy(pv, data.data() + position, n);
    position += n;
    // With 4 bytes left, a read of 4 succeeds and empties the budget. The next read fails even at
    // the end of the data, where n is already 0 and the comparison above can't catch it.
    if (readBudget.armed) {
        readBudget.left -= n;
        // An exhausted budget fails every read that still asks for something.
        if (readBudget.left == 0 && cb > n) failing = true;
    }
    if (pcbRead) *pcbRead = n;
    // The injected failure takes precedence over the short-read result when both apply.
    if (failing) return readBudget.failure;
    return n < cb ? shortReadResult : S_OK;
}

STDMETHODIMP CMemoryStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten)
{
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb) return E_POINTER;
    CAutoLock guard(&lock);

    ULONG n = cb;
    bool failing = false;
    if (writeBudget.armed && writeBudget.left < n) {
        n = static_cast<ULONG>(writeBudget.left);
        failing = true;
    }
    if (n) {
        // Written as a subtraction so that the test itself can't overflow; it keeps the position
        // within the range that Seek can cast to a signed value.
        if (position > kMaxPosition - n) return E_OUTOFMEMORY;
        ULONGLONG need = position + n;
        if (need > data.max_size() || need > SIZE_MAX) return E_OUTOFMEMORY;
        try {
            // Grows only, so overwriting in the middle never truncates. With 4 bytes stored and
            // the position at 10, writing 2 bytes resizes to 12 and leaves offsets 4 to 9 zero.
            if (need > data.size()) data.resize(static_cast<size_t>(need));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (const std::length_error&) {
            return E_OUTOFMEMORY;
        }
        std::memcpy(data.data() + position, pv, n);
        position += n;
    }
    // Charged only once the bytes are stored; the out-of-memory returns above leave the budget,
    // position and reported count as they were.
    if (writeBudget.armed) writeBudget.left -= n;
    if (pcbWritten) *pcbWritten = n;
    return failing ? writeBudget.failure : S_OK;
}

STDMETHODIMP CMemoryStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition)
{
    CAutoLock guard(&lock);
    LONGLONG base;
    switch (origin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(position); break;
    case STREAM_SEEK_END: base = static_cast<LONGLONG>(data.size()); break;
    default: return kInvalidFunction;
    }
    LONGLONG target;
    // Both tests come before the position is assigned. From position 4, a relative move of -5
    // gives -1 and is refused, leaving newPosition unwritten too.
    if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0) return kInvalidFunction;
    position = static_cast<ULONGLONG>(target);
    if (newPosition) newPosition->QuadPart = position;
    return S_OK;
}

STDMETHODIMP CMemoryStream::SetSize(ULARGE_INTEGER newSize)
{
    CAutoLock guard(&lock);
    if (newSize.QuadPart > kMaxPosition || newSize.QuadPart > data.max_size() || newSize.QuadPart > SIZE_MAX)
        return E_OUTOFMEMORY;
    try {
        // After truncating to 3 with the position at 8, reads return 0 bytes until a Seek back,
        // and a write at 8 fills the gap with zeros.
        data.resize(static_cast<size_t>(newSize.QuadPart));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

STDMETHODIMP CMemoryStream::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*)
{
    return E_NOTIMPL;
}
STDMETHODIMP CMemoryStream::Commit(DWORD)
{
    return E_NOTIMPL;
}
STDMETHODIMP CMemoryStream::Revert()
{
    return E_NOTIMPL;
}
STDMETHODIMP CMemoryStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return E_NOTIMPL;
}
STDMETHODIMP CMemoryStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return E_NOTIMPL;
}
STDMETHODIMP CMemoryStream::Stat(STATSTG*, DWORD)
{
    return E_NOTIMPL;
}

STDMETHODIMP CMemoryStream::Clone(IStream** stream)
{
    if (stream) *stream = nullptr;
    return E_NOTIMPL;
}
