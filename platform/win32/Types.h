// Fixed-width Win32 types and the HRESULT codes every interface speaks.
// Widths are binding between the module and any host: never `long` or `wchar_t` here.
#pragma once

#include <cstdint>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef int32_t LONG;
typedef int32_t INT;
typedef int32_t BOOL;
typedef int32_t HRESULT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int64_t REFERENCE_TIME;
typedef char16_t WCHAR;
typedef WCHAR OLECHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef WCHAR* LPOLESTR;
typedef const WCHAR* LPCOLESTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef intptr_t INT_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// HRESULT codes in use across the system. Written as casts of the
// unsigned bit patterns so that the signed 32-bit value is exact.
#define NDX_HR(x) static_cast<HRESULT>(static_cast<uint32_t>(x))

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = NDX_HR(0x80004001u);
constexpr HRESULT E_NOINTERFACE = NDX_HR(0x80004002u);
constexpr HRESULT E_POINTER = NDX_HR(0x80004003u);
constexpr HRESULT E_ABORT = NDX_HR(0x80004004u);
constexpr HRESULT E_FAIL = NDX_HR(0x80004005u);
constexpr HRESULT E_UNEXPECTED = NDX_HR(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = NDX_HR(0x80070005u);
constexpr HRESULT E_INVALIDARG = NDX_HR(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = NDX_HR(0x8007000Eu);
constexpr HRESULT CLASS_E_NOAGGREGATION = NDX_HR(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = NDX_HR(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = NDX_HR(0x80040154u);
constexpr HRESULT CO_E_NOTINITIALIZED = NDX_HR(0x800401F0u);
constexpr HRESULT VFW_E_NOT_CONNECTED = NDX_HR(0x80040209u);
constexpr HRESULT VFW_E_TYPE_NOT_ACCEPTED = NDX_HR(0x8004022Au);
constexpr HRESULT VFW_E_INVALID_FILE_FORMAT = NDX_HR(0x8004022Fu);
constexpr HRESULT VFW_E_NOT_IN_GRAPH = NDX_HR(0x8004025Fu);
constexpr HRESULT VFW_S_NO_MORE_ITEMS = NDX_HR(0x00040103u);
constexpr HRESULT VFW_S_NO_STOP_TIME = NDX_HR(0x00040270u);
// The Win32 "file not found" error as an HRESULT; the filter mapper answers
// it for an entry that does not exist.
constexpr HRESULT HRESULT_FILE_NOT_FOUND = NDX_HR(0x80070002u);

constexpr bool SUCCEEDED(HRESULT hr)
{
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr)
{
    return hr < 0;
}

// A Win32 error code as an HRESULT (FACILITY_WIN32).
constexpr HRESULT HRESULT_FROM_WIN32(uint32_t err)
{
    return static_cast<int32_t>(err) <= 0 ? static_cast<HRESULT>(err) : NDX_HR((err & 0x0000FFFFu) | 0x80070000u);
}

// NDX_EXPORT: C linkage under the published name. On Windows these names
// are the system's own (the DLL imports them) or private to the file built;
// what a DLL exports is listed in its .def file, so nothing here exports.
#if defined(_WIN32)
#define NDX_EXPORT extern "C"
#define NDX_CXX_EXPORT
#elif defined(__GNUC__)
#define NDX_EXPORT extern "C" __attribute__((visibility("default")))
#define NDX_CXX_EXPORT __attribute__((visibility("default")))
#else
#define NDX_EXPORT extern "C"
#define NDX_CXX_EXPORT
#endif

// The calling conventions of COM methods (STDMETHODCALLTYPE) and of the
// system's functions (NDX_WINAPI): __stdcall on 32-bit Windows, the one
// convention of the target everywhere else.
#if defined(_WIN32) && !defined(_WIN64)
#define STDMETHODCALLTYPE __stdcall
#define NDX_WINAPI __stdcall
#else
#define STDMETHODCALLTYPE
#define NDX_WINAPI
#endif
#define STDMETHOD(name) virtual HRESULT STDMETHODCALLTYPE name
#define STDMETHOD_(type, name) virtual type STDMETHODCALLTYPE name
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
