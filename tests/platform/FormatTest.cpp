// wsprintfA: the conversions the system uses and the 1024-byte limit.
#include "platform/win32/Format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Spare bytes behind the platform limit, so an overrun of up to 64 bytes lands in memory the
// helper owns and fails a check instead of damaging the stack.
constexpr size_t kGuard = 64;

// Formats into a buffer with a guard zone past the platform limit, checks
// the zone is untouched and the count matches the text, and returns the text.
template <class... A>
std::string Fmt(const char* format, A... args)
{
    char buf[WSPRINTF_LIMIT + kGuard];
    // The fill is nonzero, so a missing terminator is not masked by a stray zero: strnlen then
    // runs to WSPRINTF_LIMIT and the length check fails.
    std::memset(buf, '#', sizeof buf);
    int n = wsprintfA(buf, format, args...);
    for (size_t i = WSPRINTF_LIMIT; i < sizeof buf; ++i) {
        EXPECT_EQ(buf[i], '#') << "written past the limit at " << i;
        if (buf[i] != '#') break;
    }
    size_t len = strnlen(buf, WSPRINTF_LIMIT);
    EXPECT_LT(len, static_cast<size_t>(WSPRINTF_LIMIT)) << "not terminated within the limit";
    EXPECT_EQ(n, static_cast<int>(len));
    return std::string(buf, len);
}

TEST(Format, Conversions)
{
    int minInt = INT32_MIN;
    // Less obvious rows: %hd keeps the low 16 bits, so 70000 - 65536 gives 4464. The sign counts
    // toward a zero-padded width (-0042), and '-' overrides '0'. Wide text comes out as
    // Windows-1252, with '?' for what it lacks. A surrogate pair yields a single '?', and width
    // and precision count output characters, so %.2ls of the pair plus "yz" gives "?y". An unknown
    // conversion loses just its percent sign.
    struct {
        std::string got, want;
    } table[] = {
        {Fmt("Output %d", 1), "Output 1"},
        {Fmt("%d|%i|%d", -42, 7, minInt), "-42|7|-2147483648"},
        {Fmt("%u %lu", 4294967295u, 3000000000u), "4294967295 3000000000"},
        {Fmt("%ld", -5), "-5"},
        {Fmt("%x %X %#x %#X %#x", 0xbeefu, 0xbeefu, 255u, 255u, 0u), "beef BEEF 0xff 0XFF 0"},
        {Fmt("%08X", 0x1A2Bu), "00001A2B"},
        {Fmt("[%5d][%-5d][%05d][%.3d][%-05d]", 42, 42, -42, 7, 3), "[   42][42   ][-0042][007][3    ]"},
        {Fmt("[%.0d]", 0), "[]"},
        {Fmt("%hd %hu", 70000, 70000u), "4464 4464"},
        {Fmt("%I64d %I64u %I64x", -9000000000LL, 18446744073709551615ULL, 0x123456789ULL),
         "-9000000000 18446744073709551615 123456789"},
        {Fmt("%c%c%c", 'a', 'b', 'c'), "abc"},
        {Fmt("%s and %s", "Left Only", "Right Only"), "Left Only and Right Only"},
        {Fmt("[%8s][%-8s][%.3s]", "Mono", "Mono", "Silence"), "[    Mono][Mono    ][Sil]"},
        {Fmt("%s", static_cast<const char*>(nullptr)), "(null)"},
        {Fmt("%ls|%S", u"Caf\u00E9 \u20AC", u"wide"), "Caf\xE9 \x80|wide"},
        {Fmt("%ls", u"a\U0001F600b\u4E2D"), "a?b?"},
        {Fmt("[%4ls][%.2ls]", u"\U0001F600x", u"\U0001F600yz"), "[  ?x][?y]"},
        {Fmt("%ls", static_cast<const char16_t*>(nullptr)), "(null)"},
        {Fmt("%hs", "narrow"), "narrow"},
        {Fmt("%lc%C%lc", u'\u00E9', u'\u20AC', u'\u4E2D'), "\xE9\x80?"},
        {Fmt("100%% %q %"), "100% q "},
        {Fmt("%011d ", -3), "-0000000003 "},
        {Fmt("%011d ", 12345), "00000012345 "},
        {Fmt("%p", reinterpret_cast<void*>(0xAB)), sizeof(void*) == 8 ? "00000000000000AB" : "000000AB"},
    };
    for (auto& row : table) EXPECT_EQ(row.got, row.want);
}

TEST(Format, OutputStopsAtTheLimit)
{
    std::string long2000(2000, 'x');
    std::string got = Fmt("%s", long2000.c_str());
    EXPECT_EQ(got, std::string(1023, 'x'));

    // A limit reached in the middle of a conversion, by padding, and by plain text.
    std::string text(1020, 'a');
    // 1020 letters leave room for three digits before the terminator, so 123456 is cut to 123.
    EXPECT_EQ(Fmt((text + "%d").c_str(), 123456), text + "123");
    // This width does not fit in a 32-bit int, yet it must still fill the output to the limit.
    EXPECT_EQ(Fmt("%99999999999d", 1).size(), 1023u);
    EXPECT_EQ(Fmt("%.5000d", 1).size(), 1023u);
    EXPECT_EQ(Fmt((std::string(1500, 'y') + "%s").c_str(), "tail"), std::string(1023, 'y'));
}

TEST(Format, NullArguments)
{
    char buf[4] = {'#', '#', '#', '#'};
    // Called directly because Fmt expects the count to equal the text length, while here -1 goes
    // with an empty string.
    EXPECT_EQ(wsprintfA(buf, nullptr), -1);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(wsprintfA(nullptr, "x"), -1);
}

} // namespace
