// The host's recording sink.
#include "host/graph/SinkFilter.h"

#include "platform/runtime/AllocatorOptions.h"

#include <cstring>

// Connects as an audio renderer and keeps a copy of whatever arrives, so that a test can inspect
// it afterwards. The pin does the streaming work and reads its behaviour settings from the filter
// under filterLock, while the records sit under a separate recordLock. A delivered sample passes
// the base class checks, then the planned failures, and then Record copies it. Stream events are
// noted before they are acted on. Where both locks are needed, filterLock is taken first, and new
// code must keep that order.
CSinkInputPin::CSinkInputPin(CSinkFilter* owner, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(u"sink input", owner, lock, phr, u"In"),
      sink(owner)
{}

HRESULT CSinkInputPin::CheckMediaType(const CMediaType* pmt)
{
    if (pmt == nullptr) return E_POINTER;
    CAutoLock guard(lock);
    if (sink->refuseTypes) return VFW_E_TYPE_NOT_ACCEPTED;
    // A custom check replaces the audio rule below altogether. It runs with the filter lock held,
    // so it should be quick.
    if (sink->typeCheck) return sink->typeCheck(*pmt);
    return pmt->majortype == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CSinkInputPin::GetMediaType(int position, CMediaType* pmt)
{
    if (pmt == nullptr) return E_POINTER;
    // Tested before the cast: -1 as a size_t would be huge and pass for the end of the list. With
    // two offered types, positions 0 and 1 give a type and 2 ends the list.
    if (position < 0) return E_INVALIDARG;
    CAutoLock guard(lock);
    if (static_cast<size_t>(position) >= sink->offered.size()) return VFW_S_NO_MORE_ITEMS;
    return pmt->Set(sink->offered[static_cast<size_t>(position)]);
}

STDMETHODIMP CSinkInputPin::GetAllocator(IMemAllocator** ppAllocator)
{
    CAutoLock guard(lock);
    HRESULT hr = CBaseInputPin::GetAllocator(ppAllocator);
    if (FAILED(hr)) return hr;
    ComPtr<INdxAllocatorOptions> options;
    // Both TRUE and FALSE are written, so each call applies the current setting. An allocator
    // without this interface is handed out as it is.
    if (SUCCEEDED((*ppAllocator)->QueryInterface(IID_INdxAllocatorOptions, options.PutVoid())))
        options->SetSilenceFlagOffered(sink->offerSilence ? TRUE : FALSE);
    return hr;
}

STDMETHODIMP CSinkInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly)
{
    if (pAllocator == nullptr) return E_POINTER;
    CAutoLock guard(lock);
    if (sink->enforceRequirements) {
        // Hold whatever the upstream pin decided to our buffer size.
        ALLOCATOR_PROPERTIES props{};
        HRESULT hr = pAllocator->GetProperties(&props);
        if (FAILED(hr)) return hr;
        // Only ever lowers the size: with a limit of 4096, a buffer of 8192 becomes 4096 and one
        // of 2048 stays. Count, alignment and prefix go back as they were read. If the allocator
        // refuses the change, the error goes to the upstream pin and the base class never sees the
        // allocator.
        if (props.cbBuffer > sink->requirements.cbBuffer) {
            props.cbBuffer = sink->requirements.cbBuffer;
            ALLOCATOR_PROPERTIES actual{};
            hr = pAllocator->SetProperties(&props, &actual);
            if (FAILED(hr)) return hr;
        }
    }
    return CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
}

STDMETHODIMP CSinkInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps)
{
    if (pProps == nullptr) return E_POINTER;
    CAutoLock guard(lock);
    if (!sink->hasRequirements) return E_NOTIMPL;
    *pProps = sink->requirements;
    return S_OK;
}

