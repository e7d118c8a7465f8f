// The runtime's seeking pass-through (CLSID_SeekingPassThru): a filter's
// output pin aggregates it to answer IMediaSeeking and IMediaPosition by
// asking the pin connected upstream of the filter's input pin.
//
// Init(renderer, pin) binds it once (E_UNEXPECTED the second time); the pin
// is not counted, since it belongs to the same filter as the outer object.
// A renderer binding behaves like a plain one: every call goes upstream.
// Before Init a call answers E_UNEXPECTED; with the input unconnected
// VFW_E_NOT_CONNECTED; when the upstream pin lacks the interface E_NOTIMPL.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/dshow/Interfaces.h"
#include "platform/runtime/RuntimeObject.h"

#include <mutex>

namespace ndxrt {

class CSeekingPassThru final : public CRuntimeObject,
                               public ISeekingPassThru,
                               public IMediaSeeking,
                               public IMediaPosition {
public:
    explicit CSeekingPassThru(IUnknown* outer);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP Init(BOOL bSupportRendering, IPin* pPin) override;

    // IMediaSeeking
    STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
    STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
    STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                   const GUID* pSourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    STDMETHODIMP SetRate(double dRate) override;
    STDMETHODIMP GetRate(double* pdRate) override;
    STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

    // IDispatch: no type information.
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
    STDMETHODIMP GetTypeInfo(UINT iTInfo, DWORD lcid, void** ppTInfo) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT cNames, DWORD lcid, LONG* dispIds) override;
    STDMETHODIMP Invoke(LONG dispId, REFIID riid, DWORD lcid, WORD flags, void* params, void* result, void* excepInfo,
                        UINT* argErr) override;

    // IMediaPosition
    STDMETHODIMP get_Duration(REFTIME* plength) override;
    STDMETHODIMP put_CurrentPosition(REFTIME llTime) override;
    STDMETHODIMP get_CurrentPosition(REFTIME* pllTime) override;
    STDMETHODIMP get_StopTime(REFTIME* pllTime) override;
    STDMETHODIMP put_StopTime(REFTIME llTime) override;
    STDMETHODIMP get_PrerollTime(REFTIME* pllTime) override;
    STDMETHODIMP put_PrerollTime(REFTIME llTime) override;
    STDMETHODIMP put_Rate(double dRate) override;
    STDMETHODIMP get_Rate(double* pdRate) override;
    STDMETHODIMP CanSeekForward(LONG* pCanSeekForward) override;
    STDMETHODIMP CanSeekBackward(LONG* pCanSeekBackward) override;

private:
    // Where one forwarded call goes: the upstream pin's IMediaSeeking or
    // IMediaPosition (the one asked for), held for the call; or neither, and
    // the answer to give in the call's place.
    struct Forward {
        ComPtr<IMediaSeeking> seeking;
        ComPtr<IMediaPosition> position;
        HRESULT failure = S_OK;
    };
    // iid is IID_IMediaSeeking or IID_IMediaPosition.
    Forward Upstream(REFIID iid);

    std::mutex mutex;
    IPin* pin = nullptr; // not counted
    BOOL renderer = FALSE;
};

} // namespace ndxrt
