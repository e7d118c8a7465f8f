// The host's memory-fed audio source.
#include "host/graph/SourceFilter.h"

#include <algorithm>
#include <cstring>

// Feeds audio from the caller's memory into a graph, on the caller's own thread. The pin offers a
// list of types and sizes the buffers when it connects; the filter's push methods all end in
// PushFilled, which takes a buffer from the pin, fills it, stamps it and delivers it. Types must
// be set while the pin is disconnected, and pushing needs a connection. The seeking interface only
// stores and returns values under the filter lock: a new position or rate does not change what is
// pushed.
CSourceOutputPin::CSourceOutputPin(CSourceFilter* owner, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(u"source output", owner, lock, phr, u"Out")
{}

CSourceOutputPin::~CSourceOutputPin() = default;

STDMETHODIMP CSourceOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    // Seeking is offered on the output pin, and every other interface is left to the base class.
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CSourceOutputPin::CheckMediaType(const CMediaType* pmt)
{
    if (pmt == nullptr) return E_POINTER;
    // Only a type equal to an offered one is accepted, so an empty list refuses every connection.
    for (const CMediaType& type : offered)
        if (type == *pmt) return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CSourceOutputPin::GetMediaType(int position, CMediaType* pmt)
{
    if (pmt == nullptr) return E_POINTER;
    // Checked before the cast, which would turn a negative position into a huge one and report the
    // end of the list instead.
    if (position < 0) return E_INVALIDARG;
    if (static_cast<size_t>(position) >= offered.size()) return VFW_S_NO_MORE_ITEMS;
    return pmt->Set(offered[static_cast<size_t>(position)]);
}

HRESULT CSourceOutputPin::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request)
{
    if (alloc == nullptr || request == nullptr) return E_POINTER;
    const WAVEFORMATEX* format = WaveFormatOf(mt);
    // Falls back to 1 when there is no wave format or its block size is 0, so frames then count as
    // bytes.
    const LONG blockAlign = format != nullptr && format->nBlockAlign != 0 ? format->nBlockAlign : 1;
    // Worked out in 64 bits so that the range check below can see an overflow. For example, 480
    // frames of 8 bytes ask for 3840 bytes.
    const LONGLONG wanted = static_cast<LONGLONG>(bufferFrames) * blockAlign;
    if (wanted > 0x7FFFFFFF) return E_INVALIDARG;
    // The request arrives with the downstream pin's wishes, and the larger value wins: 3840 wanted
    // against 4096 requested stays 4096.
    request->cbBuffer = std::max(request->cbBuffer, static_cast<LONG>(wanted));
    request->cBuffers = std::max(request->cBuffers, bufferCount);
    request->cbAlign = std::max<LONG>(request->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = alloc->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    *request = actual;
    return S_OK;
}

STDMETHODIMP CSourceOutputPin::GetCapabilities(DWORD* pCapabilities)
{
    if (pCapabilities == nullptr) return E_POINTER;
    *pCapabilities = 0x1 | 0x2 | 0x8; // seek absolute and forwards, duration
    return S_OK;
}

STDMETHODIMP CSourceOutputPin::CheckCapabilities(DWORD*)
{
    return E_NOTIMPL;
}
STDMETHODIMP CSourceOutputPin::IsFormatSupported(const GUID*)
{
    return E_NOTIMPL;
}
STDMETHODIMP CSourceOutputPin::QueryPreferredFormat(GUID*)
{
    return E_NOTIMPL;
}
// No time format is reported or converted; positions are plain numbers in whatever unit
// SetSeekingState was given.
STDMETHODIMP CSourceOutputPin::GetTimeFormat(GUID*)
{
    return E_NOTIMPL;
}
STDMETHODIMP CSourceOutputPin::IsUsingTimeFormat(const GUID*)
{
    return E_NOTIMPL;
}
STDMETHODIMP CSourceOutputPin::SetTimeFormat(const GUID*)
{
    return E_NOTIMPL;
}

STDMETHODIMP CSourceOutputPin::GetDuration(LONGLONG* pDuration)
{
    if (pDuration == nullptr) return E_POINTER;
    CAutoLock guard(lock);
    *pDuration = duration;
    return S_OK;
}

STDMETHODIMP CSourceOutputPin::GetStopPosition(LONGLONG* pStop)
{
    if (pStop == nullptr) return E_POINTER;
    CAutoLock guard(lock);
    *pStop = stopPosition;
    return S_OK;
}

STDMETHODIMP CSourceOutputPin::GetCurrentPosition(LONGLONG* pCurrent)
{
    if (pCurrent == nullptr) return E_POINTER;
    CAutoLock guard(lock);
    *pCurrent = current;
    return S_OK;
}

STDMETHODIMP CSourceOutputPin::ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*)
{
    return E_NOTIMPL;
}

STDMETHODIMP CSourceOutputPin::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                            DWORD dwStopFlags)
{
    CAutoLock guard(lock);
    // Positioning flags: 0 = no change, anything else takes the value as absolute.
    if (dwCurrentFlags != 0 && pCurrent == nullptr) return E_POINTER;
    // Both pointers are checked before either value is stored, so a refused call changes nothing.
    if (dwStopFlags != 0 && pStop == nullptr) return E_POINTER;
    if (dwCurrentFlags != 0) current = *pCurrent;
    if (dwStopFlags != 0) stopPosition = *pStop;
    return S_OK;
}

