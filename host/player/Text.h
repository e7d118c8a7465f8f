// Small text helpers of the host: UTF-16 from the plug-in to UTF-8 for the
// terminal, class identifiers in registry form, HRESULTs as the user sees
// them, and strict number parsing (the whole text or nothing).
#pragma once

#include "platform/com/Guid.h"

#include <string>
#include <string_view>

std::string Utf8FromUtf16(const WCHAR* text, size_t maxUnits = std::string::npos);
std::u16string Utf16FromUtf8(std::string_view text);

// "{A5012EAD-6C27-460B-96A0-F1D193E812A5}".
std::string GuidText(REFGUID guid);

// "0x80004005".
std::string HresultText(HRESULT hr);

// The whole text as a finite decimal number (leading and trailing blanks
// allowed); false for anything else, including "1e999", "nan" and "".
bool ParseFiniteNumber(std::string_view text, double* out);
// The whole text as a decimal integer in [minValue, maxValue].
bool ParseInteger(std::string_view text, long long minValue, long long maxValue, long long* out);

std::string LowerAscii(std::string_view text);
std::string_view TrimBlanks(std::string_view text);

// A number in the fewest digits that read back as the same float ("7",
// "0.5", "6.7").
std::string ShortNumber(double value);
