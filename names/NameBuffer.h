// Writing names into buffers the host hands in: the host's word on a buffer's
// size is checked with the memory probe before a byte is written.
#pragma once

#include "platform/win32/MemoryProbe.h"

#include <cstring>
#include <string_view>

// TRUE when size bytes at buffer may be written. A negative size never is;
// zero bytes always are, since nothing will be written.
inline bool NameBufferWritable(char* buffer, INT size)
{
    if (size < 0) return false;
    if (size == 0) return true;
    return !IsBadWritePtr(buffer, static_cast<UINT_PTR>(size));
}

// Writes exactly size bytes: the name cut to at most size - 1 bytes, then
// zero bytes to the end, so the last byte is always zero. size must be > 0.
inline void CopyNameInto(std::string_view name, char* buffer, INT size)
{
    const size_t room = static_cast<size_t>(size);
    const size_t n = name.size() < room - 1 ? name.size() : room - 1;
    std::memcpy(buffer, name.data(), n);
    std::memset(buffer + n, 0, room - n);
}
