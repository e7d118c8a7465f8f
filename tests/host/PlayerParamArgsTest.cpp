// The user's words for parameters and outputs: --set and --automate read
// against a parameter list shaped like the plug-in's, and the names of the
// output files of several pins.
#include "host/player/FileStreams.h"
#include "host/player/ParamArgs.h"
#include "host/player/Text.h"

#include <gtest/gtest.h>

namespace {

// Each index equals its position, so Params()[3] in the tests below is Active. Enabled is a
// boolean from 0 to 1; the other three are floats from 0 to 7.
CParamCatalog GateCatalog()
{
    std::vector<PluginParam> params(4);
    const char* labels[] = {"Enabled", "Passive", "Unused", "Active"};
    for (DWORD i = 0; i < 4; ++i) {
        params[i].index = i;
        params[i].label = labels[i];
        params[i].type = i == 0 ? MPT_BOOL : MPT_FLOAT;
        params[i].minValue = 0;
        params[i].maxValue = i == 0 ? 1.0f : 7.0f;
        // Unused has the same type and range as Passive and Active and differs only here, so a
        // mode name accepted for it would show that this flag is being ignored.
        params[i].takesModeNames = i == 1 || i == 3;
    }
    return CParamCatalog(params);
}

// Labels and mode names match whatever their case, and mode names also without their spaces or
// with underscores for them: "left_only" gives 2 and "swapchannels" 5. Both ends of a range belong
// to it, as Active=0 and Active=7 show.
TEST(PlayerParamArgs, SettingsAreReadByLabelValueOrModeName)
{
    const CParamCatalog catalog = GateCatalog();
    struct Case {
        const char* text;
        DWORD index;
        float value;
    } good[] = {
        {"Active=Swap Channels", 3, 5},
        {"active=swapchannels", 3, 5},
        {" Passive = left_only ", 1, 2},
        {"Passive=MONO", 1, 7},
        {"Active=6.7", 3, 6.7f},
        {"Active=7", 3, 7},
        {"Enabled=off", 0, 0},
        {"Enabled=On", 0, 1},
        {"Unused=3", 2, 3},
        {"Active=0", 3, 0},
    };
    for (const Case& c : good) {
        ParamSetting s;
        std::string error;
        // A failed parse ends the test here, so the comparisons below never read a setting that
        // was not filled in.
        ASSERT_TRUE(catalog.ParseSetting(c.text, &s, &error)) << c.text << ": " << error;
        EXPECT_EQ(s.index, c.index) << c.text;
        // The comparison is exact: "6.7" has to arrive as the same float as the literal 6.7f.
        EXPECT_EQ(s.value, c.value) << c.text;
    }

    // The second field is a fragment the message must contain, not the whole message. NaN compares
    // false with both limits, so a plain range check could miss it; 1e40 is a finite double too
    // large for a float and must be reported as out of range.
    struct Bad {
        const char* text;
        const char* says;
    } bad[] = {
        {"Activ=1", "unknown parameter 'Activ'; the plug-in's parameters are Enabled, Passive, Unused, Active"},
        {"Active", "--set takes NAME=VALUE"},
        {"Active=12", "Active=12 is outside its range 0 to 7"},
        {"Active=-0.5", "outside its range"},
        {"Active=Swap", "'Swap' is not a value for Active; expected a number or a mode (Normal, Silence"},
        {"Unused=Normal", "expected a number"}, // Unused is no mode
        {"Enabled=maybe", "expected on, off or a number"},
        {"Active=nan", "not a value"},
        {"Active=inf", "not a value"},
        {"Active=0x3", "not a value"},
        {"Active=", "not a value"},
        {"Active=1e40", "outside its range"},
    };
    for (const Bad& b : bad) {
        ParamSetting s;
        std::string error;
        EXPECT_FALSE(catalog.ParseSetting(b.text, &s, &error)) << b.text;
        EXPECT_NE(error.find(b.says), std::string::npos) << b.text << " gave: " << error;
    }
}

// Seconds become 100-nanosecond units, so 0.5-1.25 gives 5000000 to 12500000. The times are
// compared exactly, and 0.71 s that came out one unit short of 7100000 would fail.
TEST(PlayerParamArgs, AutomationBecomesOneEnvelopeSegment)
{
    const CParamCatalog catalog = GateCatalog();
    struct Case {
        const char* text;
        DWORD index;
        REFERENCE_TIME start, end;
        float from, to;
        MP_CURVE_TYPE curve;
    } good[] = {
        {"Active:1-2:Normal-Swap Channels:jump", 3, 10000000, 20000000, 0, 5, MP_CURVE_JUMP},
        // A mode parameter steps unless told otherwise; the others move linearly.
        {"passive:0.5-1.25:0-7", 1, 5000000, 12500000, 0, 7, MP_CURVE_JUMP},
        {"Enabled:0-1:0-1", 0, 0, 10000000, 0, 1, MP_CURVE_LINEAR},
        {"Active:1-1:0-1", 3, 10000000, 10000000, 0, 1, MP_CURVE_JUMP},
        {"Active:1e-3-2:1-2:sine", 3, 10000, 20000000, 1, 2, MP_CURVE_SINE}, // a '-' inside a number
        {"Active:0-0.71:0-5:SQUARE", 3, 0, 7100000, 0, 5, MP_CURVE_SQUARE},
        {"Enabled:3-3:on-off:jump", 0, 30000000, 30000000, 1, 0, MP_CURVE_JUMP}, // a jump may be instant
        {"Active:0-1:Mono-Left Only:invsquare", 3, 0, 10000000, 7, 2, MP_CURVE_INVSQUARE},
    };
    for (const Case& c : good) {
        ParamAutomation a;
        std::string error;
        ASSERT_TRUE(catalog.ParseAutomation(c.text, &a, &error)) << c.text << ": " << error;
        EXPECT_EQ(a.index, c.index) << c.text;
        EXPECT_EQ(a.segment.rtStart, c.start) << c.text;
        EXPECT_EQ(a.segment.rtEnd, c.end) << c.text;
        EXPECT_EQ(a.segment.valStart, c.from) << c.text;
        EXPECT_EQ(a.segment.valEnd, c.to) << c.text;
        EXPECT_EQ(a.segment.iCurve, c.curve) << c.text;
        // The standard flag makes the segment start from valStart instead of the parameter's
        // current or neutral value.
        EXPECT_EQ(a.segment.flags, MPF_ENVLP_STANDARD) << c.text;
    }

    // "Active:1-1:0-1" passes above because a mode parameter defaults to a jump; naming linear for
    // the same empty span is refused. Both ends of FROM-TO are checked against the range, so 0-9
    // fails on its 9.
    struct Bad {
        const char* text;
        const char* says;
    } bad[] = {
        {"Active:1-2", "--automate takes NAME:START-END:FROM-TO"},
        {"Active:1-2:0-1:jump:extra", "--automate takes"},
        {"Gain:1-2:0-1", "unknown parameter 'Gain'"},
        {"Active:2-1:0-1", "ends before it starts"},
        {"Active:1-1:0-1:linear", "only a jump may be instant"},
        {"Active:-1-2:0-1", "is not START-END in seconds"},
        {"Active:1-2000000:0-1", "is not START-END in seconds"},
        {"Active:1-2:0-9", "outside its range 0 to 7"},
        {"Active:1-2:Normal-Upside", "'Upside' is not a value for Active"},
        {"Active:1-2:0-1:cubic", "unknown curve 'cubic'"},
        {"Active:1-2:3", "is not FROM-TO"},
    };
    for (const Bad& b : bad) {
        ParamAutomation a;
        std::string error;
        EXPECT_FALSE(catalog.ParseAutomation(b.text, &a, &error)) << b.text;
        EXPECT_NE(error.find(b.says), std::string::npos) << b.text << " gave: " << error;
    }
}

// A name is added only where the value has one: 5 is a mode of Active, 6.7 lies between modes, and
// Unused has no names. The float 6.7f must print as 6.7, without its rounding digits.
TEST(PlayerParamArgs, ValuesAreDescribedInTheUsersWords)
{
    const CParamCatalog catalog = GateCatalog();
    EXPECT_EQ(catalog.Describe(catalog.Params()[3], 5), "5 (Swap Channels)");
    EXPECT_EQ(catalog.Describe(catalog.Params()[3], 6.7f), "6.7");
    EXPECT_EQ(catalog.Describe(catalog.Params()[0], 1), "1 (on)");
    EXPECT_EQ(catalog.Describe(catalog.Params()[2], 4), "4");
}

// The index counts from 0 but the file number from 1, and the first pin keeps the name as given.
// The number goes before the last extension; a dot in a directory name does not count, so
// "my.take/mix" becomes "my.take/mix.2".
TEST(PlayerParamArgs, OutputFilesOfSeveralPins)
{
    struct Case {
        const char* out;
        int index;
        const char* file;
    } cases[] = {
        {"mix.wav", 0, "mix.wav"},   {"mix.wav", 1, "mix.2.wav"},
        {"mix.wav", 2, "mix.3.wav"}, {"takes/mix.wav", 1, "takes/mix.2.wav"},
        {"mix", 1, "mix.2"},         {"my.take/mix", 1, "my.take/mix.2"},
        {"a.b.wav", 1, "a.b.2.wav"},
    };
    for (const Case& c : cases) EXPECT_EQ(OutputPathFor(c.out, c.index), c.file) << c.out << " " << c.index;
}

TEST(PlayerParamArgs, NumbersAreTheWholeTextOrNothing)
{
    double v = 0;
    EXPECT_TRUE(ParseFiniteNumber(" 2.5 ", &v));
    EXPECT_EQ(v, 2.5);
    // "1e999" is well formed but overflows a double, so it is refused along with the written
    // infinities.
    for (const char* bad : {"", "2.5x", "0x10", "inf", "nan", "1e999", "- 1", "1,5"})
        EXPECT_FALSE(ParseFiniteNumber(bad, &v)) << bad;
    long long n = 0;
    EXPECT_TRUE(ParseInteger("1024", 1, 1 << 20, &n));
    EXPECT_EQ(n, 1024);
    // The limits are inclusive: 0 is one below the minimum and 1048577 one above 1 << 20. The long
    // run of digits does not fit 64 bits and must fail, not wrap into the range.
    for (const char* bad : {"0", "1048577", "12a", "", "+", "99999999999999999999999", "1.0"})
        EXPECT_FALSE(ParseInteger(bad, 1, 1 << 20, &n)) << bad;
}

} // namespace
