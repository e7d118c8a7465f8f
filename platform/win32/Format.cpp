// wsprintfA and wvsprintfA: a bounded formatter (conversions in the header).
#include "platform/win32/Format.h"

#include "platform/win32/CodePage.h"

#include <cstddef>
#include <cstdint>

namespace {

// Widths and precisions beyond the output limit change nothing but the
// time spent padding, so they are capped while being read.
constexpr int kMaxField = WSPRINTF_LIMIT;

// One parsed conversion, filled by ReadSpec and read by Convert and the output helpers. Precision
// needs -1 for "none" because 0 has a meaning of its own: it empties the number 0 and any string.
struct Spec {
    bool left = false;
    bool alternate = false;
    bool zero = false;
    int width = 0;
    int precision = -1; // none given
    char size = 0;      // 'h', 'l', '6' (I64) or 0
};

class Formatter {
public:
    // Arguments are read from a private copy of the list, which the destructor must end. Copying a
    // Formatter is disabled because va_list cannot portably be copied by plain member copy.
    Formatter(char* out, va_list source) : out(out) { va_copy(args, source); }
    ~Formatter() { va_end(args); }
    Formatter(const Formatter&) = delete;
    Formatter& operator=(const Formatter&) = delete;

    // Copies plain characters and hands each % conversion to ReadSpec, then Convert. The result is
    // the stored length without the terminator.
    int Run(const char* f)
    {
        while (*f) {
            if (*f != '%') {
                Put(*f++);
                continue;
            }
            ++f;
            Spec spec;
            f = ReadSpec(f, spec);
            // ReadSpec may stop on the terminator, as with "%-5"; going on to Convert would step f
            // past the end of the format.
            if (!*f) break; // a lone '%' at the end prints nothing
            Convert(*f++, spec);
        }
        // Put leaves count at WSPRINTF_LIMIT - 1 at most, so the terminator fits in a buffer of
        // WSPRINTF_LIMIT bytes. The buffer's real size is not known here.
        out[count] = '\0';
        return count;
    }

private:
    void Put(char c)
    {
        // Characters past the limit are dropped without an error, while the rest of the format is
        // still parsed.
        if (count < WSPRINTF_LIMIT - 1) out[count++] = c;
    }
    void Pad(int n, char c)
    {
        for (; n > 0; --n) Put(c);
    }

    // Moves the caller's f past the digits. No digits give 0, so "%.d" means precision 0, not
    // "none".
    static int ReadNumber(const char*& f)
    {
        int v = 0;
        for (; *f >= '0' && *f <= '9'; ++f) {
            v = v * 10 + (*f - '0');
            // Capping after each digit also keeps v * 10 from overflowing on a long run of digits.
            if (v > kMaxField) v = kMaxField;
        }
        return v;
    }

    // The order is fixed: flags, width, precision, size. Zeros before the width count as flags, so
    // "%08X" sets zero and width 8, while in "%10d" the 0 belongs to the width.
    static const char* ReadSpec(const char* f, Spec& spec)
    {
        for (;; ++f) {
            if (*f == '-') spec.left = true;
            else if (*f == '#') spec.alternate = true;
            else if (*f == '0') spec.zero = true;
            else break;
        }
        spec.width = ReadNumber(f);
        if (*f == '.') {
            ++f;
            spec.precision = ReadNumber(f);
        }
        if (*f == 'h' || *f == 'l') {
            spec.size = *f++;
        } else if (f[0] == 'I' && f[1] == '6' && f[2] == '4') {
            spec.size = '6';
            f += 3;
        }
        return f;
    }

    void Convert(char type, const Spec& spec)
    {
        switch (type) {
        case 'd':
        case 'i': {
            // Variadic calls promote a short to int, so 'h' reads an int and then narrows it:
            // 65535 under "%hd" prints -1. 'l' also reads 32 bits, the size of a Win32 LONG.
            int64_t v = spec.size == '6'   ? va_arg(args, long long)
                        : spec.size == 'h' ? static_cast<int16_t>(va_arg(args, int))
                                           : static_cast<int32_t>(va_arg(args, int));
            // Negating as unsigned keeps the most negative 64-bit value defined; its magnitude
            // does not fit in int64_t.
            uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            Integer(magnitude, v < 0 ? "-" : "", 10, false, spec);
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            uint64_t v = spec.size == '6'   ? va_arg(args, unsigned long long)
                         : spec.size == 'h' ? static_cast<uint16_t>(va_arg(args, unsigned))
                                            : static_cast<uint32_t>(va_arg(args, unsigned));
            const char* prefix = "";
            if (type != 'u' && spec.alternate && v != 0) prefix = type == 'x' ? "0x" : "0X";
            Integer(v, prefix, type == 'u' ? 10 : 16, type == 'X', spec);
            break;
        }
        case 'p': {
            Spec full = spec;
            // Two hex digits per byte, 16 for a 64-bit pointer. Setting a precision also turns off
            // the '0' flag in Integer.
            full.precision = static_cast<int>(sizeof(void*) * 2);
            Integer(reinterpret_cast<uintptr_t>(va_arg(args, void*)), "", 16, true, full);
            break;
        }
        case 'c':
        case 'C': {
            // 'c' is 8-bit and 'C' UTF-16 unless the size says otherwise.
            bool wide = spec.size == 'l' || (type == 'C' && spec.size != 'h');
            int v = va_arg(args, int);
            char c;
            if (wide) {
                char16_t w = static_cast<char16_t>(v);
                bool replaced;
                // Only one unit is on offer, so a surrogate can never pair up here and becomes
                // '?'.
                ndx::WideToAnsiChar(&w, 1, '?', &c, &replaced);
            } else {
                c = static_cast<char>(v);
            }
            // The explicit length lets a zero character through: it is stored and counted like any
            // other.
            Text(&c, 1, spec);
            break;
        }
        case 's':
        case 'S': {
            bool wide = spec.size == 'l' || (type == 'S' && spec.size != 'h');
            if (wide) {
                const char16_t* s = va_arg(args, const char16_t*);
                if (s) WideText(s, spec);
                else Text("(null)", 6, spec);
            } else {
                const char* s = va_arg(args, const char*);
                // The substitute then obeys the precision like ordinary text: "%.3s" with null
                // prints "(nu".
                if (!s) s = "(null)";
                size_t n = 0;
                while (s[n] && (spec.precision < 0 || n < static_cast<size_t>(spec.precision))) ++n;
                Text(s, n, spec);
            }
            break;
        }
        default: // '%' and anything unknown print as they stand
            // No argument is consumed, and width and flags are ignored, so "%5%" prints a single
            // '%'.
            Put(type);
            break;
        }
    }

