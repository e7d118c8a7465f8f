// CPersistStream: IPersistStream framing for a filter's saved state. Save
// writes the version integer and then the derived data; Load reads the
// version back (kept as the file version) and hands the stream on.
//
// The derived class supplies:
//   HRESULT WriteToStream(IStream*)   its data
//   HRESULT ReadFromStream(IStream*)  its data (GetFileVersion tells which)
//   int SizeMax()                     the most bytes WriteToStream writes
//   GetClassID                        (IPersist)
// and the IUnknown methods (DECLARE_IUNKNOWN in the most derived class).
//
// Integers are written as "%011d " in 12 UTF-16LE characters (24 bytes):
// zero padded, minus sign first for negatives, then a blank.
#pragma once

#include "platform/com/Stream.h"

class CPersistStream : public IPersistStream {
public:
    CPersistStream(IUnknown* owner, HRESULT* phr);
    virtual ~CPersistStream();

    // IPersistStream
    // S_OK when dirty, else S_FALSE.
    STDMETHODIMP IsDirty() override;
    // The version (failure returned as read), then ReadFromStream.
    STDMETHODIMP Load(IStream* stream) override;
    // The version, then WriteToStream; on success dirty = !clearDirty.
    STDMETHODIMP Save(IStream* stream, BOOL clearDirty) override;
    // SizeMax() plus the 24 bytes of the version.
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* pcbSize) override;

    virtual HRESULT WriteToStream(IStream* stream);
    virtual HRESULT ReadFromStream(IStream* stream);
    virtual int SizeMax();
    // The version Save writes.
    virtual DWORD GetSoftwareVersion();

    HRESULT SetDirty(BOOL isDirty);
    // The version read by the last successful Load (0 before any).
    LONG GetFileVersion() const { return fileVersion; }

protected:
    BOOL dirty = FALSE;
    LONG fileVersion = 0;
};

// Bytes WriteInt writes.
constexpr ULONG kPersistIntBytes = 24;

// Writes n as "%011d " in UTF-16LE; a failed or short write is a failure
// (the stream's code, or E_FAIL for a short write).
HRESULT WriteInt(IStream* stream, int n);

// Reads an integer written by WriteInt, one UTF-16 character at a time: an
// optional minus sign, one or more decimal digits, then a blank, tab,
// carriage return, line feed or zero character. Any other character, or a
// value beyond 32 bits, sets hr to VFW_E_INVALID_FILE_FORMAT; a failed read
// sets it to the stream's failure, and a stream that ends before the
// terminator to E_FAIL. The value is 0 whenever hr is a failure.
int ReadInt(IStream* stream, HRESULT& hr);
