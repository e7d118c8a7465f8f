// Memory allocator and its samples.
#include "platform/runtime/MemoryAllocator.h"

#include "platform/com/TaskMem.h"

#include <cstdint>
#include <new>

namespace ndxrt {

namespace {

bool IsPowerOfTwo(LONG v) { return v > 0 && (v & (v - 1)) == 0; }

uint64_t RoundUp(uint64_t v, uint64_t align) { return (v + align - 1) / align * align; }

// One pool may not exceed what a signed 32-bit size can describe.
constexpr uint64_t kMaxPoolBytes = 0x7FFFFFFFull;

} // namespace

CMemSample::CMemSample(CMemAllocator* allocator, BYTE* buffer, LONG size)
    : allocator(allocator), buffer(buffer), size(size), actual(size)
{
}

CMemSample::~CMemSample() { DeleteMediaType(mediaType); }

void CMemSample::Reset()
{
    actual = size;
    syncPoint = preroll = discontinuity = false;
    times = TimePair{};
    mediaTimes = TimePair{};
    if (mediaType != nullptr) {
        DeleteMediaType(mediaType);
        mediaType = nullptr;
    }
    silent.store(0, std::memory_order_relaxed);
}

STDMETHODIMP CMemSample::QueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMediaSample) return GetInterface(static_cast<IMediaSample*>(this), ppv);
    if (riid == IID_ISilenceFlag && allocator->OffersSilenceFlag())
        return GetInterface(static_cast<ISilenceFlag*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMemSample::AddRef() { return static_cast<ULONG>(refs.fetch_add(1) + 1); }

STDMETHODIMP_(ULONG) CMemSample::Release()
{
    LONG count = refs.load();
    do {
        // Already back in the pool: a Release too many changes nothing.
        if (count <= 0) return 0;
    } while (!refs.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel));
    if (count - 1 > 0) return static_cast<ULONG>(count - 1);
    allocator->ReturnSample(this);
    return 0;
}

STDMETHODIMP CMemSample::GetPointer(BYTE** ppBuffer)
{
    if (ppBuffer == nullptr) return E_POINTER;
    *ppBuffer = buffer;
    return S_OK;
}

STDMETHODIMP_(LONG) CMemSample::GetSize() { return size; }

STDMETHODIMP CMemSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end)
{
    if (start == nullptr || end == nullptr) return E_POINTER;
    if (!times.hasStart) return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = times.start;
    if (!times.hasEnd) {
        // One unit later, stopping at the end of the range: a host may stamp
        // a sample with the largest time there is.
        *end = times.start == INT64_MAX ? INT64_MAX : times.start + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *end = times.end;
    return S_OK;
}

STDMETHODIMP CMemSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end)
{
    times = TimePair{};
    if (start == nullptr) return S_OK;
    times.hasStart = true;
    times.start = *start;
    if (end != nullptr) {
        times.hasEnd = true;
        times.end = *end;
    }
    return S_OK;
}

STDMETHODIMP CMemSample::IsSyncPoint() { return syncPoint ? S_OK : S_FALSE; }

STDMETHODIMP CMemSample::SetSyncPoint(BOOL sync)
{
    syncPoint = sync != FALSE;
    return S_OK;
}

STDMETHODIMP CMemSample::IsPreroll() { return preroll ? S_OK : S_FALSE; }

STDMETHODIMP CMemSample::SetPreroll(BOOL value)
{
    preroll = value != FALSE;
    return S_OK;
}

STDMETHODIMP_(LONG) CMemSample::GetActualDataLength() { return actual; }

STDMETHODIMP CMemSample::SetActualDataLength(LONG length)
{
    if (length < 0 || length > size) return E_INVALIDARG;
    actual = length;
    return S_OK;
}