    // Lays out padding, prefix, zeros and digits. For -42 under "%05d", n is 2 and body 3, so pad
    // is 2; the '0' flag moves it into zeros, giving "-0042".
    void Integer(uint64_t v, const char* prefix, unsigned base, bool upper, const Spec& spec)
    {
        const char* digitsOf = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        // Digits are stored lowest first and printed backwards. The largest 64-bit value needs 20
        // in base 10, so 24 is enough.
        char digits[24];
        int n = 0;
        do {
            digits[n++] = digitsOf[v % base];
            v /= base;
        } while (v);
        // An explicit precision of 0 prints nothing for the value 0.
        if (spec.precision == 0 && n == 1 && digits[0] == '0') n = 0;

        int prefixLen = 0;
        while (prefix[prefixLen]) ++prefixLen;
        int zeros = spec.precision > n ? spec.precision - n : 0;
        int body = prefixLen + zeros + n;
        int pad = spec.width > body ? spec.width - body : 0;
        // Zero padding sits between the sign or 0x and the digits; it does
        // not apply when left-justified or when a precision is given.
        if (spec.zero && !spec.left && spec.precision < 0) {
            zeros += pad;
            pad = 0;
        }
        if (!spec.left) Pad(pad, ' ');
        for (int i = 0; i < prefixLen; ++i) Put(prefix[i]);
        Pad(zeros, '0');
        while (n) Put(digits[--n]);
        if (spec.left) Pad(pad, ' ');
    }

    // Prints exactly n bytes; any precision has already been applied by the caller in choosing n.
    void Text(const char* s, size_t n, const Spec& spec)
    {
        int pad = spec.width > static_cast<int>(n) ? spec.width - static_cast<int>(n) : 0;
        if (!spec.left) Pad(pad, ' ');
        for (size_t i = 0; i < n; ++i) Put(s[i]);
        if (spec.left) Pad(pad, ' ');
    }

    void WideText(const char16_t* s, const Spec& spec)
    {
        // First the length in output characters (a surrogate pair is one),
        // so that the padding can go before the text.
        size_t units = 0, chars = 0;
        while (s[units] && (spec.precision < 0 || chars < static_cast<size_t>(spec.precision))) {
            // Looking one unit ahead stays within the string, since s[units] is not the
            // terminator. The test must agree with WideToAnsiChar's, or the padding would not
            // match the characters printed.
            bool pair = s[units] >= 0xD800 && s[units] <= 0xDBFF && s[units + 1] >= 0xDC00 && s[units + 1] <= 0xDFFF;
            units += pair ? 2 : 1;
            ++chars;
        }
        int pad = spec.width > static_cast<int>(chars) ? spec.width - static_cast<int>(chars) : 0;
        if (!spec.left) Pad(pad, ' ');
        for (size_t i = 0; i < units;) {
            char c;
            bool replaced;
            i += ndx::WideToAnsiChar(s + i, units - i, '?', &c, &replaced);
            Put(c);
        }
        if (spec.left) Pad(pad, ' ');
    }

    // Borrowed from the caller, not owned.
    char* out;
    int count = 0;
    va_list args;
};

} // namespace

// A null format still leaves an empty string in the buffer, so the caller can read it even after
// -1.
NDX_EXPORT int wvsprintfA(LPSTR buffer, LPCSTR format, va_list args)
{
    if (!buffer) return -1;
    if (!format) {
        buffer[0] = '\0';
        return -1;
    }
    Formatter f(buffer, args);
    return f.Run(format);
}

NDX_EXPORT int wsprintfA(LPSTR buffer, LPCSTR format, ...)
{
    va_list args;
    va_start(args, format);
    int n = wvsprintfA(buffer, format, args);
    va_end(args);
    return n;
}
