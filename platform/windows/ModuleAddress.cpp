// Module handles on Windows: the module that holds an address, from the
// system loader's own table.
#include <windows.h>

extern "C" HMODULE NdxModuleFromAddress(const void* address)
{
    HMODULE module = nullptr;
    if (address == nullptr) return nullptr;
    // No reference is taken: the handle is only a name for the loaded image.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
        return nullptr;
    return module;
}
