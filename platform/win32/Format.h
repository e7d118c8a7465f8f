// wsprintfA: the platform's small formatter for 8-bit text. The output is
// limited to 1024 bytes including the terminator: longer results are cut
// at 1023 characters and still terminated, and nothing past the 1024th
// byte is ever written.
//
// Conversions: %[-][#][0][width][.precision][size]type with
//   type  d i (signed), u (unsigned), x X (hexadecimal), c (character),
//         s (8-bit text), p (pointer, upper-case hexadecimal at full width),
//         S and C (UTF-16 text and character), %% (a percent sign);
//   size  h: a 16-bit integer, or 8-bit text/character with s, S, c, C;
//         l: a 32-bit integer, or UTF-16 text/character with s, S, c, C
//            (so %ls is UTF-16 text and %lc a UTF-16 character);
//         I64: a 64-bit integer.
// Integers are 32-bit unless I64 is given (the platform's LONG is 32-bit).
// UTF-16 goes through the ANSI code page (what it cannot hold becomes '?').
// A null text pointer prints "(null)". Precision is the minimum count of
// digits for integers and the maximum count of characters for text; '#'
// puts 0x or 0X before a non-zero hexadecimal value. There is no '*', and
// no floating point; any other type character is printed as it stands.
#pragma once

#include "platform/win32/Types.h"

#include <cstdarg>

constexpr int WSPRINTF_LIMIT = 1024;

// Returns the count of characters stored, not counting the terminator; -1
// for a null buffer (nothing written) or a null format (an empty string written).
NDX_EXPORT int wsprintfA(LPSTR buffer, LPCSTR format, ...);
NDX_EXPORT int NDX_WINAPI wvsprintfA(LPSTR buffer, LPCSTR format, va_list args);
