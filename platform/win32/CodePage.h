// Conversion between 8-bit ANSI text and UTF-16. The ANSI code page is
// Windows-1252: every byte has a UTF-16 character and back again (the five
// bytes the code page leaves unassigned map to the C1 controls of the same
// value, so all 256 survive a round trip). A UTF-16 character the code page
// cannot hold becomes the default character, '?' unless the caller gives
// another; a surrogate pair is one character and becomes one default character.
#pragma once

#include "platform/win32/Types.h"

#include <cstddef>
#include <string>

constexpr UINT CP_ACP = 0;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_WINDOWS_1252 = 1252;

// Accepted and without effect: 1252 has neither composed forms nor invalid
// bytes, and no best-fit mapping is ever made.
constexpr DWORD MB_PRECOMPOSED = 0x1;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;

// The ANSI code page: 1252.
NDX_EXPORT UINT NDX_WINAPI GetACP(void);

// Counting rules for both conversions:
// - codePage is CP_ACP, CP_THREAD_ACP or 1252; any other gives 0.
// - An input count of -1 means the input is zero-terminated, and the
//   terminator is converted and counted too; otherwise exactly that many
//   units are converted (a zero among them included). A count of 0, below -1,
//   or a null input gives 0.
// - An output size of 0 asks for the size: the count that would be written
//   is returned and the output is not touched. Otherwise the result is the
//   count written; an output too small gives 0 (never written past its
//   size), as does a negative size or a null output with a size.
NDX_EXPORT int NDX_WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int cbMultiByte,
                                              LPWSTR wideChar, int cchWideChar);
// defaultChar: null for '?', else its first byte replaces what cannot be
// held. usedDefaultChar, when given, is set to whether that happened.
NDX_EXPORT int NDX_WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideChar, int cchWideChar,
                                              LPSTR multiByte, int cbMultiByte, LPCSTR defaultChar,
                                              BOOL* usedDefaultChar);

// Zero-terminated text converted whole; a null pointer gives an empty string.
// Like any string operation they may throw std::bad_alloc.
NDX_CXX_EXPORT std::u16string AnsiToWide(const char* text);
NDX_CXX_EXPORT std::string WideToAnsi(const char16_t* text);

namespace ndx {
// One byte of 1252 as UTF-16.
NDX_CXX_EXPORT char16_t AnsiByteToWide(unsigned char byte);
// The character starting at s[0] (available > 0 units there) as one ANSI
// byte in *out; returns the units it took, 2 for a surrogate pair, else 1.
// *replaced tells whether the code page lacked the character.
NDX_CXX_EXPORT size_t WideToAnsiChar(const char16_t* s, size_t available, char replacement, char* out, bool* replaced);
} // namespace ndx
