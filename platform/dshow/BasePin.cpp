// The pin connection protocol and the media type enumerator.
#include "platform/dshow/BasePin.h"

#include "platform/com/ComPtr.h"
#include "platform/dshow/BaseFilter.h"

namespace {

// Generic refusals that say nothing more than "not this type"; a more specific
// failure met during negotiation is worth reporting instead.
bool IsSpecificFailure(HRESULT hr)
{
    // Success codes answer false too, so a type list that simply ends with S_FALSE never replaces
    // a failure noted earlier.
    return FAILED(hr) && hr != E_FAIL && hr != E_INVALIDARG && hr != E_NOTIMPL && hr != VFW_E_TYPE_NOT_ACCEPTED &&
           hr != VFW_E_NO_ACCEPTABLE_TYPES;
}

// A misbehaving enumerator must not keep negotiation going for ever.
constexpr int kMaxTypesTried = 4096;

// Overwrites the fields without freeing anything, because the structure belongs to a caller and
// may hold garbage. The null pbFormat and pUnk leave nothing for the caller to free or release.
void ClearMediaType(AM_MEDIA_TYPE* pmt)
{
    pmt->majortype = GUID_NULL;
    pmt->subtype = GUID_NULL;
    pmt->bFixedSizeSamples = TRUE;
    pmt->bTemporalCompression = FALSE;
    pmt->lSampleSize = 1;
    pmt->formattype = GUID_NULL;
    pmt->pUnk = nullptr;
    pmt->cbFormat = 0;
    pmt->pbFormat = nullptr;
}

} // namespace

void CopyPinName(WCHAR* target, size_t capacity, const WCHAR* source)
{
    size_t i = 0;
    // Stopping at i + 1 keeps one place for the terminator, so capacity must be at least 1. With
    // capacity 4, "Input" becomes "Inp" plus the zero; a null source gives an empty name.
    if (source != nullptr)
        for (; i + 1 < capacity && source[i] != 0; ++i) target[i] = source[i];
    target[i] = 0;
}

CBasePin::CBasePin(const WCHAR* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT*, LPCWSTR pinName,
                   PIN_DIRECTION dir)
    : CUnknown(objectName, nullptr),
      filter(filter),
      lock(lock),
      dir(dir)
{
    CopyPinName(name, MAX_PIN_NAME, pinName);
}

