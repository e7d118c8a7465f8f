// Checked arithmetic: the 32-bit-piece a x b / c against 128-bit integers
// (the answer 32-bit targets rely on), and the saturating and wrapping edges.
#include "platform/win32/CheckedMath.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace {

// Runs MulDiv against the compiler's own 128-bit arithmetic, first on a table of extreme values
// and then on random ones, and pins a few results as plain numbers. Both kinds of input go through
// one helper that checks the clamped and the wrapped reading of the same quotient. The second test
// covers the small saturating, flooring and wrapping functions at the points where ordinary signed
// arithmetic would overflow or round differently.
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

// The product stays below 2^95 in magnitude, so the 128-bit reference cannot overflow; c must not
// be 0. The two readings part ways for large quotients: 2^40 x 1 / 1 saturates to 2^40 itself,
// while its low 32 bits are 0.
void ExpectMatchesInt128(int64_t a, uint32_t b, uint32_t c)
{
    const Int128 exact = Int128(a) * b / c; // truncates toward zero, as MulDiv does
    const WideQuotient q = MulDiv(a, b, c);
    EXPECT_EQ(q.Saturated(), SaturateToInt64(exact)) << a << " x " << b << " / " << c;
    // Going through the unsigned type keeps the low 32 bits of the two's complement form, so -2
    // becomes 0xFFFFFFFE and reads as -2 again.
    EXPECT_EQ(q.Low32(), int32_t(uint32_t(static_cast<unsigned __int128>(exact)))) << a << " x " << b << " / " << c;
}

} // namespace

TEST(CheckedMath, MulDivIsExactBeyondSixtyFourBits)
{
    const int64_t as[] = {0,
                          1,
                          -1,
                          7,
                          -7,
                          44100,
                          -44100,
                          9999999,
                          -10000000,
                          int64_t{1} << 40,
                          -(int64_t{1} << 40),
                          kMax64,
                          kMax64 - 1,
                          kMin64,
                          kMin64 + 1};
    const uint32_t bs[] = {0, 1, 1000, 44100, 10000000, 0x7FFFFFFFu, 0xFFFFFFFFu};
    // Zero is left out because the reference division would be undefined. The three tables give 15
    // x 7 x 6 = 630 combinations.
    const uint32_t cs[] = {1, 3, 1000, 44100, 10000000, 0xFFFFFFFFu};
    for (int64_t a : as)
        for (uint32_t b : bs)
            for (uint32_t c : cs) ExpectMatchesInt128(a, b, c);

    // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
    std::mt19937_64 random(12);
    for (int i = 0; i < 20000; ++i) {
        // Divisors of every size, never 0.
        const uint32_t c = (uint32_t(random()) >> (random() % 32)) | 1;
        ExpectMatchesInt128(int64_t(random()), uint32_t(random()), c);
    }

    // The edges by name: one second of a stamp at 44100 Hz, the largest
    // stamp, and a quotient just past 2^63 on either side.
    EXPECT_EQ(MulDiv(10000000, 44100, 10000000).Saturated(), 44100);
    // The expected value is worked out in 64 bits by splitting the stamp into whole seconds and a
    // rest: 922337203685 and 4775807. Multiplying kMax64 by 44100 directly would overflow.
    EXPECT_EQ(MulDiv(kMax64, 44100, 10000000).Saturated(),
              kMax64 / 10000000 * 44100 + kMax64 % 10000000 * 44100 / 10000000);
    EXPECT_EQ(MulDiv(kMax64, 2, 1).Saturated(), kMax64);
    EXPECT_EQ(MulDiv(kMin64, 1, 1).Saturated(), kMin64);
    EXPECT_EQ(MulDiv(kMin64, 2, 1).Saturated(), kMin64);
    EXPECT_EQ(MulDiv(-1, 1, 2).Saturated(), 0); // truncated toward zero, not down
}

TEST(CheckedMath, SaturatingAndWrappingEdges)
{
    EXPECT_EQ(SaturatingAdd(kMax64, 1), kMax64);
    EXPECT_EQ(SaturatingAdd(kMin64, -1), kMin64);
    // Opposite extremes cannot overflow, so nothing is clamped here.
    EXPECT_EQ(SaturatingAdd(kMax64, kMin64), -1);
    EXPECT_EQ(SaturatingAdd(-5, 3), -2);

    EXPECT_EQ(SaturateToInt32(int64_t{1} << 40), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(SaturateToInt32(-(int64_t{1} << 40)), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(SaturateToInt32(-123), -123);

    EXPECT_EQ(SaturateToInt64(std::numeric_limits<double>::quiet_NaN()), 0);
    // This is 2^63, one more than kMax64, which a double cannot hold exactly. The negative
    // counterpart below is exactly kMin64.
    EXPECT_EQ(SaturateToInt64(9223372036854775808.0), kMax64);
    EXPECT_EQ(SaturateToInt64(-9223372036854775808.0), kMin64);
    EXPECT_EQ(SaturateToInt64(-std::numeric_limits<double>::infinity()), kMin64);
    EXPECT_EQ(SaturateToInt64(-2.9), -2);
    EXPECT_EQ(SaturateToInt64(Int128(kMax64) + 1), kMax64);
    EXPECT_EQ(SaturateToInt64(Int128(kMin64) - 1), kMin64);

    // Plain C++ division would give -3 here. Only an inexact quotient with a negative result is
    // lowered, so -8 / 2 stays -4.
    EXPECT_EQ(FloorDiv(-7, 2), -4);
    EXPECT_EQ(FloorDiv(7, -2), -4);
    EXPECT_EQ(FloorDiv(-8, 2), -4);
    EXPECT_EQ(FloorDiv(7, 2), 3);

    // Wraps modulo 2^64 where plain signed addition would be undefined.
    EXPECT_EQ(WrapAdd64(kMax64, 1), kMin64);
    EXPECT_EQ(WrapSub64(kMin64, 1), kMax64);
    EXPECT_EQ(WrapSub32(std::numeric_limits<int32_t>::min(), 1), std::numeric_limits<int32_t>::max());
}
