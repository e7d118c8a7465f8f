// The registry form of a GUID: braces and upper-case hexadecimal digits.
#include "platform/com/Guid.h"

NDX_EXPORT int StringFromGUID2(REFGUID g, LPOLESTR buf, int cchMax)
{
    constexpr int kLength = 39; // 38 characters and the terminator
    if (buf == nullptr || cchMax < kLength) return 0;
    static const char digits[] = "0123456789ABCDEF";
    int at = 0;
    auto put = [&](char c) { buf[at++] = static_cast<WCHAR>(c); };
    auto hex = [&](uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) put(digits[(v >> (4 * i)) & 0xF]);
    };
    put('{');
    hex(g.Data1, 8);
    put('-');
    hex(g.Data2, 4);
    put('-');
    hex(g.Data3, 4);
    put('-');
    hex(g.Data4[0], 2);
    hex(g.Data4[1], 2);
    put('-');
    for (int i = 2; i < 8; ++i) hex(g.Data4[i], 2);
    put('}');
    buf[at++] = 0;
    return at;
}
