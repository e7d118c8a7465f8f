// Windows-1252 conversions and the Win32 counting rules around them.
#include "platform/win32/CodePage.h"

#include <climits>

namespace {

// 0x80..0x9F, where 1252 departs from Latin-1. The five unassigned bytes
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) keep their C1 value, so no byte is lost.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, //
};

// The byte for a UTF-16 unit, or -1 when 1252 has no such character.
int ByteOf(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == c) return 0x80 + i;
    return -1;
}

bool KnownCodePage(UINT cp)
{
    return cp == CP_ACP || cp == CP_THREAD_ACP || cp == CP_WINDOWS_1252;
}

bool IsHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

// The input length per the counting rules; -1 when the count is invalid.
template <class Char>
long long InputLength(const Char* text, int count)
{
    if (!text || count == 0 || count < -1) return -1;
    if (count > 0) return count;
    long long n = 0;
    while (text[n] != 0) {
        if (n >= INT_MAX - 1) return -1; // its length could not be returned
        ++n;
    }
    return n + 1; // the terminator is part of it
}

} // namespace

char16_t ndx::AnsiByteToWide(unsigned char byte)
{
    return byte >= 0x80 && byte <= 0x9F ? kHigh[byte - 0x80] : static_cast<char16_t>(byte);
}

size_t ndx::WideToAnsiChar(const char16_t* s, size_t available, char replacement, char* out, bool* replaced)
{
    size_t used = 1;
    int b = ByteOf(s[0]);
    if (IsHighSurrogate(s[0]) && available > 1 && IsLowSurrogate(s[1])) used = 2;
    *replaced = b < 0;
    *out = b < 0 ? replacement : static_cast<char>(static_cast<unsigned char>(b));
    return used;
}

NDX_EXPORT UINT GetACP(void)
{
    return CP_WINDOWS_1252;
}

NDX_EXPORT int MultiByteToWideChar(UINT codePage, DWORD, LPCSTR multiByte, int cbMultiByte, LPWSTR wideChar,
                                   int cchWideChar)
{
    if (!KnownCodePage(codePage) || cchWideChar < 0 || (cchWideChar > 0 && !wideChar)) return 0;
    long long n = InputLength(multiByte, cbMultiByte);
    if (n < 0) return 0;
    // One UTF-16 unit per byte.
    if (cchWideChar == 0) return static_cast<int>(n);
    if (n > cchWideChar) return 0;
    for (long long i = 0; i < n; ++i) wideChar[i] = ndx::AnsiByteToWide(static_cast<unsigned char>(multiByte[i]));
    return static_cast<int>(n);
}

NDX_EXPORT int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR wideChar, int cchWideChar, LPSTR multiByte,
                                   int cbMultiByte, LPCSTR defaultChar, BOOL* usedDefaultChar)
{
    if (usedDefaultChar) *usedDefaultChar = FALSE;
    if (!KnownCodePage(codePage) || cbMultiByte < 0 || (cbMultiByte > 0 && !multiByte)) return 0;
    long long n = InputLength(wideChar, cchWideChar);
    if (n < 0) return 0;
    const char replacement = defaultChar ? defaultChar[0] : '?';

    int written = 0;
    bool anyReplaced = false;
    for (long long i = 0; i < n;) {
        char b;
        bool replaced;
        i += static_cast<long long>(
            ndx::WideToAnsiChar(wideChar + i, static_cast<size_t>(n - i), replacement, &b, &replaced));
        anyReplaced = anyReplaced || replaced;
        if (cbMultiByte > 0) {
            if (written == cbMultiByte) return 0; // the output is too small
            multiByte[written] = b;
        }
        ++written;
    }
    if (usedDefaultChar) *usedDefaultChar = anyReplaced ? TRUE : FALSE;
    return written;
}

std::u16string AnsiToWide(const char* text)
{
    std::u16string out;
    if (!text) return out;
    for (; *text; ++text) out.push_back(ndx::AnsiByteToWide(static_cast<unsigned char>(*text)));
    return out;
}

std::string WideToAnsi(const char16_t* text)
{
    std::string out;
    if (!text) return out;
    size_t n = 0;
    while (text[n]) ++n;
    for (size_t i = 0; i < n;) {
        char b;
        bool replaced;
        i += ndx::WideToAnsiChar(text + i, n - i, '?', &b, &replaced);
        out.push_back(b);
    }
    return out;
}
