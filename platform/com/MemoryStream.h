// CMemoryStream: an IStream over a growable byte vector, with controls that
// let tests make a stream fail or end early at a chosen byte.
//
// Behaviour:
// - Read copies from the current position and advances it; a read that
//   reaches the end returns the bytes there are with *pcbRead set and
//   answers S_OK (the short-read result, changeable for tests). Reading at or
//   past the end gives 0 bytes. pcbRead and pcbWritten may be null; a null
//   buffer with a non-zero count gives E_POINTER.
// - Write stores at the current position, growing the stream (a gap left by
//   seeking past the end reads as zeros); running out of memory gives
//   E_OUTOFMEMORY with nothing written.
// - Seek takes STREAM_SEEK_SET, _CUR and _END; any other origin, or a target
//   before the start or beyond the signed 64-bit range, gives
//   kInvalidFunction with the position unchanged. Seeking past the end is allowed.
// - SetSize truncates or zero-extends; the position is not moved.
// - CopyTo, Commit, Revert, LockRegion, UnlockRegion, Stat and Clone answer
//   E_NOTIMPL.
// - Reference counted: a new stream holds one reference (the creator's) and
//   deletes itself when the count reaches 0. Calls are serialised by a lock,
//   so the stream may be shared between threads.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/com/Stream.h"
#include "platform/com/UnknownImpl.h"
#include "platform/win32/CritSec.h"

#include <cstddef>
#include <vector>

class NDX_CXX_EXPORT CMemoryStream final
    : public CUnknownImpl<CMemoryStream, InterfaceEntry<IStream, IID_IStream, IID_ISequentialStream>> {
public:
    // The storage error for an invalid seek.
    static constexpr HRESULT kInvalidFunction = NDX_HR(0x80030001u);

    // An empty stream, or one holding a copy of `bytes`; position 0. The new
    // stream holds one reference, owned by the caller.
    CMemoryStream() = default;
    CMemoryStream(const void* bytes, size_t size);
    // The same, adopted by a ComPtr; empty when memory is short.
    static ComPtr<CMemoryStream> Create(const void* bytes = nullptr, size_t size = 0);

    CMemoryStream(const CMemoryStream&) = delete;
    CMemoryStream& operator=(const CMemoryStream&) = delete;

    // Test access, outside COM (RefCount is CUnknownImpl's).
    std::vector<BYTE> Bytes() const;
    ULONGLONG Position() const;

    // Test controls. Each applies from the moment it is called.
    // Reads deliver `bytes` more bytes, then fail with hr: the read that
    // crosses the limit delivers the bytes up to it (with *pcbRead set) and
    // answers hr, and every later read answers hr with 0 bytes.
    void FailReadAfter(ULONGLONG bytes, HRESULT hr);
    // Writes store `bytes` more bytes, then fail likewise with hr.
    void FailWriteAfter(ULONGLONG bytes, HRESULT hr);
    // Reads see the stream end at byte offset `size`, as if nothing followed;
    // writes, Seek and SetSize still see the whole stream.
    void EndAfter(ULONGLONG size);
    // What a read answers when it returns fewer bytes than asked because the
    // end was reached (S_OK unless changed; S_FALSE is the other legal answer).
    void SetShortReadResult(HRESULT hr);
    // Back to a plain stream: no failures, no early end, short reads S_OK.
    void ClearFaults();

    // ISequentialStream
    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;

    // IStream
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
    STDMETHODIMP SetSize(ULARGE_INTEGER newSize) override;
    STDMETHODIMP CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override;
    STDMETHODIMP Commit(DWORD flags) override;
    STDMETHODIMP Revert() override;
    STDMETHODIMP LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) override;
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) override;
    STDMETHODIMP Stat(STATSTG* stat, DWORD flags) override;
    STDMETHODIMP Clone(IStream** stream) override;

private:
    friend CUnknownImpl;
    ~CMemoryStream() = default;

    // A byte budget after which a direction fails.
    struct Budget {
        bool armed = false;
        ULONGLONG left = 0;
        HRESULT failure = S_OK;
    };

    mutable CCritSec lock;
    std::vector<BYTE> data;
    ULONGLONG position = 0;
    Budget readBudget;
    Budget writeBudget;
    bool endEarly = false;
    ULONGLONG endAt = 0;
    HRESULT shortReadResult = S_OK;
};
