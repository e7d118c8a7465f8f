// Seeking pass-through: every call goes to the pin upstream of our input.
#include "platform/runtime/SeekingPassThru.h"

#include "platform/com/ComPtr.h"

namespace ndxrt {

// Passes seeking and position calls on to the pin connected to the input pin that Init bound. Each
// forwarding method asks Upstream for one interface and gets back a Forward that holds either that
// interface or the code to return instead. Arguments, results and null pointers pass through
// unchanged. The connected pin is looked up again on each call, so a reconnected input needs no
// new Init. The IDispatch methods stand apart and answer E_NOTIMPL without looking at the pin. The
// mutex covers only the stored binding, not the forwarded calls.
CSeekingPassThru::CSeekingPassThru(IUnknown* outer) : CRuntimeObject(outer) {}

STDMETHODIMP CSeekingPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    // The casts matter: each interface base has its own vtable pointer inside the object, and the
    // caller must get the one that matches riid.
    if (riid == IID_ISeekingPassThru) return GetInterface(static_cast<ISeekingPassThru*>(this), ppv);
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    if (riid == IID_IMediaPosition) return GetInterface(static_cast<IMediaPosition*>(this), ppv);
    return CRuntimeObject::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CSeekingPassThru::Init(BOOL bSupportRendering, IPin* pPin)
{
    // Null is refused because a null pin is how Init and Upstream recognize an object that is not
    // bound yet.
    if (pPin == nullptr) return E_POINTER;
    // The test and the assignment share one lock, so of two racing Init calls only one can
    // succeed.
    std::lock_guard<std::mutex> guard(mutex);
    if (pin != nullptr) return E_UNEXPECTED;
    // Stored without AddRef, so the pin must outlive the calls forwarded through it. A counted
    // pointer could form a cycle with an owner that holds this object.
    pin = pPin;
    renderer = bSupportRendering;
    return S_OK;
}

// Tries three steps in order: the bound pin, its peer, then the peer's interface. The first that
// fails sets the failure code. On success exactly one of the two pointers is set and failure stays
// S_OK.
CSeekingPassThru::Forward CSeekingPassThru::Upstream(REFIID iid)
{
    Forward to;
    IPin* bound;
    {
        // Only the copy is made under the lock. ConnectedTo and QueryInterface run other objects'
        // code, and a call from there back into this object would lock the non-recursive mutex a
        // second time.
        std::lock_guard<std::mutex> guard(mutex);
        bound = pin;
    }
    if (bound == nullptr) {
        to.failure = E_UNEXPECTED;
        return to;
    }
    ComPtr<IPin> peer;
    // Whatever code ConnectedTo fails with, the caller sees VFW_E_NOT_CONNECTED; success with a
    // null peer counts as unconnected too.
    if (FAILED(bound->ConnectedTo(peer.Put())) || !peer) {
        to.failure = VFW_E_NOT_CONNECTED;
        return to;
    }
    // Anything other than IID_IMediaSeeking lands in the position slot, so forwarding a third
    // interface needs a slot of its own here.
    void** slot = iid == IID_IMediaSeeking ? to.seeking.PutVoid() : to.position.PutVoid();
    if (FAILED(peer->QueryInterface(iid, slot)) || *slot == nullptr) {
        *slot = nullptr; // what a failed query wrote holds no reference
        // The forwarding methods test the pointer and not this code, so the slot has to be null
        // whenever a failure is set.
        to.failure = E_NOTIMPL;
    }
    return to;
}

STDMETHODIMP CSeekingPassThru::GetCapabilities(DWORD* pCapabilities)
{
    // The local Forward holds its reference until the method returns, so the interface stays alive
    // through the call even if the input is disconnected meanwhile.
    const Forward up = Upstream(IID_IMediaSeeking);
    return up.seeking ? up.seeking->GetCapabilities(pCapabilities) : up.failure;
}

STDMETHODIMP CSeekingPassThru::CheckCapabilities(DWORD* pCapabilities)
{
    const Forward up = Upstream(IID_IMediaSeeking);
    // When Upstream fails, the caller's DWORD stays as it came in.
    return up.seeking ? up.seeking->CheckCapabilities(pCapabilities) : up.failure;
}

STDMETHODIMP CSeekingPassThru::IsFormatSupported(const GUID* pFormat)
{
    const Forward up = Upstream(IID_IMediaSeeking);
    return up.seeking ? up.seeking->IsFormatSupported(pFormat) : up.failure;
}

STDMETHODIMP CSeekingPassThru::QueryPreferredFormat(GUID* pFormat)
{
    const Forward up = Upstream(IID_IMediaSeeking);
    return up.seeking ? up.seeking->QueryPreferredFormat(pFormat) : up.failure;
}

STDMETHODIMP CSeekingPassThru::GetTimeFormat(GUID* pFormat)
{
    const Forward up = Upstream(IID_IMediaSeeking);
    return up.seeking ? up.seeking->GetTimeFormat(pFormat) : up.failure;
}

STDMETHODIMP CSeekingPassThru::IsUsingTimeFormat(const GUID* pFormat)
{
    const Forward up = Upstream(IID_IMediaSeeking);
    return up.seeking ? up.seeking->IsUsingTimeFormat(pFormat) : up.failure;
}

STDMETHODIMP CSeekingPassThru::SetTimeFormat(const GUID* pFormat)
{
    const Forward up = Upstream(IID_IMediaSeeking);
    // No format is remembered here; the upstream pin's current format decides the units of the
    // LONGLONG positions in the other calls.
    return up.seeking ? up.seeking->SetTimeFormat(pFormat) : up.failure;
}

STDMETHODIMP CSeekingPassThru::GetDuration(LONGLONG* pDuration)
{
    const Forward up = Upstream(IID_IMediaSeeking);
    // The output is written only by the upstream pin, so on a failure from Upstream it keeps its
    // old content and the caller must test the result first.
    return up.seeking ? up.seeking->GetDuration(pDuration) : up.failure;
}

STDMETHODIMP CSeekingPassThru::GetStopPosition(LONGLONG* pStop)
{
    const Forward up = Upstream(IID_IMediaSeeking);
    return up.seeking ? up.seeking->GetStopPosition(pStop) : up.failure;
}

STDMETHODIMP CSeekingPassThru::GetCurrentPosition(LONGLONG* pCurrent)
{
    const Forward up = Upstream(IID_IMediaSeeking);
    return up.seeking ? up.seeking->GetCurrentPosition(pCurrent) : up.failure;
}

STDMETHODIMP CSeekingPassThru::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                                 const GUID* pSourceFormat)
{
    const Forward up = Upstream(IID_IMediaSeeking);
    return up.seeking ? up.seeking->ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat) : up.failure;
}

