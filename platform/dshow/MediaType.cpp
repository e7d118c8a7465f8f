// Media type ownership and comparison.
#include "platform/dshow/MediaType.h"

#include <utility>

// Holds an AM_MEDIA_TYPE together with the format block and pUnk reference it owns, and compares
// such types for pin negotiation. The constructors begin from the InitEmpty state. Moves hand the
// owned pointers over, and Set takes a deep copy. The format setters build a new block before they
// free the old one, so a failed allocation leaves the type as it was. CreateAudioMediaType stands
// apart and fills a plain structure from a wave format.
CMediaType::CMediaType()
{
    InitEmpty();
}

CMediaType::CMediaType(const GUID* majorType)
{
    InitEmpty();
    if (majorType != nullptr) majortype = *majorType;
}

CMediaType::~CMediaType()
{
    FreeMediaType(*this);
}

CMediaType::CMediaType(CMediaType&& other) noexcept : AM_MEDIA_TYPE(other)
{
    other.pbFormat = nullptr;
    other.pUnk = nullptr;
    other.InitEmpty();
}

CMediaType& CMediaType::operator=(CMediaType&& other) noexcept
{
    // Without this test a self-move would free the block and pUnk it is about to take over.
    if (this != &other) {
        FreeMediaType(*this);
        static_cast<AM_MEDIA_TYPE&>(*this) = other;
        other.pbFormat = nullptr;
        other.pUnk = nullptr;
        other.InitEmpty();
    }
    return *this;
}

// Overwrites the pointers without releasing them, so whatever was owned must already be freed or
// handed to another object.
void CMediaType::InitEmpty()
{
    majortype = GUID_NULL;
    subtype = GUID_NULL;
    bFixedSizeSamples = TRUE;
    bTemporalCompression = FALSE;
    lSampleSize = 1;
    formattype = GUID_NULL;
    pUnk = nullptr;
    cbFormat = 0;
    pbFormat = nullptr;
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& source)
{
    if (&source == this) return S_OK;
    // The old contents go before the copy is tried, so a failed Set doesn't keep the previous
    // type.
    FreeMediaType(*this);
    HRESULT hr = CopyMediaType(this, &source);
    // A failed CopyMediaType has already copied the GUIDs and sample fields; this resets them too.
    if (FAILED(hr)) InitEmpty();
    return hr;
}

void CMediaType::Clear()
{
    FreeMediaType(*this);
    InitEmpty();
}

// Sample size, the fixed-size and compression flags and pUnk don't take part in the comparison.
bool CMediaType::Equals(const AM_MEDIA_TYPE& other) const
{
    if (majortype != other.majortype || subtype != other.subtype || formattype != other.formattype) return false;
    if (cbFormat != other.cbFormat) return false;
    if (cbFormat == 0) return true;
    // With a non-zero length but a missing block, the types are equal only when both blocks are
    // missing.
    if (pbFormat == nullptr || other.pbFormat == nullptr) return pbFormat == other.pbFormat;
    return std::memcmp(pbFormat, other.pbFormat, cbFormat) == 0;
}

bool CMediaType::operator==(const CMediaType& other) const
{
    return Equals(other);
}

void CMediaType::SetSampleSize(ULONG size)
{
    if (size == 0) {
        // lSampleSize keeps its old value here, but GetSampleSize answers 0 once the fixed-size
        // flag is off.
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = size;
    }
}

HRESULT CMediaType::SetFormat(const BYTE* data, ULONG length)
{
    if (length != 0 && data == nullptr) return E_POINTER;
    if (length == 0) {
        ResetFormatBuffer();
        return S_OK;
    }
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (block == nullptr) return E_OUTOFMEMORY;
    // Copied before the old block is freed, so data may point into this type's own format block.
    std::memcpy(block, data, length);
    ResetFormatBuffer();
    pbFormat = block;
    cbFormat = length;
    return S_OK;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length)
{
    if (length == 0) return nullptr;
    // A block of the right length is reused with its bytes untouched.
    if (cbFormat == length && pbFormat != nullptr) return pbFormat;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (block == nullptr) return nullptr;
    ResetFormatBuffer();
    pbFormat = block;
    cbFormat = length;
    return block;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length)
{
    if (length == 0) return nullptr;
    if (cbFormat == length && pbFormat != nullptr) return pbFormat;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (block == nullptr) return nullptr;
    // Keeps the smaller of the two lengths: growing from 18 to 40 bytes copies 18 and leaves 22
    // unspecified, while shrinking from 40 to 18 copies the first 18.
    if (pbFormat != nullptr) std::memcpy(block, pbFormat, cbFormat < length ? cbFormat : length);
    ResetFormatBuffer();
    pbFormat = block;
    cbFormat = length;
    return block;
}

void CMediaType::ResetFormatBuffer()
{
    if (pbFormat != nullptr) CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

bool CMediaType::IsPartiallySpecified() const
{
    return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
}

bool CMediaType::MatchesPartial(const CMediaType* partial) const
{
    if (partial == nullptr) return true;
    if (partial->majortype != GUID_NULL && partial->majortype != majortype) return false;
    if (partial->subtype != GUID_NULL && partial->subtype != subtype) return false;
    // While the partial type leaves its format type open, its format block is ignored, even if it
    // has one.
    if (partial->formattype != GUID_NULL) {
        if (partial->formattype != formattype) return false;
        if (partial->cbFormat != 0) {
            // Equal lengths are settled first, so the comparison below stays inside both blocks.
            if (partial->cbFormat != cbFormat || pbFormat == nullptr || partial->pbFormat == nullptr) return false;
            if (std::memcmp(partial->pbFormat, pbFormat, cbFormat) != 0) return false;
        }
    }
    return true;
}

// Existing pointers in pmt are overwritten, not freed, so it must own nothing on entry. With
// setFormat false the format type is still named, but no block is attached.
HRESULT CreateAudioMediaType(const WAVEFORMATEX* format, AM_MEDIA_TYPE* pmt, BOOL setFormat)
{
    if (format == nullptr || pmt == nullptr) return E_POINTER;
    // The audio subtypes are the base audio GUID with the format tag in Data1.
    GUID sub = MEDIASUBTYPE_PCM;
    // Tag 3, for example, gives MEDIASUBTYPE_IEEE_FLOAT.
    sub.Data1 = format->wFormatTag;
    pmt->majortype = MEDIATYPE_Audio;
    pmt->subtype = sub;
    pmt->formattype = FORMAT_WaveFormatEx;
    pmt->bFixedSizeSamples = TRUE;
    pmt->bTemporalCompression = FALSE;
    pmt->lSampleSize = format->nBlockAlign;
    pmt->pUnk = nullptr;
    pmt->cbFormat = 0;
    pmt->pbFormat = nullptr;
    if (setFormat) {
        // The extra bytes follow the structure directly, so the caller's format must really extend
        // that far: cbSize 22 means 40 bytes are read.
        const ULONG length = static_cast<ULONG>(sizeof(WAVEFORMATEX)) + format->cbSize;
        pmt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(length));
        if (pmt->pbFormat == nullptr) return E_OUTOFMEMORY;
        std::memcpy(pmt->pbFormat, format, length);
        // Set only after the copy, so on E_OUTOFMEMORY the length is still 0 beside a null block.
        pmt->cbFormat = length;
    }
    return S_OK;
}
