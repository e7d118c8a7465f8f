// Writing and removing the soft-synth keys.
#include "module/SoftSynthKeys.h"

#include "platform/win32/CodePage.h"
#include "platform/win32/Registry.h"

#include <new>

namespace {

constexpr char kSoftSynthRoot[] = "MfxSoftSynths\\";

HRESULT FromWin32(LONG error)
{
    return HRESULT_FROM_WIN32(static_cast<uint32_t>(error));
}

class CRegKey {
public:
    CRegKey() = default;
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;
    ~CRegKey() { Close(); }
    void Close()
    {
        if (key != nullptr) RegCloseKey(key);
        key = nullptr;
    }
    HKEY key = nullptr;
};

// A string value with its terminating zero.
LONG SetString(HKEY key, const char* name, const std::string& text)
{
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
}

HRESULT WriteKey(const CFactoryTemplate& row)
{
    const std::string name = SoftSynthKeyName(*row.m_ClsID);
    const std::string description = WideToAnsi(row.m_Name);
    CRegKey key;
    LONG r = RegCreateKeyExA(HKEY_CLASSES_ROOT, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                             nullptr, &key.key, nullptr);
    if (r == ERROR_SUCCESS) r = SetString(key.key, "Description", description);
    if (r == ERROR_SUCCESS) r = SetString(key.key, "HelpFilePath", "");
    if (r == ERROR_SUCCESS) r = SetString(key.key, "HelpFileTopic", "");
    return FromWin32(r);
}

// Open with full access; while it has a subkey, remove the first one's tree;
// then close and delete. The first key that cannot be opened or deleted
// ends it (and so does a subkey that stays, which would otherwise be found
// first again for ever).
LONG RemoveTree(HKEY parent, const char* name)
{
    {
        CRegKey key;
        LONG r = RegOpenKeyExA(parent, name, 0, KEY_ALL_ACCESS, &key.key);
        if (r != ERROR_SUCCESS) return r;
        for (;;) {
            char sub[256];
            DWORD chars = sizeof sub;
            r = RegEnumKeyExA(key.key, 0, sub, &chars, nullptr, nullptr, nullptr, nullptr);
            if (r == ERROR_NO_MORE_ITEMS) break;
            if (r != ERROR_SUCCESS) return r;
            r = RemoveTree(key.key, sub);
            if (r != ERROR_SUCCESS) return r;
        }
    }
    return RegDeleteKeyA(parent, name);
}

} // namespace

std::string SoftSynthKeyName(REFCLSID clsid)
{
    WCHAR text[39];
    StringFromGUID2(clsid, text, 39);
    return kSoftSynthRoot + WideToAnsi(text);
}

HRESULT WriteSoftSynthKeys(const CFactoryTemplate* templates, int count)
{
    try {
        for (int i = 0; i < count; ++i) {
            if (templates[i].m_pAMovieSetup_Filter == nullptr) continue;
            const HRESULT hr = WriteKey(templates[i]);
            if (FAILED(hr)) return hr;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT RemoveSoftSynthKeys(const CFactoryTemplate* templates, int count)
{
    HRESULT first = S_OK;
    for (int i = 0; i < count; ++i) {
        LONG r;
        try {
            r = RemoveTree(HKEY_CLASSES_ROOT, SoftSynthKeyName(*templates[i].m_ClsID).c_str());
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        // A row without a key (the page's, or one already removed) is done.
        if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND && SUCCEEDED(first)) first = FromWin32(r);
    }
    return first;
}
