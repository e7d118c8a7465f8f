// Win32 error codes (the values registry calls return and GetLastError
// reports) and the per-thread last-error slot.
#pragma once

#include "platform/win32/Types.h"

constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_OUTOFMEMORY = 14;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;
constexpr LONG ERROR_MOD_NOT_FOUND = 126;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_BADDB = 1009;              // the registry file cannot be parsed
constexpr LONG ERROR_REGISTRY_IO_FAILED = 1016; // the registry file cannot be read or written
constexpr LONG ERROR_KEY_DELETED = 1018;        // the key of an open handle was deleted

NDX_EXPORT DWORD NDX_WINAPI GetLastError(void);
NDX_EXPORT void NDX_WINAPI SetLastError(DWORD error);
