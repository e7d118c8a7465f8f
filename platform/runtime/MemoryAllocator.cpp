// Memory allocator and its samples.
#include "platform/runtime/MemoryAllocator.h"

#include "platform/com/TaskMem.h"

#include <cstdint>
#include <new>

namespace ndxrt {

namespace {

// Carves one memory block into equal aligned buffers and lends them out as reference-counted
// samples. SetProperties fixes the layout, Commit builds block and samples, GetBuffer pops the
// free list, and a sample's last Release goes through ReturnSample to TakeBack, which pushes it
// back. Decommit, or the last sample to return after it, frees the pool. One mutex guards the
// properties, the free list, the counters and the committed flag; the owner reference held for
// each lent sample is dropped only after that mutex is released.
bool IsPowerOfTwo(LONG v)
{
    return v > 0 && (v & (v - 1)) == 0;
}

uint64_t RoundUp(uint64_t v, uint64_t align)
{
    // Works for any nonzero align: 100 with align 64 gives 163 / 64 = 2, times 64 = 128.
    return (v + align - 1) / align * align;
}

// One pool may not exceed what a signed 32-bit size can describe.
constexpr uint64_t kMaxPoolBytes = 0x7FFFFFFFull;

} // namespace

CMemSample::CMemSample(CMemAllocator* allocator, BYTE* buffer, LONG size) : allocator(allocator)
{
    SetBuffer(buffer, size);
}

STDMETHODIMP CMemSample::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMediaSample) return GetInterface(static_cast<IMediaSample*>(this), ppv);
    // Asked on each query, so a change of the setting also reaches samples already handed out.
    if (riid == IID_ISilenceFlag && allocator->OffersSilenceFlag())
        return GetInterface(static_cast<ISilenceFlag*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMemSample::AddRef()
{
    return static_cast<ULONG>(refs.Increment());
}

STDMETHODIMP_(ULONG) CMemSample::Release()
{
    LONG left = 0;
    // Already back in the pool: a Release too many changes nothing.
    if (!refs.Decrement(left)) return 0;
    if (left > 0) return static_cast<ULONG>(left);
    // This may free the whole pool, this sample included, and even the allocator, so no member may
    // be touched afterwards.
    allocator->ReturnSample(this);
    return 0;
}

CMemAllocator::CMemAllocator(IUnknown* outer) : CRuntimeObject(outer) {}

CMemAllocator::~CMemAllocator()
{
    // Every outstanding sample holds a reference, so all are back by now.
    FreePool();
}

STDMETHODIMP CMemAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    if (riid == IID_INdxAllocatorOptions) return GetInterface(static_cast<INdxAllocatorOptions*>(this), ppv);
    return CRuntimeObject::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual)
{
    if (pRequest == nullptr || pActual == nullptr) return E_POINTER;
    const ALLOCATOR_PROPERTIES request = *pRequest;
    std::lock_guard<std::mutex> guard(mutex);
    if (committed) return VFW_E_ALREADY_COMMITTED;
    if (outstanding > 0) return VFW_E_BUFFERS_OUTSTANDING;
    if (!IsPowerOfTwo(request.cbAlign)) return VFW_E_BADALIGN;
    // Zero passes here; it is Commit that refuses a zero count or size.
    if (request.cBuffers < 0 || request.cbBuffer < 0 || request.cbPrefix < 0) return E_INVALIDARG;
    props = request;
    *pActual = props;
    return S_OK;
}

