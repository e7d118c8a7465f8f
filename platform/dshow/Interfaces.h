// The published DirectShow interfaces the system and its host speak, with
// their structures and identifiers. Methods are in published slot order;
// interfaces carry no data and no virtual destructor.
#pragma once

#include "platform/com/Stream.h"
#include "platform/dshow/Errors.h"
#include "platform/dshow/MediaSample.h"
#include "platform/dshow/MediaTypes.h"

// Declared ahead because the types refer to each other in a circle: PIN_INFO points at
// IBaseFilter, whose methods hand out IPin, whose QueryPinInfo fills a PIN_INFO.
struct IBaseFilter;
struct IFilterGraph;
struct IPin;
struct IEnumPins;
struct IEnumMediaTypes;
struct IEnumFilters;
struct IReferenceClock;
struct IMemAllocator;

// Enumerations are 32-bit in every structure that carries them.
enum PIN_DIRECTION : int32_t { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
// The values follow the way a filter starts up. A graph going from stopped to running, or back,
// passes through paused.
enum FILTER_STATE : int32_t { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

// Both limits count the terminating zero, leaving 127 characters for a name.
constexpr int MAX_PIN_NAME = 128;
constexpr int MAX_FILTER_NAME = 128;

struct PIN_INFO {
    // Counted when QueryPinInfo fills it in: the caller must release it if it is not null.
    IBaseFilter* pFilter;
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
};
// The structure crosses module borders, so its layout is part of the interface. Adding, reordering
// or resizing a field stops the build here.
static_assert(sizeof(PIN_INFO) == ndx::layout::pin_info::size);
static_assert(offsetof(PIN_INFO, dir) == ndx::layout::pin_info::dir);
static_assert(offsetof(PIN_INFO, achName) == ndx::layout::pin_info::achName);

struct FILTER_INFO {
    WCHAR achName[MAX_FILTER_NAME];
    // Counted like PIN_INFO::pFilter; the caller of QueryFilterInfo releases it, and it is null
    // for a filter outside a graph.
    IFilterGraph* pGraph;
};
static_assert(sizeof(FILTER_INFO) == ndx::layout::filter_info::size);
static_assert(offsetof(FILTER_INFO, pGraph) == ndx::layout::filter_info::pGraph);

struct ALLOCATOR_PROPERTIES {
    LONG cBuffers;
    LONG cbBuffer;
    LONG cbAlign;
    // Bytes in front of each buffer, not included in cbBuffer: 4 buffers of 1000 with a prefix of
    // 16 need at least 4 * 1016 = 4064 bytes.
    LONG cbPrefix;
};
// Four fields of 4 bytes. A LONG mapped to a 64-bit type would give 32 and fail here.
static_assert(sizeof(ALLOCATOR_PROPERTIES) == 16);

struct CAUUID {
    ULONG cElems;
    GUID* pElems;
};
static_assert(sizeof(CAUUID) == ndx::layout::cauuid::size);
static_assert(offsetof(CAUUID, pElems) == ndx::layout::cauuid::pElems);

enum QualityMessageType : int32_t { Famine = 0, Flood = 1 };
struct Quality {
    QualityMessageType Type;
    // In thousandths of the present rate: 1000 keeps it, 800 asks for a fifth less data.
    LONG Proportion;
    // Positive when samples arrive late, negative when early, in units of 100 ns: 10 ms late is
    // 100,000.
    REFERENCE_TIME Late;
    REFERENCE_TIME TimeStamp;
};
static_assert(sizeof(Quality) == ndx::layout::quality::size);
static_assert(offsetof(Quality, Late) == ndx::layout::quality::Late);
static_assert(offsetof(Quality, TimeStamp) == ndx::layout::quality::TimeStamp);

// Flags of IMemAllocator::GetBuffer.
constexpr DWORD AM_GBF_PREVFRAMESKIPPED = 1;
// The flags are separate bits and can be combined: 2 | 4 = 6 sets this one and AM_GBF_NOWAIT.
constexpr DWORD AM_GBF_NOTASYNCPOINT = 2;
// GetBuffer then fails at once when no buffer is free, where it would otherwise wait.
constexpr DWORD AM_GBF_NOWAIT = 4;

typedef double REFTIME;
// These types are as wide as a pointer, so the method signatures fit 32-bit and 64-bit builds
// alike.
typedef UINT_PTR HEVENT;
typedef UINT_PTR HSEMAPHORE;
typedef UINT_PTR DWORD_PTR;

// QueryInterface compares all 16 bytes, so a single wrong digit makes an object deny an interface
// it has.
constexpr IID IID_IMediaFilter = MakeGuid("{56A86899-0AD4-11CE-B03A-0020AF0BA770}");
constexpr IID IID_IBaseFilter = MakeGuid("{56A86895-0AD4-11CE-B03A-0020AF0BA770}");
constexpr IID IID_IPin = MakeGuid("{56A86891-0AD4-11CE-B03A-0020AF0BA770}");
constexpr IID IID_IEnumPins = MakeGuid("{56A86892-0AD4-11CE-B03A-0020AF0BA770}");
constexpr IID IID_IEnumMediaTypes = MakeGuid("{89C31040-846B-11CE-97D3-00AA0055595A}");
constexpr IID IID_IMemInputPin = MakeGuid("{56A8689D-0AD4-11CE-B03A-0020AF0BA770}");
constexpr IID IID_IMemAllocator = MakeGuid("{56A8689C-0AD4-11CE-B03A-0020AF0BA770}");
constexpr IID IID_IFilterGraph = MakeGuid("{56A8689F-0AD4-11CE-B03A-0020AF0BA770}");
constexpr IID IID_IMediaEventSink = MakeGuid("{56A868A2-0AD4-11CE-B03A-0020AF0BA770}");
constexpr IID IID_IQualityControl = MakeGuid("{56A868A5-0AD4-11CE-B03A-0020AF0BA770}");
constexpr IID IID_IReferenceClock = MakeGuid("{56A86897-0AD4-11CE-B03A-0020AF0BA770}");
constexpr IID IID_IMediaSeeking = MakeGuid("{36B73880-C2C8-11CF-8B46-00805F6CEF60}");
constexpr IID IID_IMediaPosition = MakeGuid("{56A868B2-0AD4-11CE-B03A-0020AF0BA770}");
constexpr IID IID_ISeekingPassThru = MakeGuid("{36B73883-C2C8-11CF-8B46-00805F6CEF60}");
constexpr IID IID_IAMovieSetup = MakeGuid("{A3D8CEC0-7E5A-11CF-BBC5-00805F6CEF20}");

// Class identifiers name what CoCreateInstance creates; the IIDs above name what an existing
// object can be asked for.
constexpr CLSID CLSID_MemoryAllocator = MakeGuid("{1E651CC0-B199-11D0-8212-00C04FC32C45}");
constexpr CLSID CLSID_SeekingPassThru = MakeGuid("{060AF76C-68DD-11D0-8FC1-00C04FD9189D}");

// Callers reach methods by slot number. IUnknown takes slots 0 to 2 and IPersist's GetClassID slot
// 3, so Stop is slot 4; inserting or moving a method would shift all those after it.
struct IMediaFilter : IPersist {
    STDMETHOD(Stop)() = 0;
    STDMETHOD(Pause)() = 0;
    // tStart is the clock time at which stream time is 0: with tStart at 100 s, a sample stamped 5
    // s is due at 105 s.
    STDMETHOD(Run)(REFERENCE_TIME tStart) = 0;
    STDMETHOD(GetState)(DWORD dwMilliSecsTimeout, FILTER_STATE* State) = 0;
    // A null clock is allowed and means running without one.
    STDMETHOD(SetSyncSource)(IReferenceClock* pClock) = 0;
    STDMETHOD(GetSyncSource)(IReferenceClock** pClock) = 0;
};

struct IBaseFilter : IMediaFilter {
    STDMETHOD(EnumPins)(IEnumPins** ppEnum) = 0;
    // Id is the string the pin's QueryId returns, which lets a saved graph find its pins again.
    STDMETHOD(FindPin)(LPCWSTR Id, IPin** ppPin) = 0;
    STDMETHOD(QueryFilterInfo)(FILTER_INFO* pInfo) = 0;
    // A null pGraph tells the filter it is leaving. The filter keeps the pointer uncounted, since
    // the graph holds the filter and a counted one would form a cycle.
    STDMETHOD(JoinFilterGraph)(IFilterGraph* pGraph, LPCWSTR pName) = 0;
    STDMETHOD(QueryVendorInfo)(LPWSTR* pVendorInfo) = 0;
};

struct IPin : IUnknown {
    // Called on the output pin, which then offers the type to the other side through
    // ReceiveConnection.
    STDMETHOD(Connect)(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) = 0;
    STDMETHOD(ReceiveConnection)(IPin* pConnector, const AM_MEDIA_TYPE* pmt) = 0;
    // Undoes one side only; the peer needs its own call.
    STDMETHOD(Disconnect)() = 0;
    STDMETHOD(ConnectedTo)(IPin** pPin) = 0;
    STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* pmt) = 0;
    STDMETHOD(QueryPinInfo)(PIN_INFO* pInfo) = 0;
    STDMETHOD(QueryDirection)(PIN_DIRECTION* pPinDir) = 0;
    // The string comes from the task allocator and is freed by the caller.
    STDMETHOD(QueryId)(LPWSTR* Id) = 0;
    STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE* pmt) = 0;
    STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** ppEnum) = 0;
    // E_NOTIMPL has a meaning here: every input pin is taken to feed every output pin.
    STDMETHOD(QueryInternalConnections)(IPin** apPin, ULONG* nPin) = 0;
    STDMETHOD(EndOfStream)() = 0;
    STDMETHOD(BeginFlush)() = 0;
    STDMETHOD(EndFlush)() = 0;
    STDMETHOD(NewSegment)(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) = 0;
};

