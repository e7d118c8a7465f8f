// The host object and the services it answers for.
#include "host/services/Host.h"

#include <new>

// Builds a host that owns four service objects and hands out their interfaces on request. Create
// makes all four whatever the offer mask says, so the mask can be changed later without creating
// anything. If one cannot be made, the smart pointers release the rest and *out stays null.
// QueryInterface then checks the mask on each call and forwards to the matching service.
HRESULT CHost::Create(const CTempoMap& map, DWORD sampleRate, DWORD offerMask, CHost** out)
{
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    ComPtr<CHost> host = ComPtr<CHost>::Attach(new (std::nothrow) CHost());
    if (!host) return E_OUTOFMEMORY;
    host->timeConverter = ComPtr<CHostTimeConverter>::Attach(CHostTimeConverter::Create(map));
    host->timeConverterEx = ComPtr<CHostTimeConverterEx>::Attach(CHostTimeConverterEx::Create(map, sampleRate));
    host->companion = ComPtr<CHostCompanion>::Attach(CHostCompanion::Create());
    host->notify = ComPtr<CHostNotify>::Attach(CHostNotify::Create());
    if (!host->timeConverter || !host->timeConverterEx || !host->companion || !host->notify) return E_OUTOFMEMORY;
    host->offer.store(offerMask, std::memory_order_relaxed);
    *out = host.Detach();
    return S_OK;
}

STDMETHODIMP CHost::QueryInterface(REFIID iid, void** ppv)
{
    // Counted before the null check, so failed calls are included.
    queries.fetch_add(1, std::memory_order_relaxed);
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // Read once, so a mask changed meanwhile from another thread cannot affect half of this call.
    DWORD mask = Offer();
    // The host's own identity does not depend on the mask.
    if (iid == IID_IUnknown) {
        *ppv = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    if (iid == IID_IHostTimeConverter && (mask & OfferTimeConverter)) return timeConverter->QueryInterface(iid, ppv);
    if (iid == IID_IHostTimeConverterEx && (mask & OfferTimeConverterEx))
        return timeConverterEx->QueryInterface(iid, ppv);
    if (iid == IID_IHostCompanion && (mask & OfferCompanion)) return companion->QueryInterface(iid, ppv);
    if (iid == IID_IHostNotify && (mask & OfferNotify)) return notify->QueryInterface(iid, ppv);
    // A service that is not offered ends here like an unknown interface, with *ppv already null.
    return E_NOINTERFACE;
}
