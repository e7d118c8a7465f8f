// Integer arithmetic for values that come from outside (host times, time
// stamps, the sample counts a host converter answers): sums that wrap or
// saturate instead of overflowing into undefined behaviour, products and
// quotients taken exactly beyond 64 bits, and conversions that saturate.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// ---- Wrapping: two's complement, as the host's clocks wrap ----------------

inline int64_t WrapAdd64(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

inline int64_t WrapSub64(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

// A 32-bit host-time difference, wrapped to 32 bits.
inline int32_t WrapSub32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// ---- Saturating: the result stops at the ends of its range ----------------

inline int64_t SaturatingAdd(int64_t a, int64_t b)
{
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

inline int32_t SaturateToInt32(int64_t v)
{
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

// Truncates toward zero; NaN gives 0 and values beyond the range give its
// ends (a plain cast would be undefined for those).
inline int64_t SaturateToInt64(double d) noexcept
{
    constexpr double kTwo63 = 9223372036854775808.0;
    if (std::isnan(d)) return 0;
    if (d >= kTwo63) return std::numeric_limits<int64_t>::max();
    if (d < -kTwo63) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

// ---- a x b / c beyond 64 bits --------------------------------------------

// The exact quotient of a 64-bit product, truncated toward zero: up to 96
// bits of magnitude and a sign. Worked in 32-bit pieces, so that targets
// without a 128-bit integer (32-bit Windows) get the same answer.
struct WideQuotient {
    bool negative = false;
    uint32_t high = 0; // magnitude bits 64..95
    uint64_t low = 0;  // magnitude bits 0..63

    // Saturated at the ends of the 64-bit range.
    int64_t Saturated() const
    {
        constexpr uint64_t kTwo63 = uint64_t{1} << 63;
        if (!negative) return (high != 0 || low >= kTwo63) ? std::numeric_limits<int64_t>::max() : int64_t(low);
        if (high != 0 || low > kTwo63) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(0 - low); // two's complement of the magnitude; 2^63 gives the minimum
    }
    // The low 32 bits of the quotient, wrapped.
    int32_t Low32() const
    {
        const uint32_t bits = static_cast<uint32_t>(low);
        return static_cast<int32_t>(negative ? 0u - bits : bits);
    }
};

// a x b / c, the division truncating toward zero; c must not be 0.
inline WideQuotient MulDiv(int64_t a, uint32_t b, uint32_t c)
{
    WideQuotient q;
    q.negative = a < 0;
    const uint64_t magnitude = a < 0 ? 0 - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
    // The product in three 32-bit limbs p2:p1:p0.
    const uint64_t t0 = (magnitude & 0xFFFFFFFFu) * b;
    const uint64_t t1 = (magnitude >> 32) * b;
    const uint64_t middle = (t0 >> 32) + (t1 & 0xFFFFFFFFu);
    const uint32_t limbs[3] = {static_cast<uint32_t>((t1 >> 32) + (middle >> 32)), static_cast<uint32_t>(middle),
                               static_cast<uint32_t>(t0)};
    // Long division, one limb at a time: the remainder stays below c, so
    // each step's dividend fits in 64 bits.
    uint64_t remainder = 0;
    uint32_t digits[3];
    for (int i = 0; i < 3; ++i) {
        const uint64_t part = (remainder << 32) | limbs[i];
        digits[i] = static_cast<uint32_t>(part / c);
        remainder = part % c;
    }
    q.high = digits[0];
    q.low = (uint64_t{digits[1]} << 32) | digits[2];
    if (q.high == 0 && q.low == 0) q.negative = false;
    return q;
}

// ---- 128-bit integers, where the target has them (the host's tempo maps) --

#if defined(__SIZEOF_INT128__)
__extension__ typedef __int128 Int128;

inline int64_t SaturateToInt64(Int128 v)
{
    if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
    if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

// Division rounding toward minus infinity (C++ truncates toward zero); b is
// not 0.
inline Int128 FloorDiv(Int128 a, Int128 b)
{
    Int128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
#endif
