// The parameter table, mode names, value conversions and the mode rule.
#include "params/ParamTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

std::u16string Text(const WCHAR* s)
{
    return std::u16string(s);
}

TEST(ParamTable, RowsDescribeTheFourParametersInOrder)
{
    struct Row {
        MP_TYPE type;
        float max, neutral;
        const char16_t* unit;
        const char16_t* label;
    };
    const Row rows[] = {
        {MPT_BOOL, 1.0f, 1.0f, u"", u"Enabled"},
        {MPT_FLOAT, 7.0f, 1.0f, u"%", u"Passive"},
        {MPT_FLOAT, 7.0f, 0.0f, u"%", u"Unused"},
        {MPT_FLOAT, 7.0f, 0.0f, u"%", u"Active"},
    };
    for (DWORD i = 0; i < kParamCount; ++i) {
        SCOPED_TRACE(i);
        const ParamDesc& d = kParamTable[i];
        EXPECT_EQ(d.info.mpType, rows[i].type);
        EXPECT_EQ(d.info.mopCaps, 0x0Fu); // no sine capability announced
        EXPECT_EQ(d.info.mpdMinValue, 0.0f);
        EXPECT_EQ(d.info.mpdMaxValue, rows[i].max);
        EXPECT_EQ(d.info.mpdNeutralValue, rows[i].neutral);
        EXPECT_EQ(Text(d.info.szUnitText), rows[i].unit);
        EXPECT_EQ(Text(d.info.szLabel), rows[i].label);
        EXPECT_EQ(d.internalMin, 0.0f);
        EXPECT_EQ(d.internalMax, rows[i].max);
        EXPECT_EQ(d.enumText, nullptr);
    }
    // The fifth row is zero in every byte.
    const ParamDesc zero{};
    EXPECT_EQ(std::memcmp(&kParamTable[4], &zero, sizeof zero), 0);
    EXPECT_EQ(Enabled, 0u);
    EXPECT_EQ(Passive, 1u);
    EXPECT_EQ(Unused, 2u);
    EXPECT_EQ(Active, 3u);
}

TEST(ParamTable, ModeNames)
{
    const char* expected[] = {"Normal",        "Silence",       "Left Only", "Right Only",
                              "Center Cancel", "Swap Channels", "Amp Mod",   "Mono"};
    for (int i = 0; i < kModeCount; ++i) EXPECT_STREQ(kModeNames[i], expected[i]);
    EXPECT_STREQ(ModeName(Mono), "Mono");
    EXPECT_EQ(ModeName(-1), nullptr);
    EXPECT_EQ(ModeName(8), nullptr);
}

TEST(ParamTable, EnabledStoresZeroOrOneAndReadsBackUnchanged)
{
    const ParamDesc& e = kParamTable[Enabled];
    EXPECT_EQ(ToInternal(e, 0.49f), 0.0f);
    EXPECT_EQ(ToInternal(e, 0.5f), 1.0f);
    EXPECT_EQ(ToInternal(e, 7.0f), 1.0f);
    EXPECT_EQ(ToInternal(e, -1.0f), 0.0f);
    EXPECT_EQ(ToInternal(e, std::nanf("")), 0.0f);
    // Reading back does not round: an envelope's fractional value is reported.
    EXPECT_EQ(ToExternal(e, 0.25f), 0.25f);
    EXPECT_FALSE(IsEnabledValue(0.49f));
    EXPECT_TRUE(IsEnabledValue(0.5f));
    EXPECT_FALSE(IsEnabledValue(std::nanf("")));
}

TEST(ParamTable, ModeRowsConvertAsTheIdentityWithoutClamping)
{
    const float values[] = {0.0f, 1.0f, 6.7f, 6.99f, 7.0f, 12.0f, -3.3f, 0.1f, 1e-30f, 3.4e38f, -3.4e38f};
    for (DWORD row = Passive; row <= Active; ++row)
        for (float v : values) {
            EXPECT_EQ(ToInternal(kParamTable[row], v), v) << row << " " << v;
            EXPECT_EQ(ToExternal(kParamTable[row], v), v) << row << " " << v;
        }
    // A sweep of the whole 0..8 range: every float comes back as itself.
    for (float v = 0.0f; v < 8.0f; v = std::nextafter(v, 9.0f) + 0.0001f)
        ASSERT_EQ(ToInternal(kParamTable[Passive], v), v) << v;
}

TEST(ParamTable, EmptyRangeSlotKeepsTheValueSet)
{
    const ParamDesc& fifth = kParamTable[4];
    for (float v : {0.0f, 3.25f, -1.0f, 1e20f}) {
        EXPECT_EQ(ToInternal(fifth, v), v);
        EXPECT_EQ(ToExternal(fifth, v), v);
    }
}

TEST(ParamTable, IntegerTypesRoundHalvesUp)
{
    ParamDesc d{};
    d.info.mpType = MPT_INT;
    d.info.mpdMaxValue = 10.0f;
    d.internalMax = 100.0f;
    EXPECT_EQ(ToInternal(d, 1.25f), 13.0f); // 12.5 rounds up
    EXPECT_EQ(ToInternal(d, 1.2f), 12.0f);
    EXPECT_EQ(ToInternal(d, -1.25f), -12.0f); // -12.5 rounds up too
    EXPECT_EQ(ToExternal(d, 50.0f), 5.0f);
    d.info.mpType = MPT_ENUM;
    EXPECT_EQ(ToInternal(d, 0.349f), 3.0f);
    EXPECT_EQ(ToInternal(d, 0.375f), 4.0f);
    // Beyond the float range the result is an infinity, not a bad cast.
    d.internalMax = 3.0e38f;
    d.info.mpdMaxValue = 1.0f;
    EXPECT_EQ(ToInternal(d, 10.0f), std::numeric_limits<float>::infinity());
}

TEST(ParamTable, ModeFromValue)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float v;
        int32_t mode;
    } cases[] = {
        {0.0f, Normal},
        {0.999f, Normal},
        {1.0f, Silence},
        {6.99f, AmpMod},
        {7.999f, Mono},
        {8.0f, Normal},
        {9.5f, Silence},
        {12.0f, CenterCancel},
        {-0.9f, Normal},
        {-1.0f, -1},
        {-9.5f, -1},
        {-15.0f, -7},
        {8388609.0f, Silence},
        // Truncation keeps the low 32 bits of the 64-bit integer: 2^32 + 2^31
        // leaves INT32_MIN, whose remainder is 0.
        {6442450944.0f, Normal},
        // NaN, infinities and values beyond 64 bits give the integer
        // indefinite pattern 0x8000000000000000, whose low word is 0.
        {std::nanf(""), Normal},
        {inf, Normal},
        {-inf, Normal},
        {1e19f, Normal},
        {-1e19f, Normal},
        {9223372036854775808.0f, Normal},
        {-9223372036854775808.0f, Normal},
    };
    for (const Case& c : cases) EXPECT_EQ(ModeFromValue(c.v), c.mode) << c.v;
}

} // namespace