STDMETHODIMP CSinkInputPin::Receive(IMediaSample* pSample)
{
    HRESULT hr = CBaseInputPin::Receive(pSample);
    // Anything but S_OK, success codes included, ends here, so such a sample is neither recorded
    // nor counted against the planned failures.
    if (hr != S_OK) return hr;
    {
        CAutoLock guard(lock);
        if (sink->failuresLeft != 0) {
            // A negative count is never decremented and so fails without end. A count of 2 goes to
            // 1, then 0, and the third sample is recorded.
            if (sink->failuresLeft > 0) --sink->failuresLeft;
            std::lock_guard<std::mutex> records(sink->recordLock);
            ++sink->failedReceives;
            return sink->receiveFailure;
        }
    }
    // Called after filterLock is released, so copying the sample does not hold up the filter.
    return sink->Record(pSample);
}

STDMETHODIMP CSinkInputPin::EndOfStream()
{
    sink->RecordEvent(SinkEvent{SinkEventKind::EndOfStream});
    // The event is recorded in any state, but completion is announced only while the filter is
    // active and not flushing.
    if (!IsStopped() && !IsFlushing()) {
        // Converted to IBaseFilter first, because the receiver gets a bare number and with several
        // base classes the address of that part may differ from the object's.
        IBaseFilter* self = sink;
        sink->NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(self));
    }
    return S_OK;
}

STDMETHODIMP CSinkInputPin::BeginFlush()
{
    // Recorded ahead of the base call, so the event shows up even when that call fails.
    sink->RecordEvent(SinkEvent{SinkEventKind::BeginFlush});
    return CBaseInputPin::BeginFlush();
}

STDMETHODIMP CSinkInputPin::EndFlush()
{
    sink->RecordEvent(SinkEvent{SinkEventKind::EndFlush});
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP CSinkInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    sink->RecordEvent(SinkEvent{SinkEventKind::NewSegment, 0, tStart, tStop, dRate});
    return CBaseInputPin::NewSegment(tStart, tStop, dRate);
}

ComPtr<CSinkFilter> CSinkFilter::Create()
{
    HRESULT hr = S_OK;
    CSinkFilter* filter = NdxNew<CSinkFilter>(&hr);
    if (filter == nullptr) return {};
    // Held before hr is checked, so a filter whose construction failed is released on return.
    ComPtr<CSinkFilter> held(filter);
    if (FAILED(hr)) return {};
    return held;
}

// filterLock must stay declared ahead of input in the class, so that the lock exists when the pin
// is built with its address.
CSinkFilter::CSinkFilter(HRESULT* phr)
    : CBaseFilter(u"host sink", nullptr, &filterLock, CLSID_NdxHostSink),
      input(this, &filterLock, phr)
{}

CSinkFilter::~CSinkFilter() = default;

STDMETHODIMP CSinkFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CSinkFilter::GetPin(int n)
{
    return n == 0 ? &input : nullptr;
}

void CSinkFilter::RefuseTypes(bool refuse)
{
    CAutoLock guard(&filterLock);
    refuseTypes = refuse;
}

void CSinkFilter::SetTypeCheck(TypeCheck check)
{
    CAutoLock guard(&filterLock);
    // An empty check brings back the default audio rule.
    typeCheck = std::move(check);
}

