// The ANSI code page: exact for every Windows-1252 byte, '?' for the rest,
// and the Win32 counting rules of both conversions.
#include "platform/win32/CodePage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Converts between bytes and UTF-16 in both directions and compares counts, contents and the
// report of replaced characters. The first two tests cover what the code page can hold, the third
// what it cannot, and the fourth the meaning of lengths and the failures. The last one checks the
// string helpers for the same mappings. Outputs and flags are mostly preset to values the calls
// should not produce, so that a write that is missing or goes too far shows up.
TEST(CodePage, EveryByteSurvivesARoundTrip)
{
    char bytes[256];
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<char>(i);
    char16_t wide[256];
    // The explicit count matters: the first byte is 0 and would end a zero-terminated input at
    // once.
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, bytes, 256, wide, 256), 256);
    char back[256];
    // Starts as TRUE so that the FALSE checked below must have been written by the call.
    BOOL used = TRUE;
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, 256, back, 256, nullptr, &used), 256);
    EXPECT_FALSE(used);
    EXPECT_EQ(std::memcmp(bytes, back, 256), 0);
    EXPECT_EQ(GetACP(), 1252u);
}

TEST(CodePage, CharactersOfTheCodePage)
{
    // From 0x80 to 0x9F most bytes map to characters elsewhere in Unicode, as 0x80 does to U+20AC,
    // but 0x81 and 0x8D have no character of their own and keep their number. From 0xA0 up byte
    // and code point are equal.
    struct {
        unsigned char byte;
        char16_t wide;
    } table[] = {
        {0x41, u'A'},   {0x00, 0},      {0x7F, 0x7F},   {0x80, 0x20AC}, {0x81, 0x0081}, {0x8A, 0x0160}, {0x8D, 0x008D},
        {0x93, 0x201C}, {0x99, 0x2122}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
    };
    for (auto& row : table) {
        char b = static_cast<char>(row.byte);
        char16_t w = 0;
        EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, &b, 1, &w, 1), 1);
        EXPECT_EQ(w, row.wide) << int(row.byte);
        char back = 0;
        // Names the page as 1252 while the call above uses CP_ACP; both must choose the same
        // table.
        EXPECT_EQ(WideCharToMultiByte(1252, 0, &row.wide, 1, &back, 1, nullptr, nullptr), 1);
        EXPECT_EQ(static_cast<unsigned char>(back), row.byte);
    }
}

TEST(CodePage, WhatCannotBeHeldBecomesTheDefaultCharacter)
{
    // In the last row "\x80" and "5" are separate literals because a hex escape takes in every hex
    // digit after it and would swallow the 5.
    struct {
        std::u16string in;
        const char* defaultChar;
        std::string out;
        BOOL used;
    } table[] = {
        {u"plain", nullptr, "plain", FALSE},
        {u"\u0100x", nullptr, "?x", TRUE},       // Latin Extended, no best fit to 'A'
        {u"a\U0001F600b", nullptr, "a?b", TRUE}, // a surrogate pair is one character
        {u"\U0001F600\U0001F600", nullptr, "??", TRUE},
        {u"\xD83Dz", nullptr, "?z", TRUE}, // lone high surrogate
        {u"z\xDE00", nullptr, "z?", TRUE}, // lone low surrogate
        {u"\xD83D", nullptr, "?", TRUE},   // high surrogate cut off by the count
        {u"\u4E2D", "*", "*", TRUE},
        {u"\u20AC5", "*",
         "\x80"
         "5",
         FALSE},
    };
    for (auto& row : table) {
        char out[16];
        // Neither TRUE nor FALSE, so a flag the call left alone fails the comparison.
        BOOL used = 7;
        int n = WideCharToMultiByte(CP_ACP, 0, row.in.data(), static_cast<int>(row.in.size()), out, sizeof out,
                                    row.defaultChar, &used);
        EXPECT_EQ(std::string(out, n > 0 ? n : 0), row.out);
        EXPECT_EQ(used, row.used) << row.out;
        // The size query must agree with the real conversion. It can leave out the row's default
        // character because '?' and '*' take one byte each: a, a surrogate pair and b are four
        // units in and three bytes out.
        EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, row.in.data(), static_cast<int>(row.in.size()), nullptr, 0, nullptr,
                                      nullptr),
                  static_cast<int>(row.out.size()));
    }
}

