// The Win32 registry calls that registration and hosts use, over one
// per-process tree that mirrors a REGEDIT4 text file. Every change re-reads
// the file under an inter-process lock, applies itself and saves the file
// atomically, so concurrent writers never lose each other's changes.
//
// Where the file lives: the environment variable NODRIX_REGISTRY, else
// $XDG_DATA_HOME/nodrix/registry.reg, else ~/.local/share/nodrix/registry.reg.
// A file that cannot be read or parsed is never replaced: every call that
// needs the tree fails with ERROR_BADDB (parse) or ERROR_REGISTRY_IO_FAILED
// (I/O) and the runtime presenter is told once.
#pragma once

#include "platform/win32/Types.h"
#include "platform/win32/WinError.h"

typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;
typedef DWORD* LPDWORD;
typedef BYTE* LPBYTE;
typedef const BYTE* LPCBYTE;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
typedef FILETIME* PFILETIME;

// Predefined roots, with the published (sign-extended) handle values.
#define NDX_PREDEFINED_HKEY(v) (reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(v))))
#define HKEY_CLASSES_ROOT NDX_PREDEFINED_HKEY(0x80000000u)
#define HKEY_CURRENT_USER NDX_PREDEFINED_HKEY(0x80000001u)
#define HKEY_LOCAL_MACHINE NDX_PREDEFINED_HKEY(0x80000002u)

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM DELETE = 0x00010000;
constexpr REGSAM READ_CONTROL = 0x00020000;
constexpr REGSAM STANDARD_RIGHTS_ALL = 0x001F0000;
constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// Options and dispositions of RegCreateKeyExA.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Key names are case-insensitive and keep the case they were created with;
// subkeys enumerate in case-insensitive order, values in the order they were
// first set. A key name may not contain control characters; nor may a value
// name. Null or empty value names mean the default value.
NDX_EXPORT LONG NDX_WINAPI RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                                           REGSAM desired, LPSECURITY_ATTRIBUTES security, PHKEY result,
                                           LPDWORD disposition);
// A null or empty subKey gives a new handle to the same key (closing it
// never closes the caller's handle).
NDX_EXPORT LONG NDX_WINAPI RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result);
NDX_EXPORT LONG NDX_WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result);
NDX_EXPORT LONG NDX_WINAPI RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result);
NDX_EXPORT LONG NDX_WINAPI RegCloseKey(HKEY key);
NDX_EXPORT LONG NDX_WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                                          DWORD size);
NDX_EXPORT LONG NDX_WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                            LPDWORD size);
// Last-write times are not kept; lastWrite, when given, receives zero.
NDX_EXPORT LONG NDX_WINAPI RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD reserved,
                                         LPSTR keyClass, LPDWORD classChars, PFILETIME lastWrite);
NDX_EXPORT LONG NDX_WINAPI RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameChars);
NDX_EXPORT LONG NDX_WINAPI RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD reserved,
                                         LPDWORD type, LPBYTE data, LPDWORD size);
// Refuses (ERROR_ACCESS_DENIED) a key that still has subkeys, and a root.
NDX_EXPORT LONG NDX_WINAPI RegDeleteKeyA(HKEY key, LPCSTR subKey);
NDX_EXPORT LONG NDX_WINAPI RegDeleteValueA(HKEY key, LPCSTR valueName);

// Points the registry at another file (null: back to the environment
// setting) and forgets the loaded tree; open handles stay valid and resolve
// their keys in the new file. The path is made absolute at once.
NDX_EXPORT LONG NdxRegistrySetPath(const char* path);
// The file in use. size is in bytes including the terminator; ERROR_MORE_DATA
// with *size set when the buffer is too small.
NDX_EXPORT LONG NdxRegistryGetPath(char* buffer, DWORD* size);
// Forgets the loaded tree and reads the file again now; a file that could not
// be read is reported to the presenter again. Returns the load result.
NDX_EXPORT LONG NdxRegistryReload(void);