STDMETHODIMP CSeekingPassThru::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                            DWORD dwStopFlags)
{
    const Forward up = Upstream(IID_IMediaSeeking);
    // Success codes other than S_OK also come back as the upstream pin gave them.
    return up.seeking ? up.seeking->SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags) : up.failure;
}

STDMETHODIMP CSeekingPassThru::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop)
{
    const Forward up = Upstream(IID_IMediaSeeking);
    return up.seeking ? up.seeking->GetPositions(pCurrent, pStop) : up.failure;
}

STDMETHODIMP CSeekingPassThru::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest)
{
    const Forward up = Upstream(IID_IMediaSeeking);
    return up.seeking ? up.seeking->GetAvailable(pEarliest, pLatest) : up.failure;
}

STDMETHODIMP CSeekingPassThru::SetRate(double dRate)
{
    const Forward up = Upstream(IID_IMediaSeeking);
    return up.seeking ? up.seeking->SetRate(dRate) : up.failure;
}

STDMETHODIMP CSeekingPassThru::GetRate(double* pdRate)
{
    const Forward up = Upstream(IID_IMediaSeeking);
    return up.seeking ? up.seeking->GetRate(pdRate) : up.failure;
}

STDMETHODIMP CSeekingPassThru::GetPreroll(LONGLONG* pllPreroll)
{
    const Forward up = Upstream(IID_IMediaSeeking);
    return up.seeking ? up.seeking->GetPreroll(pllPreroll) : up.failure;
}

