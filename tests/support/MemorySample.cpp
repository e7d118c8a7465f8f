// CMemorySample: the memory-backed test sample (see the header for its rules).
#include "tests/support/MemorySample.h"

#include "platform/win32/CritSec.h"

CMemorySample::CMemorySample(LONG size, bool offerSilence)
    : buffer(static_cast<size_t>(size > 0 ? size : 0), BYTE{0}),
      actualLength(size > 0 ? size : 0),
      offersSilence(offerSilence)
{
}

ComPtr<CMemorySample> CMemorySample::Create(LONG size, bool offerSilence)
{
    return ComPtr<CMemorySample>::Attach(new CMemorySample(size, offerSilence));
}

STDMETHODIMP CMemorySample::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IMediaSample)
        *ppv = static_cast<IMediaSample*>(this);
    else if (riid == IID_ISilenceFlag && offersSilence)
        *ppv = static_cast<ISilenceFlag*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CMemorySample::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refs)); }

STDMETHODIMP_(ULONG) CMemorySample::Release()
{
    LONG left = InterlockedDecrement(&refs);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

STDMETHODIMP CMemorySample::GetPointer(BYTE** ppBuffer)
{
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = buffer.data();
    return S_OK;
}

STDMETHODIMP_(LONG) CMemorySample::GetSize() { return static_cast<LONG>(buffer.size()); }

void CMemorySample::TimePair::Set(const LONGLONG* s, const LONGLONG* e)
{
    hasStart = s != nullptr;
    hasEnd = s != nullptr && e != nullptr;
    start = hasStart ? *s : 0;
    end = hasEnd ? *e : 0;
}

HRESULT CMemorySample::TimePair::Get(LONGLONG* s, LONGLONG* e, HRESULT notSet) const
{
    if (!s || !e) return E_POINTER;
    if (!hasStart) return notSet;
    *s = start;
    if (hasEnd) {
        *e = end;
        return S_OK;
    }
    *e = start == INT64_MAX ? INT64_MAX : start + 1; // no overflow at the end of the range
    return VFW_S_NO_STOP_TIME;
}

STDMETHODIMP CMemorySample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end)
{
    return times.Get(start, end, kSampleTimeNotSet);
}

STDMETHODIMP CMemorySample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end)
{
    times.Set(start, end);
    return S_OK;
}

STDMETHODIMP CMemorySample::IsSyncPoint() { return syncPoint ? S_OK : S_FALSE; }
STDMETHODIMP CMemorySample::SetSyncPoint(BOOL sync)
{
    syncPoint = sync != FALSE;
    return S_OK;
}

STDMETHODIMP CMemorySample::IsPreroll() { return preroll ? S_OK : S_FALSE; }
STDMETHODIMP CMemorySample::SetPreroll(BOOL value)
{
    preroll = value != FALSE;
    return S_OK;
}

STDMETHODIMP CMemorySample::IsDiscontinuity() { return discontinuity ? S_OK : S_FALSE; }
STDMETHODIMP CMemorySample::SetDiscontinuity(BOOL value)
{
    discontinuity = value != FALSE;
    return S_OK;
}

STDMETHODIMP_(LONG) CMemorySample::GetActualDataLength() { return actualLength; }

STDMETHODIMP CMemorySample::SetActualDataLength(LONG length)
{
    if (FAILED(lengthFailure)) return lengthFailure;
    if (length < 0 || length > static_cast<LONG>(buffer.size())) return E_INVALIDARG;
    actualLength = length;
    return S_OK;
}

STDMETHODIMP CMemorySample::GetMediaType(AM_MEDIA_TYPE** type)
{
    if (!type) return E_POINTER;
    *type = nullptr;
    return S_FALSE;
}

STDMETHODIMP CMemorySample::SetMediaType(AM_MEDIA_TYPE*) { return E_NOTIMPL; }

STDMETHODIMP CMemorySample::GetMediaTime(LONGLONG* start, LONGLONG* end)
{
    return mediaTimes.Get(start, end, kMediaTimeNotSet);
}

STDMETHODIMP CMemorySample::SetMediaTime(LONGLONG* start, LONGLONG* end)
{
    mediaTimes.Set(start, end);
    return S_OK;
}

STDMETHODIMP_(LONG) CMemorySample::GetSilent() { return silent; }

STDMETHODIMP CMemorySample::SetSilent(LONG value)
{
    silent = value;
    return S_OK;
}