struct IEnumPins : IUnknown {
    // S_OK means all cPins were delivered; fewer give S_FALSE, with the number in pcFetched. The
    // caller releases each pin received.
    STDMETHOD(Next)(ULONG cPins, IPin** ppPins, ULONG* pcFetched) = 0;
    STDMETHOD(Skip)(ULONG cPins) = 0;
    STDMETHOD(Reset)() = 0;
    STDMETHOD(Clone)(IEnumPins** ppEnum) = 0;
};

struct IEnumMediaTypes : IUnknown {
    // Each type is allocated for the caller, who frees it with DeleteMediaType.
    STDMETHOD(Next)(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) = 0;
    STDMETHOD(Skip)(ULONG cMediaTypes) = 0;
    STDMETHOD(Reset)() = 0;
    STDMETHOD(Clone)(IEnumMediaTypes** ppEnum) = 0;
};

struct IMemAllocator : IUnknown {
    // pActual receives what was really set, which may differ from the request, so callers must go
    // by it.
    STDMETHOD(SetProperties)(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) = 0;
    STDMETHOD(GetProperties)(ALLOCATOR_PROPERTIES* pProps) = 0;
    STDMETHOD(Commit)() = 0;
    STDMETHOD(Decommit)() = 0;
    STDMETHOD(GetBuffer)
    (IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime, DWORD dwFlags) = 0;
    // Called by a sample when its last reference goes, to put it back on the free list; users of a
    // sample call Release instead.
    STDMETHOD(ReleaseBuffer)(IMediaSample* pBuffer) = 0;
};

