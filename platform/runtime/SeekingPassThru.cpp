// Seeking pass-through: every call goes to the pin upstream of our input.
#include "platform/runtime/SeekingPassThru.h"

#include "platform/com/ComPtr.h"

namespace ndxrt {

CSeekingPassThru::CSeekingPassThru(IUnknown* outer) : CRuntimeObject(outer) {}

STDMETHODIMP CSeekingPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_ISeekingPassThru) return GetInterface(static_cast<ISeekingPassThru*>(this), ppv);
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    if (riid == IID_IMediaPosition) return GetInterface(static_cast<IMediaPosition*>(this), ppv);
    return CRuntimeObject::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CSeekingPassThru::Init(BOOL bSupportRendering, IPin* pPin)
{
    if (pPin == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> guard(mutex);
    if (pin != nullptr) return E_UNEXPECTED;
    pin = pPin;
    renderer = bSupportRendering;
    return S_OK;
}

HRESULT CSeekingPassThru::Upstream(REFIID iid, void** ppv)
{
    *ppv = nullptr;
    IPin* bound;
    {
        std::lock_guard<std::mutex> guard(mutex);
        bound = pin;
    }
    if (bound == nullptr) return E_UNEXPECTED;
    ComPtr<IPin> peer;
    if (FAILED(bound->ConnectedTo(peer.Put())) || !peer) return VFW_E_NOT_CONNECTED;
    if (FAILED(peer->QueryInterface(iid, ppv)) || *ppv == nullptr) {
        *ppv = nullptr;
        return E_NOTIMPL;
    }
    return S_OK;
}

STDMETHODIMP CSeekingPassThru::GetCapabilities(DWORD* pCapabilities)
{
    ComPtr<IMediaSeeking> upstream;
    HRESULT hr = Seeking(upstream.Put());
    return FAILED(hr) ? hr : upstream->GetCapabilities(pCapabilities);
}

STDMETHODIMP CSeekingPassThru::CheckCapabilities(DWORD* pCapabilities)
{
    ComPtr<IMediaSeeking> upstream;
    HRESULT hr = Seeking(upstream.Put());
    return FAILED(hr) ? hr : upstream->CheckCapabilities(pCapabilities);
}

STDMETHODIMP CSeekingPassThru::IsFormatSupported(const GUID* pFormat)
{
    ComPtr<IMediaSeeking> upstream;
    HRESULT hr = Seeking(upstream.Put());
    return FAILED(hr) ? hr : upstream->IsFormatSupported(pFormat);
}

STDMETHODIMP CSeekingPassThru::QueryPreferredFormat(GUID* pFormat)
{
    ComPtr<IMediaSeeking> upstream;
    HRESULT hr = Seeking(upstream.Put());
    return FAILED(hr) ? hr : upstream->QueryPreferredFormat(pFormat);
}

STDMETHODIMP CSeekingPassThru::GetTimeFormat(GUID* pFormat)
{
    ComPtr<IMediaSeeking> upstream;
    HRESULT hr = Seeking(upstream.Put());
    return FAILED(hr) ? hr : upstream->GetTimeFormat(pFormat);
}

STDMETHODIMP CSeekingPassThru::IsUsingTimeFormat(const GUID* pFormat)
{
    ComPtr<IMediaSeeking> upstream;
    HRESULT hr = Seeking(upstream.Put());
    return FAILED(hr) ? hr : upstream->IsUsingTimeFormat(pFormat);
}

STDMETHODIMP CSeekingPassThru::SetTimeFormat(const GUID* pFormat)
{
    ComPtr<IMediaSeeking> upstream;
    HRESULT hr = Seeking(upstream.Put());
    return FAILED(hr) ? hr : upstream->SetTimeFormat(pFormat);
}

STDMETHODIMP CSeekingPassThru::GetDuration(LONGLONG* pDuration)
{
    ComPtr<IMediaSeeking> upstream;
    HRESULT hr = Seeking(upstream.Put());
    return FAILED(hr) ? hr : upstream->GetDuration(pDuration);
}

STDMETHODIMP CSeekingPassThru::GetStopPosition(LONGLONG* pStop)
{
    ComPtr<IMediaSeeking> upstream;
    HRESULT hr = Seeking(upstream.Put());
    return FAILED(hr) ? hr : upstream->GetStopPosition(pStop);
}

STDMETHODIMP CSeekingPassThru::GetCurrentPosition(LONGLONG* pCurrent)
{
    ComPtr<IMediaSeeking> upstream;
    HRESULT hr = Seeking(upstream.Put());
    return FAILED(hr) ? hr : upstream->GetCurrentPosition(pCurrent);
}

STDMETHODIMP CSeekingPassThru::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source, const GUID* pSourceFormat)
{
    ComPtr<IMediaSeeking> upstream;
    HRESULT hr = Seeking(upstream.Put());
    return FAILED(hr) ? hr : upstream->ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat);
}

STDMETHODIMP CSeekingPassThru::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags)
{
    ComPtr<IMediaSeeking> upstream;
    HRESULT hr = Seeking(upstream.Put());
    return FAILED(hr) ? hr : upstream->SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags);
}