CBasePin::~CBasePin()
{
    // A pin is normally disconnected before it goes; if not, at least the
    // reference on the peer is not leaked.
    if (connected != nullptr) connected->Release();
    connected = nullptr;
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
    if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// While the pin has a filter, its references are counted on the filter's owner, which is the outer
// object if the filter is aggregated. A client holding just the pin therefore keeps the whole
// filter alive. A pin with no filter falls back to its own count.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef()
{
    // One load into a local makes the null test and the call use the same pointer, even if the pin
    // is detached in between.
    if (CBaseFilter* owner = filter.load()) return owner->GetOwner()->AddRef();
    return CUnknown::NonDelegatingAddRef();
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease()
{
    if (CBaseFilter* owner = filter.load()) return owner->GetOwner()->Release();
    return CUnknown::NonDelegatingRelease();
}

// A pin without a filter counts as stopped, so it can still be connected and disconnected.
bool CBasePin::IsStopped() const
{
    CBaseFilter* owner = filter.load();
    return owner == nullptr || owner->IsStopped();
}

REFERENCE_TIME CBasePin::CurrentStartTime() const
{
    // NewSegment writes start, stop and rate under this same lock, so a reader never sees a
    // half-written value.
    CAutoLock guard(lock);
    return tStart;
}

REFERENCE_TIME CBasePin::CurrentStopTime() const
{
    CAutoLock guard(lock);
    return tStop;
}

double CBasePin::CurrentRate() const
{
    CAutoLock guard(lock);
    return rate;
}

// Drops the peer and the type but leaves BreakConnect to the caller. DisconnectInternal calls that
// hook first, with the peer still set; the failure paths of a connection call it afterwards, when
// connected is already null. An override must cope with both.
void CBasePin::ResetConnection()
{
    if (connected != nullptr) connected->Release();
    connected = nullptr;
    mt.Clear();
}

STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt)
{
    if (pReceivePin == nullptr) return E_POINTER;
    CAutoLock guard(lock);
    if (connected != nullptr) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    // A peer we cannot connect to at all (same direction, no transport) is
    // told as such, not as a lack of types.
    HRESULT hr = CheckConnect(pReceivePin);
    // The check above was just a probe, so it is undone even when it succeeded. AttemptConnection
    // runs CheckConnect again for each type, which means the two hooks must bear being called many
    // times over.
    BreakConnect();
    if (FAILED(hr)) return hr;
    CMediaType given;
    if (pmt != nullptr) {
        hr = given.Set(*pmt);
        if (FAILED(hr)) return hr;
    }
    return AgreeMediaType(pReceivePin, pmt != nullptr ? &given : nullptr);
}

HRESULT CBasePin::AgreeMediaType(IPin* receivePin, const CMediaType* pmt)
{
    // A complete type gets a single attempt; if it is refused, no other types are enumerated.
    if (pmt != nullptr && !pmt->IsPartiallySpecified()) return AttemptConnection(receivePin, pmt);

    HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
    // Pass 0 goes through the receiver's types, pass 1 through this pin's own. The last specific
    // failure wins over the generic answer: if pass 0 meets E_OUTOFMEMORY and pass 1 ends with
    // VFW_E_TYPE_NOT_ACCEPTED, the caller gets E_OUTOFMEMORY.
    for (int pass = 0; pass < 2; ++pass) {
        ComPtr<IEnumMediaTypes> types;
        HRESULT hr = pass == 0 ? receivePin->EnumMediaTypes(types.Put()) : EnumMediaTypes(types.Put());
        if (FAILED(hr) || !types) {
            if (IsSpecificFailure(hr)) failure = hr;
            continue;
        }
        hr = TryMediaTypes(receivePin, pmt, types.Get());
        if (SUCCEEDED(hr)) return hr;
        if (IsSpecificFailure(hr)) failure = hr;
    }
    return failure;
}

HRESULT CBasePin::TryMediaTypes(IPin* receivePin, const CMediaType* pmt, IEnumMediaTypes* types)
{
    HRESULT hr = types->Reset();
    if (FAILED(hr)) return hr;
    HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int tried = 0; tried < kMaxTypesTried; ++tried) {
        AM_MEDIA_TYPE* offered = nullptr;
        ULONG fetched = 0;
        hr = types->Next(1, &offered, &fetched);
        if (FAILED(hr) || fetched != 1 || offered == nullptr) {
            // The pointer is trusted as a type to free just when the enumerator says it delivered
            // one.
            DeleteMediaType(fetched == 1 ? offered : nullptr);
            // An enumerator that failed (rather than ended) is worth reporting.
            if (IsSpecificFailure(hr)) failure = hr;
            break;
        }
        CMediaType candidate;
        HRESULT copied = candidate.Set(*offered);
        // The candidate now has its own copy, so the offered type is freed here, before any of the
        // ways out of this round.
        DeleteMediaType(offered);
        if (FAILED(copied)) return copied;
        // Types that do not fit the partial one are skipped without asking either pin, but they
        // still count towards kMaxTypesTried.
        if (pmt != nullptr && !candidate.MatchesPartial(pmt)) continue;
        hr = AttemptConnection(receivePin, &candidate);
        if (SUCCEEDED(hr)) return hr;
        if (IsSpecificFailure(hr)) failure = hr;
    }
    return failure;
}

// One full try with one type: vet the peer, accept the type, store it, ask the receiver, then
// complete. Any failure leaves the pin unconnected with no type, so TryMediaTypes can go straight
// on to the next candidate.
HRESULT CBasePin::AttemptConnection(IPin* receivePin, const CMediaType* pmt)
{
    HRESULT hr = CheckConnect(receivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(pmt);
    // Nothing but S_OK accepts. A hook that answers S_FALSE lands in the last branch and is
    // reported as VFW_E_TYPE_NOT_ACCEPTED, since returning a success code would look like a
    // connection.
    if (hr == S_OK) {
        // The peer is set before SetMediaType, ReceiveConnection and CompleteConnect, so those
        // hooks can already use GetConnected.
        connected = receivePin;
        connected->AddRef();
        hr = SetMediaType(pmt);
        if (SUCCEEDED(hr)) {
            hr = receivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
            if (SUCCEEDED(hr)) {
                hr = CompleteConnect(receivePin);
                if (SUCCEEDED(hr)) return hr;
                // The receiver agreed; tell it that we did not after all.
                receivePin->Disconnect();
            }
        }
    } else if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) {
        hr = VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Also reached when the type was refused and connected is still null, which ResetConnection
    // allows for.
    ResetConnection();
    BreakConnect();
    return hr;
}

// The receiving half of AttemptConnection, called by the connecting pin. This end runs its
// CompleteConnect first; the connector completes after this returns and calls Disconnect here if
// that fails.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt)
{
    if (pConnector == nullptr || pmt == nullptr) return E_POINTER;
    CAutoLock guard(lock);
    if (connected != nullptr) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(pConnector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType type;
    hr = type.Set(*pmt);
    if (SUCCEEDED(hr)) hr = CheckMediaType(&type);
    // Catches a failed copy of the type as well as a refusal. E_OUTOFMEMORY passes through
    // unchanged, while S_FALSE, E_FAIL and E_INVALIDARG become VFW_E_TYPE_NOT_ACCEPTED.
    if (hr != S_OK) {
        BreakConnect();
        if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) hr = VFW_E_TYPE_NOT_ACCEPTED;
        return hr;
    }
    connected = pConnector;
    connected->AddRef();
    hr = SetMediaType(&type);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pConnector);
        if (SUCCEEDED(hr)) return S_OK;
    }
    ResetConnection();
    BreakConnect();
    return hr;
}