struct IMemInputPin : IUnknown {
    STDMETHOD(GetAllocator)(IMemAllocator** ppAllocator) = 0;
    // Comes after the output pin has chosen an allocator, which need not be the one GetAllocator
    // offered.
    STDMETHOD(NotifyAllocator)(IMemAllocator* pAllocator, BOOL bReadOnly) = 0;
    STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES* pProps) = 0;
    STDMETHOD(Receive)(IMediaSample* pSample) = 0;
    STDMETHOD(ReceiveMultiple)(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) = 0;
    // The answer lies in the success code, S_OK for yes and S_FALSE for no, so SUCCEEDED cannot
    // tell them apart.
    STDMETHOD(ReceiveCanBlock)() = 0;
};

struct IFilterGraph : IUnknown {
    STDMETHOD(AddFilter)(IBaseFilter* pFilter, LPCWSTR pName) = 0;
    STDMETHOD(RemoveFilter)(IBaseFilter* pFilter) = 0;
    STDMETHOD(EnumFilters)(IEnumFilters** ppEnum) = 0;
    STDMETHOD(FindFilterByName)(LPCWSTR pName, IBaseFilter** ppFilter) = 0;
    STDMETHOD(ConnectDirect)(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) = 0;
    STDMETHOD(Reconnect)(IPin* ppin) = 0;
    // Breaks one pin's side only, so a connection takes two calls, one for each pin.
    STDMETHOD(Disconnect)(IPin* ppin) = 0;
    STDMETHOD(SetDefaultSyncSource)() = 0;
};

struct IMediaEventSink : IUnknown {
    // The parameters are pointer-sized because some events carry pointers; for EC_ERRORABORT the
    // first is the HRESULT.
    STDMETHOD(Notify)(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) = 0;
};

struct IQualityControl : IUnknown {
    STDMETHOD(Notify)(IBaseFilter* pSelf, Quality q) = 0;
    STDMETHOD(SetSink)(IQualityControl* piqc) = 0;
};

struct IReferenceClock : IUnknown {
    STDMETHOD(GetTime)(REFERENCE_TIME* pTime) = 0;
    // The event is signalled once, at baseTime + streamTime: 100 s and 5 s give 105 s.
    STDMETHOD(AdviseTime)
    (REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent, DWORD_PTR* pdwAdviseCookie) = 0;
    STDMETHOD(AdvisePeriodic)
    (REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore, DWORD_PTR* pdwAdviseCookie) = 0;
    // Takes the cookie from either advise method. A periodic request goes on until it is cancelled
    // here.
    STDMETHOD(Unadvise)(DWORD_PTR dwAdviseCookie) = 0;
};

