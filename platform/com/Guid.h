// GUID with compile-time parsing of the registry form "{XXXXXXXX-XXXX-...}".
// Layout {uint32, uint16, uint16, uint8[8]} is binding.
#pragma once

#include "platform/win32/Types.h"

#include <bit>
#include <cstddef>

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const GUID& REFIID;
typedef const GUID& REFCLSID;

// All 16 bytes at once, as two words: every QueryInterface compares several
// identifiers, and the fields one by one cost a dozen branches each time.
constexpr bool operator==(const GUID& a, const GUID& b)
{
    struct Words {
        uint64_t lo;
        uint64_t hi;
    };
    const Words x = std::bit_cast<Words>(a);
    const Words y = std::bit_cast<Words>(b);
    return ((x.lo ^ y.lo) | (x.hi ^ y.hi)) == 0;
}
constexpr bool operator!=(const GUID& a, const GUID& b)
{
    return !(a == b);
}
inline bool IsEqualGUID(REFGUID a, REFGUID b)
{
    return a == b;
}
inline bool IsEqualIID(REFIID a, REFIID b)
{
    return a == b;
}
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b)
{
    return a == b;
}

namespace ndx::detail {
constexpr int HexDigit(char c)
{
    return (c >= '0' && c <= '9')   ? c - '0'
           : (c >= 'a' && c <= 'f') ? c - 'a' + 10
           : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                    : throw "not a hexadecimal digit in GUID text";
}
constexpr uint64_t HexField(const char* s, size_t pos, size_t digits)
{
    uint64_t v = 0;
    for (size_t i = 0; i < digits; ++i) v = v * 16 + static_cast<uint64_t>(HexDigit(s[pos + i]));
    return v;
}
} // namespace ndx::detail

// Parses "{A5012EAD-6C27-460B-96A0-F1D193E812A5}" (braces required). Used in
// constant expressions, so a malformed literal fails the build.
template <size_t N>
consteval GUID MakeGuid(const char (&s)[N])
{
    static_assert(N == 39, "GUID text must be {8-4-4-4-12}");
    if (s[0] != '{' || s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-' || s[37] != '}')
        throw "malformed GUID text";
    using ndx::detail::HexField;
    GUID g{};
    g.Data1 = static_cast<uint32_t>(HexField(s, 1, 8));
    g.Data2 = static_cast<uint16_t>(HexField(s, 10, 4));
    g.Data3 = static_cast<uint16_t>(HexField(s, 15, 4));
    g.Data4[0] = static_cast<uint8_t>(HexField(s, 20, 2));
    g.Data4[1] = static_cast<uint8_t>(HexField(s, 22, 2));
    for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<uint8_t>(HexField(s, 25 + 2 * i, 2));
    return g;
}

constexpr GUID GUID_NULL{};

// Writes the registry form with braces and upper-case digits into buf
// (39 units including the terminator). Returns the number of units written
// including the terminator, or 0 when cbMax is too small.
NDX_EXPORT int NDX_WINAPI StringFromGUID2(REFGUID guid, LPOLESTR buf, int cchMax);