HRESULT CSinkFilter::SetOfferedTypes(const AM_MEDIA_TYPE* types, int count)
{
    if (count < 0 || (count > 0 && types == nullptr)) return E_INVALIDARG;
    CAutoLock guard(&filterLock);
    try {
        // Filled on the side and moved in only when every copy succeeded, so a failure leaves the
        // earlier offer intact. A count of 0 clears it.
        std::vector<CMediaType> list(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            HRESULT hr = list[static_cast<size_t>(i)].Set(types[i]);
            if (FAILED(hr)) return hr;
        }
        offered = std::move(list);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void CSinkFilter::FailReceives(HRESULT hr, LONG count)
{
    CAutoLock guard(&filterLock);
    receiveFailure = hr;
    failuresLeft = count;
}

void CSinkFilter::SetAllocatorRequirements(const ALLOCATOR_PROPERTIES& props, bool enforce)
{
    CAutoLock guard(&filterLock);
    hasRequirements = true;
    requirements = props;
    // Read when an allocator is next agreed; one already in use is not touched.
    enforceRequirements = enforce;
}

void CSinkFilter::OfferSilenceFlag(bool offered)
{
    CAutoLock guard(&filterLock);
    offerSilence = offered;
}

HRESULT CSinkFilter::Record(IMediaSample* sample)
{
    try {
        ReceivedSample record;
        BYTE* data = nullptr;
        const LONG length = sample->GetActualDataLength();
        // A sample without readable data is still recorded, with empty data.
        if (SUCCEEDED(sample->GetPointer(&data)) && data != nullptr && length > 0)
            record.data.assign(data, data + length);
        record.size = sample->GetSize();
        record.timeResult = sample->GetTime(&record.start, &record.stop);
        record.syncPoint = sample->IsSyncPoint() == S_OK;
        record.discontinuity = sample->IsDiscontinuity() == S_OK;
        record.preroll = sample->IsPreroll() == S_OK;
        ComPtr<ISilenceFlag> flag;
        if (SUCCEEDED(sample->QueryInterface(IID_ISilenceFlag, flag.PutVoid())) && flag) {
            record.silenceOffered = true;
            record.silent = flag->GetSilent();
        }
        AM_MEDIA_TYPE* changed = nullptr;
        if (sample->GetMediaType(&changed) == S_OK && changed != nullptr) record.typeChanged = true;
        // GetMediaType hands over an allocated copy that the caller must free; only the fact of
        // the change is kept.
        DeleteMediaType(changed);

        // Locked only now that all calls into the sample are done. Sample and event are added
        // under one lock, so the index always matches: the first sample gets 0.
        std::lock_guard<std::mutex> guard(recordLock);
        samples.push_back(std::move(record));
        events.push_back(SinkEvent{SinkEventKind::Sample, samples.size() - 1});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void CSinkFilter::RecordEvent(const SinkEvent& event)
{
    std::lock_guard<std::mutex> guard(recordLock);
    try {
        events.push_back(event);
    } catch (const std::bad_alloc&) {}
}

std::vector<ReceivedSample> CSinkFilter::Samples() const
{
    std::lock_guard<std::mutex> guard(recordLock);
    return samples;
}

std::vector<SinkEvent> CSinkFilter::Events() const
{
    std::lock_guard<std::mutex> guard(recordLock);
    return events;
}

size_t CSinkFilter::SampleCount() const
{
    std::lock_guard<std::mutex> guard(recordLock);
    return samples.size();
}

LONG CSinkFilter::CountOf(SinkEventKind kind) const
{
    std::lock_guard<std::mutex> guard(recordLock);
    LONG count = 0;
    for (const SinkEvent& event : events)
        if (event.kind == kind) ++count;
    return count;
}

LONG CSinkFilter::FailedReceives() const
{
    std::lock_guard<std::mutex> guard(recordLock);
    return failedReceives;
}

std::vector<float> CSinkFilter::AllFloats() const
{
    std::lock_guard<std::mutex> guard(recordLock);
    std::vector<float> all;
    for (const ReceivedSample& sample : samples) {
        // Whole floats only: a sample of 10 bytes adds 2 floats and its last 2 bytes are left out.
        const size_t count = sample.data.size() / sizeof(float);
        const size_t at = all.size();
        all.resize(at + count);
        if (count > 0) std::memcpy(all.data() + at, sample.data.data(), count * sizeof(float));
    }
    return all;
}

void CSinkFilter::ClearRecords()
{
    std::lock_guard<std::mutex> guard(recordLock);
    // Events hold indexes into samples, so both lists are emptied together.
    samples.clear();
    events.clear();
    failedReceives = 0;
}
