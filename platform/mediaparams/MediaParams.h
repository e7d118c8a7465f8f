// The DirectX Media Parameters types and interfaces, as published.
#pragma once

#include "platform/com/Unknown.h"

#include <cstddef>

// Declares the binary contract between a media object with adjustable parameters and its host.
// IMediaParamInfo describes the parameters by index through MP_PARAMINFO, and IMediaParams reads
// and sets their values or gives them envelopes built from MP_ENVELOPE_SEGMENT. Values travel as
// MP_DATA, a float, whatever the parameter's MP_TYPE is. Structure layouts, constants, identifiers
// and method order are all shared with separately built code, so none of them can change.
typedef float MP_DATA;
typedef DWORD MP_TYPE;
typedef DWORD MP_CAPS;
typedef DWORD MP_CURVE_TYPE;
typedef DWORD MP_FLAGS;
typedef DWORD MP_TIMEDATA;

constexpr MP_TYPE MPT_INT = 0;
constexpr MP_TYPE MPT_FLOAT = 1;
constexpr MP_TYPE MPT_BOOL = 2;
constexpr MP_TYPE MPT_ENUM = 3;
// One past the last type: a bound for range checks, not a type of its own.
constexpr MP_TYPE MPT_MAX = 4;

// Capabilities are bits to be combined in mopCaps. Each has the same value as its MP_CURVE_
// counterpart below, so a segment's curve can be tested against them with a bitwise AND.
constexpr MP_CAPS MP_CAPS_CURVE_JUMP = 0x01;
constexpr MP_CAPS MP_CAPS_CURVE_LINEAR = 0x02;
constexpr MP_CAPS MP_CAPS_CURVE_SQUARE = 0x04;
constexpr MP_CAPS MP_CAPS_CURVE_INVSQUARE = 0x08;
constexpr MP_CAPS MP_CAPS_CURVE_SINE = 0x10;

constexpr MP_CURVE_TYPE MP_CURVE_JUMP = 0x01;
constexpr MP_CURVE_TYPE MP_CURVE_LINEAR = 0x02;
constexpr MP_CURVE_TYPE MP_CURVE_SQUARE = 0x04;
constexpr MP_CURVE_TYPE MP_CURVE_INVSQUARE = 0x08;
constexpr MP_CURVE_TYPE MP_CURVE_SINE = 0x10;

// The standard flag is zero, so it can be recognised only by comparison, not with a bitwise AND.
constexpr MP_FLAGS MPF_ENVLP_STANDARD = 0x0000;
constexpr MP_FLAGS MPF_ENVLP_BEGIN_CURRENTVAL = 0x0001;
constexpr MP_FLAGS MPF_ENVLP_BEGIN_NEUTRALVAL = 0x0002;

// Stands in place of a parameter index, so it can't be the index of a single parameter.
constexpr DWORD DWORD_ALLPARAMS = 0xFFFFFFFFu;

struct MP_PARAMINFO {
    MP_TYPE mpType;
    MP_CAPS mopCaps;
    MP_DATA mpdMinValue;
    MP_DATA mpdMaxValue;
    MP_DATA mpdNeutralValue;
    WCHAR szUnitText[32];
    WCHAR szLabel[32];
};
// Five 4-byte fields put szUnitText at 20, its 32 two-byte characters put szLabel at 84, and
// another 64 bytes make 148.
static_assert(sizeof(MP_PARAMINFO) == 148);
static_assert(offsetof(MP_PARAMINFO, szUnitText) == 20);
static_assert(offsetof(MP_PARAMINFO, szLabel) == 84);

struct MP_ENVELOPE_SEGMENT {
    REFERENCE_TIME rtStart;
    REFERENCE_TIME rtEnd;
    MP_DATA valStart;
    MP_DATA valEnd;
    MP_CURVE_TYPE iCurve;
    MP_FLAGS flags;
};
// Two 8-byte times put valStart at 16, and four 4-byte fields bring the size to 32 with no
// padding.
static_assert(sizeof(MP_ENVELOPE_SEGMENT) == 32);
static_assert(offsetof(MP_ENVELOPE_SEGMENT, valStart) == 16);
static_assert(offsetof(MP_ENVELOPE_SEGMENT, iCurve) == 24);
static_assert(offsetof(MP_ENVELOPE_SEGMENT, flags) == 28);

constexpr GUID GUID_TIME_REFERENCE = MakeGuid("{93AD712B-DAA0-4FFE-BC81-B0CE500FCDD9}");
constexpr GUID GUID_TIME_MUSIC = MakeGuid("{0574C49D-5B04-4B15-A542-AE282582DE25}");
constexpr GUID GUID_TIME_SAMPLES = MakeGuid("{A8593D05-0C43-4984-9A63-97AF9E02C4C0}");

// The two interface identifiers differ only in the last digit of the first and last groups, so
// they are easy to swap by mistake.
constexpr IID IID_IMediaParams = MakeGuid("{6D6CBB61-A223-44AA-842F-A2F06750BE6E}");
constexpr IID IID_IMediaParamInfo = MakeGuid("{6D6CBB60-A223-44AA-842F-A2F06750BE6D}");

struct IMediaParams : IUnknown {
    // Calls go through the vtable by position, so methods must not be reordered, inserted or
    // removed.
    STDMETHOD(GetParam)(DWORD dwParamIndex, MP_DATA* pValue) = 0;
    STDMETHOD(SetParam)(DWORD dwParamIndex, MP_DATA value) = 0;
    STDMETHOD(AddEnvelope)(DWORD dwParamIndex, DWORD cSegments, MP_ENVELOPE_SEGMENT* pEnvelopeSegments) = 0;
    STDMETHOD(FlushEnvelope)(DWORD dwParamIndex, REFERENCE_TIME refTimeStart, REFERENCE_TIME refTimeEnd) = 0;
    STDMETHOD(SetTimeFormat)(GUID guidTimeFormat, MP_TIMEDATA mtTimeData) = 0;
};

struct IMediaParamInfo : IUnknown {
    STDMETHOD(GetParamCount)(DWORD* pdwParams) = 0;
    STDMETHOD(GetParamInfo)(DWORD dwParamIndex, MP_PARAMINFO* pInfo) = 0;
    STDMETHOD(GetParamText)(DWORD dwParamIndex, WCHAR** ppwchText) = 0;
    STDMETHOD(GetNumTimeFormats)(DWORD* pdwNumTimeFormats) = 0;
    STDMETHOD(GetSupportedTimeFormat)(DWORD dwFormatIndex, GUID* pguidTimeFormat) = 0;
    STDMETHOD(GetCurrentTimeFormat)(GUID* pguidTimeFormat, MP_TIMEDATA* pTimeData) = 0;
};
