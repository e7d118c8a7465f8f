// Module handles and the file names of loaded modules.
//
// An HMODULE is the load address of a shared object (its lowest mapped
// address, as on the platform, where a module handle is its base address).
// Every call that takes a module handle also accepts any address inside the
// module and the handle dlopen returned for it; null means the program.
#pragma once

#include "platform/win32/Types.h"
#include "platform/win32/WinError.h"

typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;

// The full path of the module's file. When the buffer is too small the path
// is truncated to size - 1 characters and terminated, size is returned and
// the last error is ERROR_INSUFFICIENT_BUFFER; otherwise the length without
// the terminator. 0 on failure (ERROR_MOD_NOT_FOUND, or
// ERROR_INSUFFICIENT_BUFFER when size is 0).
NDX_EXPORT DWORD NDX_WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);

#if defined(_WIN32)
// Loading modules by path on Windows (the system's calls, as they are): a
// host that is handed a module file opens it with these, where the Linux
// build uses the dynamic loader.
typedef intptr_t(NDX_WINAPI* FARPROC)();
constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x8;
NDX_EXPORT HMODULE NDX_WINAPI LoadLibraryExA(LPCSTR fileName, void* reserved, DWORD flags);
NDX_EXPORT FARPROC NDX_WINAPI GetProcAddress(HMODULE module, LPCSTR name);
NDX_EXPORT BOOL NDX_WINAPI FreeLibrary(HMODULE module);
#endif

// The handle of the module that contains address, or null when no loaded
// module does.
NDX_EXPORT HMODULE NdxModuleFromAddress(const void* address);

// The handle of the module this is compiled into: the anchor has internal
// linkage, so every module finds itself and never another module's copy.
static inline HMODULE NdxThisModule()
{
    static const char anchor = 0;
    return NdxModuleFromAddress(&anchor);
}
