// The pointer-sized window longs on 32-bit Windows, where user32 has only
// the 32-bit calls (its headers make the Ptr names macros): our declaration
// names a function, so it gets one. On x86-64 the DLL imports the system's.
#include <windows.h>

#if !defined(_WIN64)
#undef GetWindowLongPtrA
#undef SetWindowLongPtrA

extern "C" LONG_PTR WINAPI GetWindowLongPtrA(HWND hwnd, int index)
{
    return GetWindowLongA(hwnd, index);
}

extern "C" LONG_PTR WINAPI SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value)
{
    return SetWindowLongA(hwnd, index, static_cast<LONG>(value));
}
#endif
