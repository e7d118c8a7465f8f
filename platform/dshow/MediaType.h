// CMediaType: an AM_MEDIA_TYPE that owns its format block (task allocator)
// and its pUnk, with the comparisons pin negotiation needs.
//
// Copying can run out of memory, so there is no copy constructor: use Set(),
// which reports E_OUTOFMEMORY and leaves the type empty on failure.
#pragma once

#include "platform/dshow/MediaTypes.h"

class CMediaType : public AM_MEDIA_TYPE {
public:
    // An empty type: null GUIDs, fixed-size samples of 1 byte, no format.
    CMediaType();
    explicit CMediaType(const GUID* majorType);
    ~CMediaType();
    CMediaType(const CMediaType&) = delete;
    CMediaType& operator=(const CMediaType&) = delete;
    CMediaType(CMediaType&& other) noexcept;
    CMediaType& operator=(CMediaType&& other) noexcept;

    // Deep copy of source into this type (self-assignment is a no-op).
    HRESULT Set(const AM_MEDIA_TYPE& source);
    // Back to the empty type, freeing what is owned.
    void Clear();

    // Same major type, subtype, format type and format bytes.
    bool operator==(const CMediaType& other) const;
    bool operator!=(const CMediaType& other) const { return !(*this == other); }
    bool Equals(const AM_MEDIA_TYPE& other) const;

    bool IsValid() const { return majortype != GUID_NULL; }
    const GUID* Type() const { return &majortype; }
    const GUID* Subtype() const { return &subtype; }
    const GUID* FormatType() const { return &formattype; }
    ULONG FormatLength() const { return cbFormat; }
    BYTE* Format() const { return pbFormat; }
    bool IsFixedSize() const { return bFixedSizeSamples != FALSE; }
    bool IsTemporalCompressed() const { return bTemporalCompression != FALSE; }
    ULONG GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }

    void SetType(const GUID* type) { majortype = *type; }
    void SetSubtype(const GUID* type) { subtype = *type; }
    void SetFormatType(const GUID* type) { formattype = *type; }
    void SetTemporalCompression(BOOL compressed) { bTemporalCompression = compressed; }
    // A non-zero size makes samples fixed-size; 0 makes them variable.
    void SetSampleSize(ULONG size);
    void SetVariableSize() { bFixedSizeSamples = FALSE; }

    // Replaces the format block with a copy of `length` bytes.
    HRESULT SetFormat(const BYTE* data, ULONG length);
    // A format block of `length` bytes (contents unspecified for new bytes);
    // null when memory is short, in which case the old block is kept.
    BYTE* AllocFormatBuffer(ULONG length);
    BYTE* ReallocFormatBuffer(ULONG length);
    void ResetFormatBuffer();

    // Some of major type, subtype and format type left open (GUID_NULL).
    bool IsPartiallySpecified() const;
    // True when this type fits `partial`: every GUID the partial type names
    // is equal, and if it names a format type with a block, the blocks match.
    bool MatchesPartial(const CMediaType* partial) const;

private:
    void InitEmpty();
};

// Fills an empty AM_MEDIA_TYPE for the given wave format: MEDIATYPE_Audio,
// the subtype that carries the format tag, FORMAT_WaveFormatEx, fixed-size
// samples of one block, and a copy of the format (18 + cbSize bytes).
HRESULT CreateAudioMediaType(const WAVEFORMATEX* format, AM_MEDIA_TYPE* pmt, BOOL setFormat);