struct IMediaSeeking : IUnknown {
    STDMETHOD(GetCapabilities)(DWORD* pCapabilities) = 0;
    // In and out: it takes the wanted flags and leaves those supported, with S_FALSE when only
    // some are.
    STDMETHOD(CheckCapabilities)(DWORD* pCapabilities) = 0;
    STDMETHOD(IsFormatSupported)(const GUID* pFormat) = 0;
    STDMETHOD(QueryPreferredFormat)(GUID* pFormat) = 0;
    STDMETHOD(GetTimeFormat)(GUID* pFormat) = 0;
    STDMETHOD(IsUsingTimeFormat)(const GUID* pFormat) = 0;
    STDMETHOD(SetTimeFormat)(const GUID* pFormat) = 0;
    STDMETHOD(GetDuration)(LONGLONG* pDuration) = 0;
    STDMETHOD(GetStopPosition)(LONGLONG* pStop) = 0;
    STDMETHOD(GetCurrentPosition)(LONGLONG* pCurrent) = 0;
    // A null format pointer stands for the current time format.
    STDMETHOD(ConvertTimeFormat)
    (LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source, const GUID* pSourceFormat) = 0;
    STDMETHOD(SetPositions)(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) = 0;
    STDMETHOD(GetPositions)(LONGLONG* pCurrent, LONGLONG* pStop) = 0;
    STDMETHOD(GetAvailable)(LONGLONG* pEarliest, LONGLONG* pLatest) = 0;
    STDMETHOD(SetRate)(double dRate) = 0;
    STDMETHOD(GetRate)(double* pdRate) = 0;
    STDMETHOD(GetPreroll)(LONGLONG* pllPreroll) = 0;
};

// IDispatch adds four slots to IUnknown's three, so get_Duration is slot 7.
struct IMediaPosition : IDispatch {
    STDMETHOD(get_Duration)(REFTIME* plength) = 0;
    STDMETHOD(put_CurrentPosition)(REFTIME llTime) = 0;
    STDMETHOD(get_CurrentPosition)(REFTIME* pllTime) = 0;
    STDMETHOD(get_StopTime)(REFTIME* pllTime) = 0;
    STDMETHOD(put_StopTime)(REFTIME llTime) = 0;
    STDMETHOD(get_PrerollTime)(REFTIME* pllTime) = 0;
    STDMETHOD(put_PrerollTime)(REFTIME llTime) = 0;
    STDMETHOD(put_Rate)(double dRate) = 0;
    STDMETHOD(get_Rate)(double* pdRate) = 0;
    // Automation booleans: -1 is true and 0 false, so test against 0 and not against 1.
    STDMETHOD(CanSeekForward)(LONG* pCanSeekForward) = 0;
    STDMETHOD(CanSeekBackward)(LONG* pCanSeekBackward) = 0;
};

struct ISeekingPassThru : IUnknown {
    // Must be called before the object is used for seeking; pPin is the input pin whose upstream
    // peer receives the seek calls.
    STDMETHOD(Init)(BOOL bSupportRendering, IPin* pPin) = 0;
};

struct IAMovieSetup : IUnknown {
    STDMETHOD(Register)() = 0;
    STDMETHOD(Unregister)() = 0;
};

// What kind of filter this is; a graph counts its renderers by it to know
// how many EC_COMPLETE notifications end a run.
constexpr IID IID_IAMFilterMiscFlags = MakeGuid("{2DD74950-A890-11D1-ABE8-00A0C905F375}");
constexpr ULONG AM_FILTER_MISC_FLAGS_IS_RENDERER = 0x1;
constexpr ULONG AM_FILTER_MISC_FLAGS_IS_SOURCE = 0x2;
struct IAMFilterMiscFlags : IUnknown {
    // The flags are the return value itself, not an HRESULT, so SUCCEEDED says nothing about them.
    STDMETHOD_(ULONG, GetMiscFlags)() = 0;
};

// The property pages an object offers its user: GetPages fills a CAUUID whose
// array comes from the task allocator and is freed by the caller.
constexpr IID IID_ISpecifyPropertyPages = MakeGuid("{B196B28B-BAB4-101A-B69C-00AA00341D07}");
struct ISpecifyPropertyPages : IUnknown {
    STDMETHOD(GetPages)(CAUUID* pPages) = 0;
};