// Breaks this end alone. The peer is not told and keeps its own reference until Disconnect is
// called on it too.
STDMETHODIMP CBasePin::Disconnect()
{
    CAutoLock guard(lock);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

HRESULT CBasePin::DisconnectInternal()
{
    if (connected == nullptr) return S_FALSE;
    // If the hook fails, the peer and type stay in place and the pin remains connected.
    HRESULT hr = BreakConnect();
    if (FAILED(hr)) return hr;
    ResetConnection();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin)
{
    if (pPin == nullptr) return E_POINTER;
    CAutoLock guard(lock);
    *pPin = connected;
    if (connected == nullptr) return VFW_E_NOT_CONNECTED;
    connected->AddRef();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt)
{
    if (pmt == nullptr) return E_POINTER;
    CAutoLock guard(lock);
    if (connected == nullptr) {
        ClearMediaType(pmt);
        return VFW_E_NOT_CONNECTED;
    }
    HRESULT hr = CopyMediaType(pmt, &mt);
    // A failed copy must not leave the caller with a format pointer it might free.
    if (FAILED(hr)) ClearMediaType(pmt);
    return hr;
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo)
{
    if (pInfo == nullptr) return E_POINTER;
    CBaseFilter* owner = filter.load();
    pInfo->pFilter = owner;
    // The caller receives a counted filter pointer and must release it.
    if (owner != nullptr) owner->AddRef();
    pInfo->dir = dir;
    CopyPinName(pInfo->achName, MAX_PIN_NAME, name);
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir)
{
    if (pPinDir == nullptr) return E_POINTER;
    *pPinDir = dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* Id)
{
    if (Id == nullptr) return E_POINTER;
    size_t length = 0;
    while (name[length] != 0) ++length;
    // The pin's name serves as its id. "In" needs 3 characters with the terminator, and the caller
    // frees the block with CoTaskMemFree.
    auto* copy = static_cast<WCHAR*>(CoTaskMemAlloc((length + 1) * sizeof(WCHAR)));
    *Id = copy;
    if (copy == nullptr) return E_OUTOFMEMORY;
    CopyPinName(copy, length + 1, name);
    return S_OK;
}

// Every refusal, even running out of memory for the copy, is answered with S_FALSE. The pin's lock
// is not taken, so CheckMediaType can run here without it, unlike during a connection.
STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt)
{
    if (pmt == nullptr) return E_POINTER;
    CMediaType type;
    HRESULT hr = type.Set(*pmt);
    if (FAILED(hr)) return S_FALSE;
    hr = CheckMediaType(&type);
    return hr == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum)
{
    if (ppEnum == nullptr) return E_POINTER;
    IEnumMediaTypes* types = NdxNew<CEnumMediaTypes>(this, 0u);
    *ppEnum = types;
    if (types == nullptr) return E_OUTOFMEMORY;
    // A new object starts with a count of 0, so this makes the caller's reference the first one.
    types->AddRef();
    return S_OK;
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*)
{
    return E_NOTIMPL;
}

STDMETHODIMP CBasePin::EndOfStream()
{
    return S_OK;
}

STDMETHODIMP CBasePin::BeginFlush()
{
    CAutoLock guard(lock);
    // IsFlushing reads the flag without the lock, hence the atomic; the lock just orders this
    // change with other work done under it.
    flushing.store(TRUE, std::memory_order_relaxed);
    return S_OK;
}

