// CMemorySample: the memory-backed sample (see the header for its rules).
#include "tests/support/MemorySample.h"

#include <new>

namespace {
// Hands the base class a buffer, owned or borrowed, through SetBuffer, and lets QueryInterface,
// SetActualDataLength and GetMediaTime each settle one special case before or after calling the
// base.
constexpr std::align_val_t kAlignment{64};
}

// Memory from the aligned new must go back through the delete[] that takes the same alignment.
void CMemorySample::AlignedDelete::operator()(BYTE* p) const
{
    ::operator delete[](p, kAlignment);
}

CMemorySample::CMemorySample(LONG size, bool offerSilence)
    : storage(new (kAlignment) BYTE[static_cast<size_t>(size > 0 ? size : 0)]()),
      offersSilence(offerSilence)
{
    SetBuffer(storage.get(), size);
}

CMemorySample::CMemorySample(BYTE* data, LONG size, bool offerSilence) : offersSilence(offerSilence)
{
    // storage stays null here, so the destructor leaves the caller's bytes alone.
    SetBuffer(data, size);
}

ComPtr<CMemorySample> CMemorySample::Create(LONG size, bool offerSilence)
{
    return ComPtr<CMemorySample>::Attach(new CMemorySample(size, offerSilence));
}

ComPtr<CMemorySample> CMemorySample::Over(BYTE* data, LONG size, bool offerSilence)
{
    return ComPtr<CMemorySample>::Attach(new CMemorySample(data, size, offerSilence));
}

STDMETHODIMP CMemorySample::QueryInterface(REFIID riid, void** ppv)
{
    // A null ppv falls through to the base, which answers E_POINTER.
    if (ppv != nullptr && riid == IID_ISilenceFlag && !offersSilence) {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    return CUnknownImpl::QueryInterface(riid, ppv);
}

STDMETHODIMP CMemorySample::SetActualDataLength(LONG length)
{
    if (FAILED(lengthFailure)) return lengthFailure;
    return CMediaSampleImpl::SetActualDataLength(length);
}

STDMETHODIMP CMemorySample::SetMediaType(AM_MEDIA_TYPE*)
{
    return E_NOTIMPL;
}

STDMETHODIMP CMemorySample::GetMediaTime(LONGLONG* start, LONGLONG* end)
{
    const HRESULT hr = CMediaSampleImpl::GetMediaTime(start, end);
    // Only S_OK is replaced, so a failure such as an unset media time reaches the caller
    // unchanged.
    return hr == S_OK && !MediaTimes().hasEnd ? VFW_S_NO_STOP_TIME : hr;
}