TEST(CodePage, CountingRules)
{
    const char16_t* wide = u"ab\xE9";
    const char* ansi = "ab\xE9";
    char16_t w[8];
    char a[8];

    // -1: zero-terminated, terminator converted and counted. 0 output: the size.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, ansi, -1, nullptr, 0), 4);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr), 4);
    // The fill contains no zero, so the string comparison below depends on the terminator the call
    // writes.
    std::memset(w, 0x55, sizeof w);
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, ansi, -1, w, 8), 4);
    EXPECT_EQ(std::u16string(w), u"ab\xE9");
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, a, 8, nullptr, nullptr), 4);
    EXPECT_STREQ(a, "ab\xE9");

    // An explicit count converts exactly that much, zeros included, no terminator added.
    std::memset(a, 'Z', sizeof a);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"x\0y", 3, a, 8, nullptr, nullptr), 3);
    // The fourth byte is still the Z of the fill, which shows that no terminator followed the
    // three converted bytes.
    EXPECT_EQ(std::string(a, 4), std::string("x\0yZ", 4));
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "x\0y", 3, w, 8), 3);

    // Errors give 0, and a short output is never written past its size.
    std::memset(a, 'Z', sizeof a);
    std::memset(w, 0x55, sizeof w);
    // The calls run while this table is being built, in the order written. The first row offers 3
    // places where 4 are needed, and -2 shows that only -1 stands for a zero-terminated input.
    struct {
        const char* what;
        int mb, wc;
    } failures[] = {
        {"too small w", MultiByteToWideChar(CP_ACP, 0, ansi, -1, w, 3),
         WideCharToMultiByte(CP_ACP, 0, wide, -1, a, 3, nullptr, nullptr)},
        {"zero input", MultiByteToWideChar(CP_ACP, 0, ansi, 0, w, 8),
         WideCharToMultiByte(CP_ACP, 0, wide, 0, a, 8, nullptr, nullptr)},
        {"count -2", MultiByteToWideChar(CP_ACP, 0, ansi, -2, w, 8),
         WideCharToMultiByte(CP_ACP, 0, wide, -2, a, 8, nullptr, nullptr)},
        {"null input", MultiByteToWideChar(CP_ACP, 0, nullptr, -1, w, 8),
         WideCharToMultiByte(CP_ACP, 0, nullptr, -1, a, 8, nullptr, nullptr)},
        {"null output", MultiByteToWideChar(CP_ACP, 0, ansi, -1, nullptr, 8),
         WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 8, nullptr, nullptr)},
        {"negative size", MultiByteToWideChar(CP_ACP, 0, ansi, -1, w, -1),
         WideCharToMultiByte(CP_ACP, 0, wide, -1, a, -1, nullptr, nullptr)},
        {"other code page", MultiByteToWideChar(65001, 0, ansi, -1, w, 8),
         WideCharToMultiByte(437, 0, wide, -1, a, 8, nullptr, nullptr)},
    };
    for (auto& f : failures) {
        EXPECT_EQ(f.mb, 0) << f.what;
        EXPECT_EQ(f.wc, 0) << f.what;
    }
    // Index 3 is the first element past the short outputs above. 0x5555 is the fill byte seen as
    // one 16-bit unit.
    EXPECT_EQ(a[3], 'Z');
    EXPECT_EQ(w[3], 0x5555);
}

TEST(CodePage, StringHelpers)
{
    EXPECT_EQ(AnsiToWide("caf\xE9 \x80"), u"caf\u00E9 \u20AC");
    EXPECT_EQ(AnsiToWide(nullptr), u"");
    // The en dash has a byte of its own, 0x96; the character beyond 16 bits is a surrogate pair
    // and turns into a single '?'.
    EXPECT_EQ(WideToAnsi(u"Center \u2013 Cancel \U0001D11E!"), "Center \x96 Cancel ?!");
    EXPECT_EQ(WideToAnsi(nullptr), "");
    EXPECT_EQ(WideToAnsi(AnsiToWide("Left Only").c_str()), "Left Only");
}

} // namespace