STDMETHODIMP CSeekingPassThru::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop)
{
    ComPtr<IMediaSeeking> upstream;
    HRESULT hr = Seeking(upstream.Put());
    return FAILED(hr) ? hr : upstream->GetPositions(pCurrent, pStop);
}

STDMETHODIMP CSeekingPassThru::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest)
{
    ComPtr<IMediaSeeking> upstream;
    HRESULT hr = Seeking(upstream.Put());
    return FAILED(hr) ? hr : upstream->GetAvailable(pEarliest, pLatest);
}

STDMETHODIMP CSeekingPassThru::SetRate(double dRate)
{
    ComPtr<IMediaSeeking> upstream;
    HRESULT hr = Seeking(upstream.Put());
    return FAILED(hr) ? hr : upstream->SetRate(dRate);
}

STDMETHODIMP CSeekingPassThru::GetRate(double* pdRate)
{
    ComPtr<IMediaSeeking> upstream;
    HRESULT hr = Seeking(upstream.Put());
    return FAILED(hr) ? hr : upstream->GetRate(pdRate);
}

STDMETHODIMP CSeekingPassThru::GetPreroll(LONGLONG* pllPreroll)
{
    ComPtr<IMediaSeeking> upstream;
    HRESULT hr = Seeking(upstream.Put());
    return FAILED(hr) ? hr : upstream->GetPreroll(pllPreroll);
}

STDMETHODIMP CSeekingPassThru::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }

STDMETHODIMP CSeekingPassThru::GetTypeInfo(UINT, DWORD, void**) { return E_NOTIMPL; }

STDMETHODIMP CSeekingPassThru::GetIDsOfNames(REFIID, LPOLESTR*, UINT, DWORD, LONG*) { return E_NOTIMPL; }

STDMETHODIMP CSeekingPassThru::Invoke(LONG, REFIID, DWORD, WORD, void*, void*, void*, UINT*) { return E_NOTIMPL; }

STDMETHODIMP CSeekingPassThru::get_Duration(REFTIME* plength)
{
    ComPtr<IMediaPosition> upstream;
    HRESULT hr = Position(upstream.Put());
    return FAILED(hr) ? hr : upstream->get_Duration(plength);
}

STDMETHODIMP CSeekingPassThru::put_CurrentPosition(REFTIME llTime)
{
    ComPtr<IMediaPosition> upstream;
    HRESULT hr = Position(upstream.Put());
    return FAILED(hr) ? hr : upstream->put_CurrentPosition(llTime);
}

STDMETHODIMP CSeekingPassThru::get_CurrentPosition(REFTIME* pllTime)
{
    ComPtr<IMediaPosition> upstream;
    HRESULT hr = Position(upstream.Put());
    return FAILED(hr) ? hr : upstream->get_CurrentPosition(pllTime);
}

STDMETHODIMP CSeekingPassThru::get_StopTime(REFTIME* pllTime)
{
    ComPtr<IMediaPosition> upstream;
    HRESULT hr = Position(upstream.Put());
    return FAILED(hr) ? hr : upstream->get_StopTime(pllTime);
}

STDMETHODIMP CSeekingPassThru::put_StopTime(REFTIME llTime)
{
    ComPtr<IMediaPosition> upstream;
    HRESULT hr = Position(upstream.Put());
    return FAILED(hr) ? hr : upstream->put_StopTime(llTime);
}

STDMETHODIMP CSeekingPassThru::get_PrerollTime(REFTIME* pllTime)
{
    ComPtr<IMediaPosition> upstream;
    HRESULT hr = Position(upstream.Put());
    return FAILED(hr) ? hr : upstream->get_PrerollTime(pllTime);
}

STDMETHODIMP CSeekingPassThru::put_PrerollTime(REFTIME llTime)
{
    ComPtr<IMediaPosition> upstream;
    HRESULT hr = Position(upstream.Put());
    return FAILED(hr) ? hr : upstream->put_PrerollTime(llTime);
}

STDMETHODIMP CSeekingPassThru::put_Rate(double dRate)
{
    ComPtr<IMediaPosition> upstream;
    HRESULT hr = Position(upstream.Put());
    return FAILED(hr) ? hr : upstream->put_Rate(dRate);
}

STDMETHODIMP CSeekingPassThru::get_Rate(double* pdRate)
{
    ComPtr<IMediaPosition> upstream;
    HRESULT hr = Position(upstream.Put());
    return FAILED(hr) ? hr : upstream->get_Rate(pdRate);
}

STDMETHODIMP CSeekingPassThru::CanSeekForward(LONG* pCanSeekForward)
{
    ComPtr<IMediaPosition> upstream;
    HRESULT hr = Position(upstream.Put());
    return FAILED(hr) ? hr : upstream->CanSeekForward(pCanSeekForward);
}

STDMETHODIMP CSeekingPassThru::CanSeekBackward(LONG* pCanSeekBackward)
{
    ComPtr<IMediaPosition> upstream;
    HRESULT hr = Position(upstream.Put());
    return FAILED(hr) ? hr : upstream->CanSeekBackward(pCanSeekBackward);
}

} // namespace ndxrt
