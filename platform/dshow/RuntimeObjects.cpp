// The runtime objects come from COM activation, like any other class.
#include "platform/dshow/RuntimeObjects.h"

#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"

HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator)
{
    if (ppAllocator == nullptr) return E_POINTER;
    *ppAllocator = nullptr;
    void* created = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator, &created);
    if (FAILED(hr)) return hr;
    *ppAllocator = static_cast<IMemAllocator*>(created);
    return hr;
}

HRESULT CreatePosPassThru(IUnknown* outer, BOOL renderer, IPin* pin, IUnknown** ppPassThru)
{
    if (ppPassThru == nullptr) return E_POINTER;
    *ppPassThru = nullptr;
    if (pin == nullptr) return E_POINTER;
    void* created = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_SeekingPassThru, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &created);
    if (FAILED(hr)) return hr;
    ComPtr<IUnknown> inner = ComPtr<IUnknown>::Attach(static_cast<IUnknown*>(created));
    // Asked through the inner IUnknown; the interface it gives counts on the
    // outer object, and that reference goes again at the end of this scope.
    ComPtr<ISeekingPassThru> init;
    hr = inner->QueryInterface(IID_ISeekingPassThru, init.PutVoid());
    if (FAILED(hr)) return hr;
    hr = init->Init(renderer, pin);
    if (FAILED(hr)) return hr;
    *ppPassThru = inner.Detach();
    return S_OK;
}