STDMETHODIMP CSourceOutputPin::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop)
{
    CAutoLock guard(lock);
    // A null pointer means that value is not wanted and is no error.
    if (pCurrent != nullptr) *pCurrent = current;
    if (pStop != nullptr) *pStop = stopPosition;
    return S_OK;
}

STDMETHODIMP CSourceOutputPin::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest)
{
    CAutoLock guard(lock);
    if (pEarliest != nullptr) *pEarliest = 0;
    if (pLatest != nullptr) *pLatest = duration;
    return S_OK;
}

STDMETHODIMP CSourceOutputPin::SetRate(double dRate)
{
    // Only 0 is refused; a negative rate is stored like any other.
    if (dRate == 0.0) return E_INVALIDARG;
    CAutoLock guard(lock);
    seekRate = dRate;
    return S_OK;
}

STDMETHODIMP CSourceOutputPin::GetRate(double* pdRate)
{
    if (pdRate == nullptr) return E_POINTER;
    CAutoLock guard(lock);
    *pdRate = seekRate;
    return S_OK;
}

STDMETHODIMP CSourceOutputPin::GetPreroll(LONGLONG* pllPreroll)
{
    if (pllPreroll == nullptr) return E_POINTER;
    *pllPreroll = 0;
    return S_OK;
}

ComPtr<CSourceFilter> CSourceFilter::Create(WORD channels, DWORD rate)
{
    HRESULT hr = S_OK;
    CSourceFilter* filter = NdxNew<CSourceFilter>(channels, rate, &hr);
    if (filter == nullptr) return {};
    ComPtr<CSourceFilter> held(filter);
    if (FAILED(hr)) return {};
    return held;
}

CSourceFilter::CSourceFilter(WORD channels, DWORD rate, HRESULT* phr)
    : CBaseFilter(u"host source", nullptr, &filterLock, CLSID_NdxHostSource),
      output(this, &filterLock, phr)
{
    HRESULT hr = SetFormat(channels, rate);
    // Written only on failure, so an error already reported by the base class or the pin is not
    // replaced by success.
    if (FAILED(hr) && phr != nullptr) *phr = hr;
}

CSourceFilter::~CSourceFilter() = default;

CBasePin* CSourceFilter::GetPin(int n)
{
    return n == 0 ? &output : nullptr;
}

HRESULT CSourceFilter::SetFormat(WORD channels, DWORD rate)
{
    CMediaType type;
    HRESULT hr = MakeFloatAudioType(channels, rate, &type);
    if (FAILED(hr)) return hr;
    return SetOfferedTypes(&type, 1);
}

