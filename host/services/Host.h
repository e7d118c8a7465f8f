// CHost: the host object handed to the instrument's Connect. Its IUnknown
// answers a chosen subset of the host's services (basic and extended time
// converter, companion, notification sink), each a separate object that the
// host owns and tests can inspect.
#pragma once

#include "host/services/HostNotify.h"
#include "host/services/HostTimeConverters.h"
#include "platform/com/ComPtr.h"

// Which services QueryInterface answers.
enum HostOffer : DWORD {
    OfferTimeConverter = 0x1,
    OfferTimeConverterEx = 0x2,
    OfferCompanion = 0x4,
    OfferNotify = 0x8,
    OfferAll = 0xF,
};

class CHost final : public CUnknownImpl<CHost, InterfaceEntry<IUnknown>> {
public:
    // Creates all four services over `map` at `sampleRate`, answering those
    // in `offer`. E_POINTER for a null out, E_OUTOFMEMORY when any part
    // cannot be made. *out carries the creator's reference.
    static HRESULT Create(const CTempoMap& map, DWORD sampleRate, DWORD offer, CHost** out);

    // IUnknown answers itself; an offered service answers with the
    // service's own pointer and a reference on the service.
    STDMETHODIMP QueryInterface(REFIID iid, void** ppv) override;

    void SetOffer(DWORD mask) { offer.store(mask, std::memory_order_relaxed); }
    DWORD Offer() const { return offer.load(std::memory_order_relaxed); }
    // The sample rate the extended converter converts at.
    void SetSampleRate(DWORD rate) { timeConverterEx->SetSampleRate(rate); }

    CHostTimeConverter* TimeConverter() const { return timeConverter.Get(); }
    CHostTimeConverterEx* TimeConverterEx() const { return timeConverterEx.Get(); }
    CHostCompanion* Companion() const { return companion.Get(); }
    CHostNotify* Notifications() const { return notify.Get(); }
    // Number of QueryInterface calls, answered or not.
    LONG Queries() const { return queries.load(std::memory_order_relaxed); }

private:
    friend CUnknownImpl;
    CHost() = default;
    ~CHost() = default;

    std::atomic<DWORD> offer{0};
    std::atomic<LONG> queries{0};
    ComPtr<CHostTimeConverter> timeConverter;
    ComPtr<CHostTimeConverterEx> timeConverterEx;
    ComPtr<CHostCompanion> companion;
    ComPtr<CHostNotify> notify;
};
