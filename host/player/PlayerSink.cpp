// The player's renderer.
#include "host/player/PlayerSink.h"

#include "host/graph/AudioTypes.h"
#include "platform/com/TaskMem.h"
#include "platform/dshow/MediaSample.h"

#include <new>

// Accepts one fixed audio format on a single pin and passes what arrives to a callback. The pin
// vets the format at connection time and lets the base class judge each sample before Take sees
// it; Take then works out a frame count and a float pointer for the consumer. Pin and filter share
// one lock, and the pin writes the end-of-stream flag straight into the filter.
CPlayerSinkPin::CPlayerSinkPin(CPlayerSink* owner, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(u"player sink input", owner, lock, phr, u"In"),
      sink(owner)
{}

HRESULT CPlayerSinkPin::CheckMediaType(const CMediaType* pmt)
{
    if (pmt == nullptr) return E_POINTER;
    if (pmt->majortype != MEDIATYPE_Audio) return VFW_E_TYPE_NOT_ACCEPTED;
    const WAVEFORMATEX* format = WaveFormatOf(*pmt);
    // Take casts the bytes to float and divides by the channel count, so the format must match
    // exactly: a stereo sink wants a block align of 8.
    if (format == nullptr || format->wFormatTag != WAVE_FORMAT_IEEE_FLOAT || format->wBitsPerSample != 32 ||
        format->nChannels != sink->channels || format->nSamplesPerSec != sink->rate ||
        format->nBlockAlign != sink->channels * 4)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

STDMETHODIMP CPlayerSinkPin::Receive(IMediaSample* pSample)
{
    HRESULT hr = CBaseInputPin::Receive(pSample);
    // Compared with S_OK, not FAILED, so a success code such as S_FALSE also keeps the sample from
    // Take.
    if (hr != S_OK) return hr;
    return sink->Take(pSample);
}

STDMETHODIMP CPlayerSinkPin::EndOfStream()
{
    sink->endOfStream = true;
    return S_OK;
}

ComPtr<CPlayerSink> CPlayerSink::Create(WORD channels, DWORD rate, AudioConsumer consumer)
{
    HRESULT hr = S_OK;
    CPlayerSink* sink = NdxNew<CPlayerSink>(channels, rate, std::move(consumer), &hr);
    if (sink == nullptr) return {};
    // Held before hr is looked at, so a filter whose constructor reported a failure is released on
    // the early return.
    ComPtr<CPlayerSink> held(sink);
    if (FAILED(hr)) return {};
    return held;
}

// The pin is built before channels and rate are set, so its constructor may store the owner
// pointer but not read through it.
CPlayerSink::CPlayerSink(WORD channels, DWORD rate, AudioConsumer consumer, HRESULT* phr)
    : CBaseFilter(u"player sink", nullptr, &filterLock, CLSID_NodrixPlayerSink),
      input(this, &filterLock, phr),
      channels(channels),
      rate(rate),
      consumer(std::move(consumer))
{}

CPlayerSink::~CPlayerSink() = default;

CBasePin* CPlayerSink::GetPin(int n)
{
    return n == 0 ? &input : nullptr;
}

HRESULT CPlayerSink::Take(IMediaSample* sample)
{
    if (FAILED(failure)) return failure;
    const LONG bytes = sample->GetActualDataLength();
    const size_t blockAlign = size_t{channels} * sizeof(float);
    // A stereo frame is 8 bytes, so 1030 bytes leave 6 over and are refused.
    if (bytes < 0 || static_cast<size_t>(bytes) % blockAlign != 0) {
        failure = E_UNEXPECTED;
        failureText = "the plug-in delivered a buffer that is not a whole number of frames";
        return failure;
    }
    const size_t count = static_cast<size_t>(bytes) / blockAlign;
    if (count == 0) return S_OK;

    const float* data = nullptr;
    ComPtr<ISilenceFlag> flag;
    if (SUCCEEDED(sample->QueryInterface(IID_ISilenceFlag, flag.PutVoid())) && flag && flag->GetSilent() != 0) {
        try {
            // The buffer grows but does not shrink: 512 stereo frames need 1024 floats, and a
            // later 256 reuse them.
            if (zeros.size() < count * channels) zeros.assign(count * channels, 0.0f);
        } catch (const std::bad_alloc&) {
            failure = E_OUTOFMEMORY;
            failureText = "out of memory";
            return failure;
        }
        data = zeros.data();
    } else {
        BYTE* pointer = nullptr;
        HRESULT hr = sample->GetPointer(&pointer);
        if (FAILED(hr) || pointer == nullptr) {
            failure = FAILED(hr) ? hr : E_POINTER;
            failureText = "a delivered buffer has no data";
            return failure;
        }
        data = reinterpret_cast<const float*>(pointer);
    }
    std::string why;
    // Without a consumer the audio is dropped, yet its frames are still counted below.
    const HRESULT hr = consumer ? consumer(data, count, &why) : S_OK;
    if (FAILED(hr)) {
        failure = hr;
        failureText = why.empty() ? "the output could not be written" : why;
        return failure;
    }
    frames += static_cast<LONGLONG>(count);
    return S_OK;
}