HRESULT CSourceFilter::SetOfferedTypes(const AM_MEDIA_TYPE* types, int count)
{
    if (count < 0 || (count > 0 && types == nullptr)) return E_INVALIDARG;
    CAutoLock guard(&filterLock);
    // The list cannot change under a connection that was agreed from it.
    if (output.IsConnected()) return VFW_E_ALREADY_CONNECTED;
    try {
        // Filled on the side and moved in at the end, so a type that cannot be copied leaves the
        // old list in place.
        std::vector<CMediaType> list(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            HRESULT hr = list[static_cast<size_t>(i)].Set(types[i]);
            if (FAILED(hr)) return hr;
        }
        output.offered = std::move(list);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void CSourceFilter::SetBufferFrames(LONG frames, LONG buffers)
{
    CAutoLock guard(&filterLock);
    // Raised to at least 1, so 0 frames in 0 buffers becomes one buffer of one frame. The values
    // count when buffer sizes are next decided, not for an allocator already set up.
    output.bufferFrames = std::max<LONG>(frames, 1);
    output.bufferCount = std::max<LONG>(buffers, 1);
}

void CSourceFilter::SetSeekingState(LONGLONG duration, LONGLONG current, LONGLONG stop)
{
    CAutoLock guard(&filterLock);
    output.duration = duration;
    output.current = current;
    output.stopPosition = stop;
}

// Takes no lock itself, so callers hold it while they use the result, which points into the pin's
// own types. Connected, it is the agreed format; otherwise the first one offered, or null when
// there is none.
const WAVEFORMATEX* CSourceFilter::CurrentFormat() const
{
    if (output.IsConnected()) return WaveFormatOf(output.CurrentMediaType());
    return output.offered.empty() ? nullptr : WaveFormatOf(output.offered.front());
}

WORD CSourceFilter::Channels() const
{
    CAutoLock guard(lock);
    const WAVEFORMATEX* format = CurrentFormat();
    // The value is copied out before the lock is released, so no pointer to the format escapes.
    return format != nullptr ? format->nChannels : 0;
}

DWORD CSourceFilter::Rate() const
{
    CAutoLock guard(lock);
    const WAVEFORMATEX* format = CurrentFormat();
    return format != nullptr ? format->nSamplesPerSec : 0;
}

LONG CSourceFilter::BlockAlign() const
{
    CAutoLock guard(lock);
    const WAVEFORMATEX* format = CurrentFormat();
    return format != nullptr ? format->nBlockAlign : 0;
}

HRESULT CSourceFilter::PushBytes(const void* data, LONG bytes, const PushOptions& options)
{
    if (bytes < 0) return E_INVALIDARG;
    // Null is allowed with 0 bytes, which sends an empty sample.
    if (bytes > 0 && data == nullptr) return E_POINTER;
    auto copy = [](void* from, BYTE* target, LONG n) { std::memcpy(target, from, static_cast<size_t>(n)); };
    // The cast only fits the writer's signature; the copy above just reads from this pointer.
    return PushFilled(bytes, copy, const_cast<void*>(data), options);
}

HRESULT CSourceFilter::PushWritten(LONG frames, SampleWriter write, void* context, const PushOptions& options)
{
    if (frames < 0) return E_INVALIDARG;
    if (write == nullptr) return E_POINTER;
    const LONGLONG bytes = static_cast<LONGLONG>(frames) * BlockAlign();
    // The product is 64 bits wide, so 600,000,000 frames of 8 bytes give 4,800,000,000 and are
    // refused rather than wrapped round.
    if (bytes > 0x7FFFFFFF) return E_INVALIDARG;
    return PushFilled(static_cast<LONG>(bytes), write, context, options);
}

HRESULT CSourceFilter::PushFilled(LONG bytes, SampleWriter write, void* context, const PushOptions& options)
{
    if (!output.IsConnected()) return VFW_E_NOT_CONNECTED;
    ComPtr<IMediaSample> sample;
    // Can wait until downstream gives a buffer back, so a caller should not hold the filter lock
    // here.
    HRESULT hr = output.GetDeliveryBuffer(sample.Put(), nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    // Data is never split over buffers. On this and the later early returns the ComPtr gives the
    // sample back undelivered.
    if (sample->GetSize() < bytes) return VFW_E_BUFFER_OVERFLOW;
    BYTE* target = nullptr;
    hr = sample->GetPointer(&target);
    if (FAILED(hr)) return hr;
    // The writer is not called for 0 bytes, yet the empty sample is still delivered.
    if (bytes > 0) write(context, target, bytes);
    hr = sample->SetActualDataLength(bytes);
    if (FAILED(hr)) return hr;
    REFERENCE_TIME start = options.start;
    REFERENCE_TIME stop = options.stop;
    // A stop time counts only together with a start time; without a start both are cleared.
    sample->SetTime(options.hasStart ? &start : nullptr, options.hasStart && options.hasStop ? &stop : nullptr);
    // Samples are reused, so each flag is written in both directions or an earlier delivery's
    // value could linger.
    sample->SetDiscontinuity(options.discontinuity ? TRUE : FALSE);
    sample->SetSyncPoint(options.syncPoint ? TRUE : FALSE);
    sample->SetPreroll(options.preroll ? TRUE : FALSE);
    // A negative value leaves the silence flag alone, and a sample without the interface is
    // delivered all the same.
    if (options.silent >= 0) {
        ComPtr<ISilenceFlag> flag;
        if (SUCCEEDED(sample.As(IID_ISilenceFlag, flag))) flag->SetSilent(options.silent);
    }
    return output.Deliver(sample.Get());
}

HRESULT CSourceFilter::Push(const float* data, LONG frames, const PushOptions& options)
{
    if (frames < 0) return E_INVALIDARG;
    const LONGLONG bytes = static_cast<LONGLONG>(frames) * BlockAlign();
    if (bytes > 0x7FFFFFFF) return E_INVALIDARG;
    return PushBytes(data, static_cast<LONG>(bytes), options);
}

HRESULT CSourceFilter::PushAll(const float* data, LONG totalFrames, LONG framesPerBuffer, REFERENCE_TIME start)
{
    if (totalFrames < 0 || framesPerBuffer <= 0) return E_INVALIDARG;
    if (totalFrames > 0 && data == nullptr) return E_POINTER;
    const DWORD rate = Rate();
    const WORD channels = Channels();
    // Also keeps the divisions below from dividing by 0.
    if (rate == 0 || channels == 0) return VFW_E_NOT_CONNECTED;
    for (LONG done = 0; done < totalFrames;) {
        // The last buffer takes what is left: 1000 frames in buffers of 480 go out as 480, 480 and
        // 40.
        const LONG frames = std::min(framesPerBuffer, totalFrames - done);
        PushOptions options;
        options.hasStart = options.hasStop = true;
        // Times come from the running frame total, not from adding up durations, so rounding does
        // not build up and each stop equals the next start. At 48000 Hz those three buffers end at
        // 100000, 200000 and 208333 after start.
        options.start = start + static_cast<REFERENCE_TIME>(done) * 10000000 / rate;
        options.stop = start + static_cast<REFERENCE_TIME>(done + frames) * 10000000 / rate;
        // Only the first buffer marks a break; the rest follow on without a gap.
        options.discontinuity = done == 0;
        options.syncPoint = true;
        // The pointer moves in floats, not frames: after 480 stereo frames it is 960 floats on.
        HRESULT hr = Push(data + static_cast<size_t>(done) * channels, frames, options);
        // Buffers sent before a failure stay delivered. A success code other than S_OK does not
        // end the loop.
        if (FAILED(hr)) return hr;
        done += frames;
    }
    return S_OK;
}

HRESULT CSourceFilter::EndOfStream()
{
    return output.DeliverEndOfStream();
}

HRESULT CSourceFilter::BeginFlush()
{
    // Nothing here pairs the two flush calls; the caller must follow this one with EndFlush before
    // pushing again.
    return output.DeliverBeginFlush();
}

HRESULT CSourceFilter::EndFlush()
{
    return output.DeliverEndFlush();
}

HRESULT CSourceFilter::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    // PushAll sends no segment of its own and does not shift its times to this one, so the caller
    // announces a segment before pushing its samples.
    return output.DeliverNewSegment(start, stop, rate);
}