STDMETHODIMP CMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps)
{
    if (pProps == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> guard(mutex);
    *pProps = props;
    return S_OK;
}

STDMETHODIMP CMemAllocator::Commit()
{
    std::lock_guard<std::mutex> guard(mutex);
    if (committed) return S_OK;
    // A pool that is still there fits the current properties, because SetProperties refuses
    // changes while samples are out.
    if (props.cBuffers <= 0 || props.cbBuffer <= 0) return VFW_E_SIZENOTSET;
    // Samples still out from before a Decommit: the pool is still there.
    if (block == nullptr) {
        HRESULT hr = AllocatePool();
        if (FAILED(hr)) return hr;
    }
    committed = true;
    return S_OK;
}

STDMETHODIMP CMemAllocator::Decommit()
{
    std::lock_guard<std::mutex> guard(mutex);
    if (!committed) return S_OK;
    committed = false;
    // Every waiter must wake: each finds committed false and fails with VFW_E_NOT_COMMITTED.
    returned.notify_all();
    if (outstanding == 0) FreePool();
    return S_OK;
}

HRESULT CMemAllocator::AllocatePool()
{
    const uint64_t align = static_cast<uint64_t>(props.cbAlign);
    const uint64_t prefix = RoundUp(static_cast<uint64_t>(props.cbPrefix), align);
    const uint64_t stride = RoundUp(prefix + static_cast<uint64_t>(props.cbBuffer), align);
    // Example: align 16, prefix 4, buffer 100 and 3 buffers give prefix 16, stride 128 and total 3
    // * 128 + 15 = 399. The extra align - 1 bytes leave room to move the start up to an aligned
    // address. The inputs are below 2^31, so the 64-bit arithmetic cannot wrap.
    const uint64_t total = stride * static_cast<uint64_t>(props.cBuffers) + align - 1;
    if (total > kMaxPoolBytes) return E_OUTOFMEMORY;

    block = static_cast<BYTE*>(CoTaskMemAlloc(static_cast<size_t>(total)));
    samples = new (std::nothrow) CMemSample*[static_cast<size_t>(props.cBuffers)]();
    if (block == nullptr || samples == nullptr) {
        FreePool();
        return E_OUTOFMEMORY;
    }
    const uintptr_t base = static_cast<uintptr_t>(RoundUp(reinterpret_cast<uintptr_t>(block), align));
    for (LONG i = 0; i < props.cBuffers; ++i) {
        // In that example the data starts at base + 16, + 144 and + 272. Each start is aligned,
        // with the prefix bytes directly before it.
        BYTE* data = reinterpret_cast<BYTE*>(base + static_cast<uintptr_t>(stride) * static_cast<uintptr_t>(i) +
                                             static_cast<uintptr_t>(prefix));
        CMemSample* sample = new (std::nothrow) CMemSample(this, data, props.cbBuffer);
        if (sample == nullptr) {
            FreePool();
            return E_OUTOFMEMORY;
        }
        samples[sampleCount++] = sample;
        sample->nextFree = freeList;
        freeList = sample;
    }
    return S_OK;
}

void CMemAllocator::FreePool()
{
    // Also clears a half-built pool: sampleCount counts only finished samples, and null pointers
    // are harmless to delete[] and CoTaskMemFree. Except in the destructor, the lock is held here.
    for (LONG i = 0; i < sampleCount; ++i) delete samples[i];
    delete[] samples;
    samples = nullptr;
    sampleCount = 0;
    freeList = nullptr;
    CoTaskMemFree(block);
    block = nullptr;
}

STDMETHODIMP CMemAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                                      DWORD dwFlags)
{
    if (ppBuffer == nullptr) return E_POINTER;
    *ppBuffer = nullptr;
    CMemSample* sample = nullptr;
    {
        std::unique_lock<std::mutex> guard(mutex);
        for (;;) {
            if (!committed) return VFW_E_NOT_COMMITTED;
            if (freeList != nullptr) break;
            if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
            ++waiters;
            // wait gives up the mutex while asleep, so another caller can take the returned sample
            // first; the loop then checks everything again.
            returned.wait(guard);
            --waiters;
        }
        sample = freeList;
        freeList = sample->nextFree;
        sample->nextFree = nullptr;
        sample->out = true;
        ++outstanding;
        sample->ResetProperties();
        sample->refs.Set(1);
    }
    // The sample keeps the allocator alive until it comes back.
    GetOwner()->AddRef();
    // Needs no lock: no other caller has the sample until *ppBuffer is set.
    sample->SetTime(pStartTime, pEndTime);
    if (dwFlags & AM_GBF_PREVFRAMESKIPPED) sample->SetDiscontinuity(TRUE);
    *ppBuffer = sample;
    return S_OK;
}

STDMETHODIMP CMemAllocator::ReleaseBuffer(IMediaSample* pBuffer)
{
    if (pBuffer == nullptr) return E_POINTER;
    {
        std::lock_guard<std::mutex> guard(mutex);
        CMemSample* sample = nullptr;
        for (LONG i = 0; i < sampleCount; ++i)
            if (static_cast<IMediaSample*>(samples[i]) == pBuffer) sample = samples[i];
        // Not ours: refuse rather than corrupt the pool.
        if (sample == nullptr) return E_INVALIDARG;
        const HRESULT hr = TakeBack(sample);
        if (FAILED(hr)) return hr;
    }
    // Last: this may be the reference that keeps the allocator alive.
    GetOwner()->Release();
    return S_OK;
}

HRESULT CMemAllocator::ReturnSample(CMemSample* sample)
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        const HRESULT hr = TakeBack(sample);
        if (FAILED(hr)) return hr;
    }
    // Outside the lock, because this Release may delete the allocator and its mutex with it.
    GetOwner()->Release();
    return S_OK;
}

HRESULT CMemAllocator::TakeBack(CMemSample* sample)
{
    // Already back, or still referenced: refuse rather than corrupt the pool.
    if (!sample->out || sample->refs.Get() != 0) return E_INVALIDARG;
    sample->ResetProperties();
    // Clearing out makes a second return fail the check above, so the owner reference is released
    // once per loan.
    sample->out = false;
    sample->nextFree = freeList;
    freeList = sample;
    --outstanding;
    // After a Decommit the last sample back frees the pool, which deletes sample too; it must not
    // be used below.
    if (!committed && outstanding == 0) FreePool();
    // Only a GetBuffer that waits needs waking.
    if (waiters > 0) returned.notify_one();
    return S_OK;
}

STDMETHODIMP CMemAllocator::SetSilenceFlagOffered(BOOL offered)
{
    // Any nonzero BOOL is stored as TRUE. Relaxed order is enough, as the flag guards no other
    // data.
    offerSilence.store(offered ? TRUE : FALSE, std::memory_order_relaxed);
    return S_OK;
}

STDMETHODIMP CMemAllocator::GetSilenceFlagOffered(BOOL* offered)
{
    if (offered == nullptr) return E_POINTER;
    *offered = offerSilence.load(std::memory_order_relaxed);
    return S_OK;
}

} // namespace ndxrt
