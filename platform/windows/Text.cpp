// Whole-string conversions between the ANSI code page and UTF-16 on Windows,
// over the system's conversions (declared in CodePage.h and imported from
// kernel32 as they are). What the code page cannot hold becomes its default
// character.
#include "platform/win32/CodePage.h"

#include <cstring>

std::u16string AnsiToWide(const char* text)
{
    std::u16string out;
    if (text == nullptr || *text == '\0') return out;
    const int length = static_cast<int>(std::strlen(text));
    const int units = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
    if (units <= 0) return out;
    out.resize(static_cast<size_t>(units));
    MultiByteToWideChar(CP_ACP, 0, text, length, out.data(), units);
    return out;
}

std::string WideToAnsi(const char16_t* text)
{
    std::string out;
    if (text == nullptr || *text == 0) return out;
    size_t length = 0;
    while (text[length] != 0) ++length;
    const int units = static_cast<int>(length);
    const int bytes = WideCharToMultiByte(CP_ACP, 0, text, units, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return out;
    out.resize(static_cast<size_t>(bytes));
    WideCharToMultiByte(CP_ACP, 0, text, units, out.data(), bytes, nullptr, nullptr);
    return out;
}
