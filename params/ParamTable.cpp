// The parameter table, the mode names and the value rules.
#include "params/ParamTable.h"

#include <cmath>

namespace {

constexpr MP_CAPS kCurveCaps =
    MP_CAPS_CURVE_JUMP | MP_CAPS_CURVE_LINEAR | MP_CAPS_CURVE_SQUARE | MP_CAPS_CURVE_INVSQUARE;

// Narrows a double to float; values beyond the float range become infinities
// explicitly rather than through an out-of-range conversion.
float NarrowToFloat(double d) noexcept
{
    constexpr double kMax = 3.4028234663852886e38; // FLT_MAX
    if (d > kMax) return INFINITY;
    if (d < -kMax) return -INFINITY;
    return static_cast<float>(d);
}

} // namespace

// The mode parameters are plain floats 0..7 with the unit "%", not
// enumerations: the host sees a continuous range and no value names. The
// sine-curve capability is not announced although sine segments evaluate.
const ParamDesc kParamTable[kParamSlotCount] = {
    {{MPT_BOOL, kCurveCaps, 0.0f, 1.0f, 1.0f, u"", u"Enabled"}, 0.0f, 1.0f, nullptr},
    {{MPT_FLOAT, kCurveCaps, 0.0f, 7.0f, 1.0f, u"%", u"Passive"}, 0.0f, 7.0f, nullptr},
    {{MPT_FLOAT, kCurveCaps, 0.0f, 7.0f, 0.0f, u"%", u"Unused"}, 0.0f, 7.0f, nullptr},
    {{MPT_FLOAT, kCurveCaps, 0.0f, 7.0f, 0.0f, u"%", u"Active"}, 0.0f, 7.0f, nullptr},
    {{0, 0, 0.0f, 0.0f, 0.0f, u"", u""}, 0.0f, 0.0f, nullptr},
};

// The arithmetic runs in double so that a mode value such as 6.7 comes back
// as exactly the float it was.
float ToInternal(const ParamDesc& row, float x) noexcept
{
    if (row.info.mpType == MPT_BOOL) return x >= 0.5f ? 1.0f : 0.0f; // NaN stores 0
    const double range = static_cast<double>(row.info.mpdMaxValue) - row.info.mpdMinValue;
    // An empty range (the fifth slot) would divide zero by zero: keep the value.
    if (range == 0.0) return x;
    const double scaled = row.internalMin + (static_cast<double>(x) - row.info.mpdMinValue) / range *
                                                (static_cast<double>(row.internalMax) - row.internalMin);
    if (row.info.mpType == MPT_FLOAT) return NarrowToFloat(scaled);
    // Integer and enumerated types round to nearest, halves up.
    return NarrowToFloat(std::floor(scaled + 0.5));
}

float ToExternal(const ParamDesc& row, float v) noexcept
{
    if (row.info.mpType == MPT_BOOL) return v;
    const double range = static_cast<double>(row.internalMax) - row.internalMin;
    if (range == 0.0) return v;
    return NarrowToFloat(row.info.mpdMinValue + (static_cast<double>(v) - row.internalMin) / range *
                                                    (static_cast<double>(row.info.mpdMaxValue) - row.info.mpdMinValue));
}

int32_t ModeFromValue(float v) noexcept
{
    // The platform's truncating conversion gives the "integer indefinite"
    // pattern for NaN, infinities and anything outside the 64-bit range;
    // converting such a value with a cast would be undefined.
    constexpr float kTwo63 = 9223372036854775808.0f;
    int64_t wide = INT64_MIN;
    if (v >= -kTwo63 && v < kTwo63) wide = static_cast<int64_t>(v);
    const int32_t m = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(wide)));
    return m % kModeCount; // C++ division truncates, so the sign follows m
}
