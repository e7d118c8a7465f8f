// CSinkFilter: the host's recording sink. Its input pin "In" records every
// sample it receives (bytes, times, flags, silence), every end of stream,
// flush and new segment, in arrival order. It can be told to fail
// deliveries, to ask for (and hold the allocator to) small buffers, to refuse
// types, to offer types of its own, and whether the samples of its allocator
// offer ISilenceFlag. At end of stream while active it sends EC_COMPLETE, as a
// renderer does.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/InputPin.h"

#include <functional>
#include <mutex>
#include <vector>

constexpr CLSID CLSID_NdxHostSink = MakeGuid("{39C95EA1-1FE4-416C-99B0-B0D6BD2D24F5}");

struct ReceivedSample {
    std::vector<BYTE> data;    // the actual data
    LONG size = 0;             // the buffer's size
    HRESULT timeResult = S_OK; // GetTime's answer
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    bool syncPoint = false;
    bool discontinuity = false;
    bool preroll = false;
    bool silenceOffered = false;
    LONG silent = 0;
    bool typeChanged = false;
};

enum class SinkEventKind { Sample, EndOfStream, BeginFlush, EndFlush, NewSegment };

struct SinkEvent {
    SinkEventKind kind;
    size_t sample = 0; // index into Samples() for Sample events
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    double rate = 0;
};

class CSinkFilter;

class CSinkInputPin final : public CBaseInputPin {
public:
    CSinkInputPin(CSinkFilter* owner, CCritSec* lock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int position, CMediaType* pmt) override;

    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

private:
    CSinkFilter* sink;
};

class CSinkFilter final : public CBaseFilter, public IAMFilterMiscFlags {
public:
    // Decides whether a type is accepted (S_OK) or why not.
    using TypeCheck = std::function<HRESULT(const CMediaType&)>;

    // Null when memory is short.
    static ComPtr<CSinkFilter> Create();

    explicit CSinkFilter(HRESULT* phr);
    ~CSinkFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // A renderer: a graph waits for its EC_COMPLETE.
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    CSinkInputPin* InputPin() { return &input; }
    IPin* Input() { return &input; }

    // Behaviour. Types: by default any MEDIATYPE_Audio type is accepted.
    void RefuseTypes(bool refuse);
    void SetTypeCheck(TypeCheck check);
    HRESULT SetOfferedTypes(const AM_MEDIA_TYPE* types, int count);
    // The next `count` receives (-1: all from now on) answer hr; 0 stops it.
    void FailReceives(HRESULT hr, LONG count = -1);
    // GetAllocatorRequirements answers these; with `enforce` the agreed
    // allocator is also held to at most props.cbBuffer bytes per buffer.
    void SetAllocatorRequirements(const ALLOCATOR_PROPERTIES& props, bool enforce);
    // Whether samples of the allocator this pin hands out offer ISilenceFlag.
    void OfferSilenceFlag(bool offered);

    // Records.
    std::vector<ReceivedSample> Samples() const;
    std::vector<SinkEvent> Events() const;
    size_t SampleCount() const;
    LONG CountOf(SinkEventKind kind) const;
    // Receives refused by FailReceives.
    LONG FailedReceives() const;
    // Every recorded data byte, as floats, in arrival order.
    std::vector<float> AllFloats() const;
    void ClearRecords();

private:
    friend class CSinkInputPin;

    HRESULT Record(IMediaSample* sample);
    void RecordEvent(const SinkEvent& event);

    CCritSec filterLock;
    CSinkInputPin input;

    mutable std::mutex recordLock;
    std::vector<ReceivedSample> samples;
    std::vector<SinkEvent> events;
    LONG failedReceives = 0;

    // Behaviour (under filterLock).
    bool refuseTypes = false;
    TypeCheck typeCheck;
    std::vector<CMediaType> offered;
    HRESULT receiveFailure = S_OK;
    LONG failuresLeft = 0;
    bool hasRequirements = false;
    bool enforceRequirements = false;
    ALLOCATOR_PROPERTIES requirements{};
    bool offerSilence = false;
};