STDMETHODIMP CSeekingPassThru::GetTypeInfoCount(UINT*)
{
    return E_NOTIMPL;
}

STDMETHODIMP CSeekingPassThru::GetTypeInfo(UINT, DWORD, void**)
{
    return E_NOTIMPL;
}

STDMETHODIMP CSeekingPassThru::GetIDsOfNames(REFIID, LPOLESTR*, UINT, DWORD, LONG*)
{
    return E_NOTIMPL;
}

STDMETHODIMP CSeekingPassThru::Invoke(LONG, REFIID, DWORD, WORD, void*, void*, void*, UINT*)
{
    // A late-bound caller therefore cannot reach the position methods; they work only through the
    // IMediaPosition vtable.
    return E_NOTIMPL;
}

STDMETHODIMP CSeekingPassThru::get_Duration(REFTIME* plength)
{
    // The two interfaces are looked up independently. With a peer that has IMediaSeeking but not
    // IMediaPosition, GetDuration is forwarded while get_Duration answers E_NOTIMPL.
    const Forward up = Upstream(IID_IMediaPosition);
    return up.position ? up.position->get_Duration(plength) : up.failure;
}

STDMETHODIMP CSeekingPassThru::put_CurrentPosition(REFTIME llTime)
{
    const Forward up = Upstream(IID_IMediaPosition);
    // The time goes on as REFTIME seconds; it is not converted and sent through SetPositions.
    return up.position ? up.position->put_CurrentPosition(llTime) : up.failure;
}

STDMETHODIMP CSeekingPassThru::get_CurrentPosition(REFTIME* pllTime)
{
    const Forward up = Upstream(IID_IMediaPosition);
    return up.position ? up.position->get_CurrentPosition(pllTime) : up.failure;
}

STDMETHODIMP CSeekingPassThru::get_StopTime(REFTIME* pllTime)
{
    const Forward up = Upstream(IID_IMediaPosition);
    return up.position ? up.position->get_StopTime(pllTime) : up.failure;
}

STDMETHODIMP CSeekingPassThru::put_StopTime(REFTIME llTime)
{
    const Forward up = Upstream(IID_IMediaPosition);
    return up.position ? up.position->put_StopTime(llTime) : up.failure;
}

STDMETHODIMP CSeekingPassThru::get_PrerollTime(REFTIME* pllTime)
{
    const Forward up = Upstream(IID_IMediaPosition);
    return up.position ? up.position->get_PrerollTime(pllTime) : up.failure;
}

STDMETHODIMP CSeekingPassThru::put_PrerollTime(REFTIME llTime)
{
    const Forward up = Upstream(IID_IMediaPosition);
    return up.position ? up.position->put_PrerollTime(llTime) : up.failure;
}

STDMETHODIMP CSeekingPassThru::put_Rate(double dRate)
{
    const Forward up = Upstream(IID_IMediaPosition);
    // Goes to the peer's IMediaPosition and not through SetRate, so how the two rates relate is up
    // to the upstream pin.
    return up.position ? up.position->put_Rate(dRate) : up.failure;
}

STDMETHODIMP CSeekingPassThru::get_Rate(double* pdRate)
{
    const Forward up = Upstream(IID_IMediaPosition);
    return up.position ? up.position->get_Rate(pdRate) : up.failure;
}

STDMETHODIMP CSeekingPassThru::CanSeekForward(LONG* pCanSeekForward)
{
    const Forward up = Upstream(IID_IMediaPosition);
    return up.position ? up.position->CanSeekForward(pCanSeekForward) : up.failure;
}

STDMETHODIMP CSeekingPassThru::CanSeekBackward(LONG* pCanSeekBackward)
{
    const Forward up = Upstream(IID_IMediaPosition);
    // A failure here says nothing about the direction: the flag is then not set by this object.
    return up.position ? up.position->CanSeekBackward(pCanSeekBackward) : up.failure;
}

} // namespace ndxrt
