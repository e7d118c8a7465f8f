// CSourceFilter: the host's audio source. Its output pin "Out" offers
// interleaved 32-bit float audio (mono or stereo at a chosen rate, or any
// list of types a test wants to offer) and pushes buffers from memory on the
// caller's thread: chosen sizes, time stamps, discontinuity, sync point and
// preroll flags, and the silence flag where the downstream samples offer one.
//
// The pin also answers IMediaSeeking with a fixed duration and position, so
// that a pass-through downstream has something to reach.
#pragma once

#include "host/graph/AudioTypes.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/OutputPin.h"

#include <vector>

constexpr CLSID CLSID_NdxHostSource = MakeGuid("{C56D6281-4130-4A37-B162-8EEEB52C2FE7}");

// How one pushed buffer is labelled.
struct PushOptions {
    bool hasStart = false;
    REFERENCE_TIME start = 0;
    bool hasStop = false;
    REFERENCE_TIME stop = 0;
    bool discontinuity = false;
    bool syncPoint = false;
    bool preroll = false;
    // -1: leave the sample's silence flag alone; 0 or 1: set it where offered.
    LONG silent = -1;
};

class CSourceFilter;

class CSourceOutputPin final : public CBaseOutputPin, public IMediaSeeking {
public:
    CSourceOutputPin(CSourceFilter* owner, CCritSec* lock, HRESULT* phr);
    ~CSourceOutputPin() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int position, CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;

    // IMediaSeeking: duration, positions and rate; the rest E_NOTIMPL.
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

private:
    friend class CSourceFilter;
    std::vector<CMediaType> offered;
    LONG bufferFrames = 4096;
    LONG bufferCount = 2;
    LONGLONG duration = 0;
    LONGLONG current = 0;
    LONGLONG stopPosition = 0;
    double seekRate = 1.0;
};

class CSourceFilter final : public CBaseFilter {
public:
    // A source offering float audio with `channels` at `rate`; null when
    // memory is short.
    static ComPtr<CSourceFilter> Create(WORD channels = 2, DWORD rate = 44100);

    CSourceFilter(WORD channels, DWORD rate, HRESULT* phr);
    ~CSourceFilter() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    CSourceOutputPin* OutputPin() { return &output; }
    IPin* Output() { return &output; }

    // Configuration, while unconnected.
    HRESULT SetFormat(WORD channels, DWORD rate);
    HRESULT SetOfferedTypes(const AM_MEDIA_TYPE* types, int count);
    // Frames per buffer and buffers asked of the allocator (the downstream
    // requirements may ask for more).
    void SetBufferFrames(LONG frames, LONG buffers = 2);
    // What the pin's IMediaSeeking reports.
    void SetSeekingState(LONGLONG duration, LONGLONG current, LONGLONG stop);

    // Streaming, on the caller's thread. A buffer of `frames` frames of the
    // connection's block alignment; VFW_E_BUFFER_OVERFLOW when the sample
    // is smaller. The result is the downstream Receive's.
    HRESULT Push(const float* data, LONG frames, const PushOptions& options = {});
    HRESULT PushBytes(const void* data, LONG bytes, const PushOptions& options = {});
    // A buffer of `frames` frames that `write` fills in place (`bytes` of
    // them at `target`), so a caller whose audio is laid out otherwise (one
    // array per channel) interleaves straight into the sample.
    using SampleWriter = void (*)(void* context, BYTE* target, LONG bytes);
    HRESULT PushWritten(LONG frames, SampleWriter write, void* context, const PushOptions& options = {});
    // `totalFrames` in buffers of `framesPerBuffer`, time stamped from
    // `start` at the connection's rate, the first marked as a discontinuity.
    // Stops at the first failure.
    HRESULT PushAll(const float* data, LONG totalFrames, LONG framesPerBuffer, REFERENCE_TIME start = 0);
    HRESULT EndOfStream();
    HRESULT BeginFlush();
    HRESULT EndFlush();
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    // The connection's format (or the offered one while unconnected).
    WORD Channels() const;
    DWORD Rate() const;
    LONG BlockAlign() const;

private:
    const WAVEFORMATEX* CurrentFormat() const;
    HRESULT PushFilled(LONG bytes, SampleWriter write, void* context, const PushOptions& options);

    CCritSec filterLock;
    CSourceOutputPin output;
};
