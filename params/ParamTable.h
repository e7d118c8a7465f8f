// The filter's parameters: their indices, the constant table that describes
// them to the host, and the rules that convert between host values, stored
// values and mode numbers. The channel modes and their names are part of the
// host contract (ModeNames.h).
#pragma once

#include "platform/mediaparams/MediaParams.h"
#include "platform/softsynth/ModeNames.h"

#include <cstdint>

// Parameter index, a 32-bit unsigned number on every interface.
enum ParamIndex : DWORD {
    Enabled = 0,
    Passive = 1,
    Unused = 2,
    Active = 3,
};

// Parameters the host sees (GetParamCount).
constexpr DWORD kParamCount = 4;
// Rows of the table and tracks of the store: the four parameters and the
// all-zero fifth slot that only GetParam, SetParam and the saved state reach.
constexpr DWORD kParamSlotCount = 5;
// The index that means "every parameter" to AddEnvelope and FlushEnvelope.
constexpr DWORD kAllParams = DWORD_ALLPARAMS;

// One row of the parameter table.
struct ParamDesc {
    MP_PARAMINFO info;     // handed to the host unchanged
    float internalMin;     // low end of the stored range
    float internalMax;     // high end of the stored range
    const WCHAR* enumText; // enumeration names; null for every row here
};

// Indexed by ParamIndex; row 4 is all zero.
extern const ParamDesc kParamTable[kParamSlotCount];

// Host value -> stored value. Never clamps. A row with an empty range
// (the fifth slot) stores the value unchanged.
float ToInternal(const ParamDesc& row, float x) noexcept;
// Stored value -> host value. Never clamps. Identity for an empty range.
float ToExternal(const ParamDesc& row, float v) noexcept;

// Truncates v toward zero to 64 bits, keeps the low 32 bits as a signed m and
// answers the remainder of m / 8 with the sign of m. NaN, infinities and
// values beyond the 64-bit range give the integer-indefinite pattern, whose
// low word is 0, so Normal.
int32_t ModeFromValue(float v) noexcept;

// Enabled counts as on when its value is at least 0.5 (NaN is off).
inline bool IsEnabledValue(float v) noexcept
{
    return v >= 0.5f;
}
