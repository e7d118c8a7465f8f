// The runtime's memory allocator (CLSID_MemoryAllocator): a pool of aligned
// buffers handed out as media samples.
//
// - SetProperties only while decommitted with every sample back; the
//   alignment must be a power of two (VFW_E_BADALIGN), counts and sizes not
//   negative (E_INVALIDARG). The actual properties are the requested ones.
// - Commit allocates the pool (VFW_E_SIZENOTSET without buffers or size);
//   Decommit frees it at once, or when the last outstanding sample returns.
// - GetBuffer waits for a free sample while committed (AM_GBF_NOWAIT:
//   VFW_E_TIMEOUT instead); on a decommitted allocator, or when Decommit
//   comes while waiting, it fails with VFW_E_NOT_COMMITTED.
// - A sample returns to the pool at its last Release. ReleaseBuffer refuses
//   (E_INVALIDARG) a sample that is not one of ours or is still in use.
// - Each outstanding sample holds a reference on the allocator.
#pragma once

#include "platform/com/RefCount.h"
#include "platform/dshow/Interfaces.h"
#include "platform/dshow/MediaSampleImpl.h"
#include "platform/runtime/AllocatorOptions.h"
#include "platform/runtime/RuntimeObject.h"

#include <condition_variable>
#include <mutex>

namespace ndxrt {

class CMemAllocator;

// A pooled sample: what every sample has (CMediaSampleImpl) plus the pool's
// bookkeeping. Its IUnknown is its own: ISilenceFlag is offered while the
// allocator offers it, and the last Release gives the sample back to the
// pool instead of deleting it (the pool deletes its samples when it goes).
class CMemSample final : public CMediaSampleImpl<CSampleInterfaces> {
public:
    CMemSample(CMemAllocator* allocator, BYTE* buffer, LONG size);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    // The last Release resets the sample and gives it back to the allocator;
    // one more is refused and changes nothing.
    STDMETHODIMP_(ULONG) Release() override;

private:
    friend class CMemAllocator;

    CMemAllocator* allocator;
    CMemSample* nextFree = nullptr;
    CRefCount refs{0};
    bool out = false; // handed out, not yet back (guarded by the allocator's lock)
};

class CMemAllocator final : public CRuntimeObject, public IMemAllocator, public INdxAllocatorOptions {
public:
    explicit CMemAllocator(IUnknown* outer);
    ~CMemAllocator() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                           DWORD dwFlags) override;
    STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

    STDMETHODIMP SetSilenceFlagOffered(BOOL offered) override;
    STDMETHODIMP GetSilenceFlagOffered(BOOL* offered) override;

    bool OffersSilenceFlag() const { return offerSilence.load(std::memory_order_relaxed) != FALSE; }

private:
    friend class CMemSample;

    HRESULT AllocatePool();
    void FreePool();
    // Takes back a sample of this pool whose last reference went (its own
    // Release, which knows it is ours, so no search); E_INVALIDARG when it
    // is not out. Called without the lock.
    HRESULT ReturnSample(CMemSample* sample);
    // Puts a sample of this pool back on the free list; under the lock.
    HRESULT TakeBack(CMemSample* sample);

    std::mutex mutex;
    std::condition_variable returned;
    LONG waiters = 0; // GetBuffer calls waiting for a sample (under the lock)
    ALLOCATOR_PROPERTIES props{};
    bool committed = false;
    BYTE* block = nullptr; // task allocator, holds every buffer
    CMemSample** samples = nullptr;
    LONG sampleCount = 0;
    LONG outstanding = 0;
    CMemSample* freeList = nullptr;
    std::atomic<BOOL> offerSilence{FALSE};
};

} // namespace ndxrt
