// Text helpers of the host.
#include "host/player/Text.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// Converts between UTF-16 and UTF-8, writes identifiers, result codes and numbers as text, and
// parses decimal numbers strictly. No state is shared between calls. The converters report no
// errors: a lone surrogate or a broken byte sequence becomes U+FFFD and the conversion goes on.
// The parsers trim blanks first and leave *out untouched when they return false. Utf8FromUtf16
// stops at a zero unit or after maxUnits, whichever comes first, and gives an empty string for a
// null pointer.
std::string Utf8FromUtf16(const WCHAR* text, size_t maxUnits)
{
    std::string out;
    if (text == nullptr) return out;
    for (size_t i = 0; i < maxUnits && text[i] != 0; ++i) {
        uint32_t c = text[i];
        // The test of i + 1 keeps the read inside maxUnits, so a pair cut in two by the limit
        // counts as a lone surrogate.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < maxUnits && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD; // a lone surrogate
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Four bits go into the lead byte and six into each of the next two: U+20AC becomes E2
            // 82 AC.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string Utf16FromUtf8(std::string_view text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        uint32_t c = 0xFFFD;
        size_t len = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
        }
        if (len > 1) {
            if (i + len > text.size()) {
                // The text ends inside the sequence. This byte gives U+FFFD, and the bytes after
                // it are looked at one by one.
                len = 1;
            } else {
                // The mask keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three, 0x07
                // for four.
                c = b & (0x7F >> len);
                for (size_t k = 1; k < len; ++k) {
                    const auto cont = static_cast<unsigned char>(text[i + k]);
                    if ((cont & 0xC0) != 0x80) {
                        c = 0xFFFD;
                        // Go on at the byte that broke the sequence, as it may begin a character
                        // of its own: E2 41 42 gives U+FFFD, \"A\", \"B\".
                        len = k;
                        break;
                    }
                    c = (c << 6) | (cont & 0x3F);
                }
            }
        }
        if (c >= 0x10000 && c < 0x110000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c < 0x110000 ? c : 0xFFFD);
        }
        i += len;
    }
    return out;
}

std::string GuidText(REFGUID guid)
{
    WCHAR buffer[40] = {};
    // The registry form takes 38 characters and a terminator, so 40 units are enough.
    if (StringFromGUID2(guid, buffer, 40) == 0) return "{?}";
    return Utf8FromUtf16(buffer);
}

std::string HresultText(HRESULT hr)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(hr));
    return buffer;
}

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::string LowerAscii(std::string_view text)
{
    // Only A to Z change, whatever the locale, so the bytes of UTF-8 characters beyond ASCII pass
    // through as they are.
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool ParseFiniteNumber(std::string_view text, double* out)
{
    text = TrimBlanks(text);
    if (text.empty() || text.size() > 64) return false;
    // Only the characters of a plain decimal: strtod would also take hex
    // floats, "inf" and "nan".
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
    // strtod needs a terminating zero, which a string_view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(copy.c_str(), &end);
    // The end test refuses text that strtod read only in part, such as \"1.5.2\" or \"1e\", and
    // text without a number, such as \"+\".
    if (end != copy.c_str() + copy.size() || errno == ERANGE || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

bool ParseInteger(std::string_view text, long long minValue, long long maxValue, long long* out)
{
    text = TrimBlanks(text);
    if (text.empty() || text.size() > 20) return false;
    size_t i = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return false;
    unsigned long long magnitude = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        // With magnitude at most 10^17 here, the next step gives at most 10^18 + 9. That fits a
        // long long, so neither the cast nor the negation below can overflow.
        if (magnitude > 100000000000000000ull) return false; // 18 digits are plenty
        magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
    }
    const long long v = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    if (v < minValue || v > maxValue) return false;
    *out = v;
    return true;
}

std::string ShortNumber(double value)
{
    char buffer[32];
    // Nine significant digits tell any two floats apart, so a finite float value is matched by the
    // last round at the latest. For 6.7f one digit gives \"7\", which differs, and two give
    // \"6.7\", which matches. NaN equals nothing and falls through to the line after the loop.
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
        if (static_cast<float>(std::strtod(buffer, nullptr)) == static_cast<float>(value)) return buffer;
    }
    std::snprintf(buffer, sizeof buffer, "%.9g", value);
    return buffer;
}