STDMETHODIMP CBasePin::EndFlush()
{
    CAutoLock guard(lock);
    flushing.store(FALSE, std::memory_order_relaxed);
    return S_OK;
}

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double segmentRate)
{
    CAutoLock guard(lock);
    tStart = start;
    tStop = stop;
    rate = segmentRate;
    return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter* pSelf, Quality q)
{
    // The sink is not counted, so whoever set it must clear it with SetSink(nullptr) before it
    // goes away.
    IQualityControl* target = qualitySink.load();
    if (target == nullptr) return E_NOTIMPL;
    return target->Notify(pSelf, q);
}

STDMETHODIMP CBasePin::SetSink(IQualityControl* piqc)
{
    qualitySink.store(piqc);
    return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt)
{
    if (pmt == nullptr) return E_POINTER;
    return mt.Set(*pmt);
}

// The default for a pin that offers no types: CEnumMediaTypes takes any answer other than S_OK as
// the end, so the list is empty.
HRESULT CBasePin::GetMediaType(int, CMediaType*)
{
    return E_UNEXPECTED;
}

HRESULT CBasePin::CheckConnect(IPin* pin)
{
    if (pin == nullptr) return E_POINTER;
    PIN_DIRECTION other;
    HRESULT hr = pin->QueryDirection(&other);
    if (FAILED(hr)) return hr;
    // An output can connect to an input only. An override should call this base version to keep
    // that rule.
    if (other == dir) return VFW_E_INVALID_DIRECTION;
    return S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin*)
{
    return S_OK;
}

HRESULT CBasePin::BreakConnect()
{
    return S_OK;
}

HRESULT CBasePin::Active()
{
    return S_OK;
}

HRESULT CBasePin::Inactive()
{
    return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME)
{
    return S_OK;
}

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin, ULONG position)
    : CUnknown(u"media type enumerator", nullptr),
      pin(pin),
      position(position)
{
    // Keeps the pin, and through it the filter, alive for as long as a client holds the
    // enumerator.
    pin->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes()
{
    pin->Release();
}

STDMETHODIMP CEnumMediaTypes::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IEnumMediaTypes) return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched)
{
    if (ppMediaTypes == nullptr) return E_POINTER;
    // Without a count, a caller asking for several types could not tell how many entries were
    // filled.
    if (pcFetched == nullptr && cMediaTypes != 1) return E_INVALIDARG;
    CAutoLock guard(&enumLock);
    ULONG fetched = 0;
    HRESULT failure = S_OK;
    while (fetched < cMediaTypes) {
        CMediaType type;
        const HRESULT got = pin->GetMediaType(static_cast<int>(position), &type);
        if (got != S_OK) {
            // Past the end, or a pin without types, ends the list; a pin
            // that ran out of memory making its type must not look like one.
            if (got == E_OUTOFMEMORY) failure = got;
            break;
        }
        AM_MEDIA_TYPE* copy = CreateMediaType(&type);
        if (copy == nullptr) {
            failure = E_OUTOFMEMORY;
            break;
        }
        ppMediaTypes[fetched++] = copy;
        ++position;
    }
    if (FAILED(failure)) {
        // Nothing half-handed-out: give back what this call produced.
        while (fetched > 0) {
            DeleteMediaType(ppMediaTypes[--fetched]);
            ppMediaTypes[fetched] = nullptr;
            // Moving back lets a later call deliver the same types again. If the third type fails
            // after two were made from position 0, both are freed and position is 0 again.
            --position;
        }
    }
    if (pcFetched != nullptr) *pcFetched = fetched;
    if (FAILED(failure)) return failure;
    // With two types in the list, asking for three from the start hands out two, sets the count to
    // 2 and answers S_FALSE.
    return fetched == cMediaTypes ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes)
{
    CAutoLock guard(&enumLock);
    for (ULONG i = 0; i < cMediaTypes; ++i) {
        CMediaType type;
        // The length of the list is unknown, so each type is fetched just to see that it exists.
        // With two types, Skip(2) from the start gives S_OK, while Skip(3) gives S_FALSE and
        // leaves position at 2.
        if (pin->GetMediaType(static_cast<int>(position), &type) != S_OK) return S_FALSE;
        ++position;
    }
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset()
{
    CAutoLock guard(&enumLock);
    position = 0;
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum)
{
    if (ppEnum == nullptr) return E_POINTER;
    ULONG at;
    {
        // The lock covers just the reading of position; the copy then moves on independently from
        // that point.
        CAutoLock guard(&enumLock);
        at = position;
    }
    IEnumMediaTypes* copy = NdxNew<CEnumMediaTypes>(pin, at);
    *ppEnum = copy;
    if (copy == nullptr) return E_OUTOFMEMORY;
    copy->AddRef();
    return S_OK;
}