STDMETHODIMP CMemSample::GetMediaType(AM_MEDIA_TYPE** type)
{
    if (type == nullptr) return E_POINTER;
    *type = nullptr;
    if (mediaType == nullptr) return S_FALSE;
    *type = CreateMediaType(mediaType);
    return *type != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMemSample::SetMediaType(AM_MEDIA_TYPE* type)
{
    AM_MEDIA_TYPE* copy = nullptr;
    if (type != nullptr) {
        copy = CreateMediaType(type);
        if (copy == nullptr) return E_OUTOFMEMORY;
    }
    DeleteMediaType(mediaType);
    mediaType = copy;
    return S_OK;
}

STDMETHODIMP CMemSample::IsDiscontinuity() { return discontinuity ? S_OK : S_FALSE; }

STDMETHODIMP CMemSample::SetDiscontinuity(BOOL value)
{
    discontinuity = value != FALSE;
    return S_OK;
}

STDMETHODIMP CMemSample::GetMediaTime(LONGLONG* start, LONGLONG* end)
{
    if (start == nullptr || end == nullptr) return E_POINTER;
    if (!mediaTimes.hasStart) return VFW_E_MEDIA_TIME_NOT_SET;
    *start = mediaTimes.start;
    *end = mediaTimes.hasEnd                         ? mediaTimes.end
           : mediaTimes.start == INT64_MAX ? INT64_MAX
                                           : mediaTimes.start + 1;
    return S_OK;
}

STDMETHODIMP CMemSample::SetMediaTime(LONGLONG* start, LONGLONG* end)
{
    mediaTimes = TimePair{};
    if (start == nullptr) return S_OK;
    mediaTimes.hasStart = true;
    mediaTimes.start = *start;
    if (end != nullptr) {
        mediaTimes.hasEnd = true;
        mediaTimes.end = *end;
    }
    return S_OK;
}

STDMETHODIMP_(LONG) CMemSample::GetSilent() { return silent.load(std::memory_order_relaxed); }

STDMETHODIMP CMemSample::SetSilent(LONG value)
{
    silent.store(value, std::memory_order_relaxed);
    return S_OK;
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
    returned.notify_all();
    if (outstanding == 0) FreePool();
    return S_OK;
}

HRESULT CMemAllocator::AllocatePool()
{
    const uint64_t align = static_cast<uint64_t>(props.cbAlign);
    const uint64_t prefix = RoundUp(static_cast<uint64_t>(props.cbPrefix), align);
    const uint64_t stride = RoundUp(prefix + static_cast<uint64_t>(props.cbBuffer), align);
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
    for (LONG i = 0; i < sampleCount; ++i) delete samples[i];
    delete[] samples;
    samples = nullptr;
    sampleCount = 0;
    freeList = nullptr;
    CoTaskMemFree(block);
    block = nullptr;
}

STDMETHODIMP CMemAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                                      REFERENCE_TIME* pEndTime, DWORD dwFlags)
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
            returned.wait(guard);
            --waiters;
        }
        sample = freeList;
        freeList = sample->nextFree;
        sample->nextFree = nullptr;
        sample->out = true;
        ++outstanding;
        sample->Reset();
        sample->refs.store(1);
    }
    // The sample keeps the allocator alive until it comes back.
    GetOwner()->AddRef();
    sample->SetTime(pStartTime, pEndTime);
    if (dwFlags & AM_GBF_PREVFRAMESKIPPED) sample->discontinuity = true;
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
    GetOwner()->Release();
    return S_OK;
}

HRESULT CMemAllocator::TakeBack(CMemSample* sample)
{
    // Already back, or still referenced: refuse rather than corrupt the pool.
    if (!sample->out || sample->refs.load() != 0) return E_INVALIDARG;
    sample->Reset();
    sample->out = false;
    sample->nextFree = freeList;
    freeList = sample;
    --outstanding;
    if (!committed && outstanding == 0) FreePool();
    // Only a GetBuffer that waits needs waking.
    if (waiters > 0) returned.notify_one();
    return S_OK;
}

STDMETHODIMP CMemAllocator::SetSilenceFlagOffered(BOOL offered)
{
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
