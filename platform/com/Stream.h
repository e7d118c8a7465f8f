// ISequentialStream and IStream in published slot order.
#pragma once

#include "platform/com/Unknown.h"

// Declares the data types, identifiers and interfaces through which streams are read, written and
// loaded from. IStream extends ISequentialStream, which extends IUnknown, so its slots run from
// the reference-counting methods through Read and Write to Seek and the rest. IPersistStream
// builds on IPersist in the same way and receives an IStream to load from or save to. The order of
// the declarations fixes the slot numbers, so inserting or moving a method breaks callers built
// against the old order.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        // Signed, unlike its ULARGE_INTEGER counterpart, so that the pair can carry a backward
        // seek: -1 is LowPart 0xFFFFFFFF with HighPart -1.
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};
// Both views must cover the same 8 bytes, since these unions are passed by value across the
// interface.
static_assert(sizeof(LARGE_INTEGER) == 8 && sizeof(ULARGE_INTEGER) == 8);

struct STATSTG; // never filled by the system; Stat answers E_NOTIMPL

constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;

constexpr IID IID_ISequentialStream = MakeGuid("{0C733A30-2A1C-11CE-ADE5-00AA0044773D}");
constexpr IID IID_IStream = MakeGuid("{0000000C-0000-0000-C000-000000000046}");

struct ISequentialStream : IUnknown {
    STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) = 0;
    STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
};

struct IStream : ISequentialStream {
    STDMETHOD(Seek)(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
    STDMETHOD(SetSize)(ULARGE_INTEGER newSize) = 0;
    STDMETHOD(CopyTo)(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written) = 0;
    STDMETHOD(Commit)(DWORD flags) = 0;
    STDMETHOD(Revert)() = 0;
    STDMETHOD(LockRegion)(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) = 0;
    STDMETHOD(UnlockRegion)(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) = 0;
    STDMETHOD(Stat)(STATSTG* stat, DWORD flags) = 0;
    STDMETHOD(Clone)(IStream** stream) = 0;
};

// IPersist and IPersistStream.
constexpr IID IID_IPersist = MakeGuid("{0000010C-0000-0000-C000-000000000046}");
constexpr IID IID_IPersistStream = MakeGuid("{00000109-0000-0000-C000-000000000046}");

struct IPersist : IUnknown {
    STDMETHOD(GetClassID)(CLSID* pClassID) = 0;
};
struct IPersistStream : IPersist {
    STDMETHOD(IsDirty)() = 0;
    STDMETHOD(Load)(IStream* stream) = 0;
    STDMETHOD(Save)(IStream* stream, BOOL clearDirty) = 0;
    STDMETHOD(GetSizeMax)(ULARGE_INTEGER* size) = 0;
};
