// WAVEFORMATEX (packed, 18 bytes) and AM_MEDIA_TYPE with the identifiers the
// system meets, and the task-allocator copy and free of a media type that the
// base code and the runtime share (header-only, so both halves can use it).
#pragma once

#include "platform/com/TaskMem.h"
#include "platform/com/Unknown.h"
#include "platform/win32/RecordLayout.h"

#include <cstring>

#include <cstddef>

#pragma pack(push, 1)
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
static_assert(offsetof(WAVEFORMATEX, nSamplesPerSec) == 4);
static_assert(offsetof(WAVEFORMATEX, nBlockAlign) == 12);
static_assert(offsetof(WAVEFORMATEX, wBitsPerSample) == 14);
static_assert(offsetof(WAVEFORMATEX, cbSize) == 16);

// The extended wave format: WAVEFORMATEX (with cbSize 22 or more) followed
// by the valid bits per sample, the speaker mask and the sample encoding.
#pragma pack(push, 1)
struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    union {
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    DWORD dwChannelMask;
    GUID SubFormat;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == ndx::layout::waveformatextensible::size);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, Samples) == ndx::layout::waveformatextensible::Samples);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask) == ndx::layout::waveformatextensible::dwChannelMask);
static_assert(offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == ndx::layout::waveformatextensible::SubFormat);

constexpr WORD WAVE_FORMAT_PCM = 1;
constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 3;
constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;
};
static_assert(sizeof(AM_MEDIA_TYPE) == ndx::layout::am_media_type::size);
static_assert(offsetof(AM_MEDIA_TYPE, formattype) == ndx::layout::am_media_type::formattype);
static_assert(offsetof(AM_MEDIA_TYPE, pUnk) == ndx::layout::am_media_type::pUnk);
static_assert(offsetof(AM_MEDIA_TYPE, cbFormat) == ndx::layout::am_media_type::cbFormat);
static_assert(offsetof(AM_MEDIA_TYPE, pbFormat) == ndx::layout::am_media_type::pbFormat);

constexpr GUID MEDIATYPE_Audio = MakeGuid("{73647561-0000-0010-8000-00AA00389B71}");
constexpr GUID MEDIASUBTYPE_IEEE_FLOAT = MakeGuid("{00000003-0000-0010-8000-00AA00389B71}");
constexpr GUID MEDIASUBTYPE_PCM = MakeGuid("{00000001-0000-0010-8000-00AA00389B71}");
constexpr GUID FORMAT_WaveFormatEx = MakeGuid("{05589F81-C356-11CE-BF01-00AA0055595A}");
// The sample encoding of an extended wave format; the same identifier as the subtype.
constexpr GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT = MakeGuid("{00000003-0000-0010-8000-00AA00389B71}");

// Releases what a media type owns (format block, pUnk) and leaves it empty;
// the structure itself stays.
inline void FreeMediaType(AM_MEDIA_TYPE& mt)
{
    if (mt.pbFormat != nullptr) CoTaskMemFree(mt.pbFormat);
    mt.pbFormat = nullptr;
    mt.cbFormat = 0;
    if (mt.pUnk != nullptr) mt.pUnk->Release();
    mt.pUnk = nullptr;
}

// Frees a media type allocated from the task allocator (what enumerators and
// samples hand out), with its format block.
inline void DeleteMediaType(AM_MEDIA_TYPE* pmt)
{
    if (pmt == nullptr) return;
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

// Deep copy into an empty (or freed) target: the format block is duplicated
// through the task allocator and pUnk gains a reference. On failure the target
// is left empty and E_OUTOFMEMORY is returned. Copying onto itself is a no-op.
inline HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source)
{
    if (target == nullptr || source == nullptr) return E_POINTER;
    if (target == source) return S_OK;
    *target = *source;
    target->pbFormat = nullptr;
    target->cbFormat = 0;
    if (source->cbFormat != 0 && source->pbFormat != nullptr) {
        target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
        if (target->pbFormat == nullptr) {
            target->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
        target->cbFormat = source->cbFormat;
    }
    if (target->pUnk != nullptr) target->pUnk->AddRef();
    return S_OK;
}

// A task-allocated deep copy, or null when memory is short.
inline AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source)
{
    if (source == nullptr) return nullptr;
    auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (pmt == nullptr) return nullptr;
    if (FAILED(CopyMediaType(pmt, source))) {
        CoTaskMemFree(pmt);
        return nullptr;
    }
    return pmt;
}
