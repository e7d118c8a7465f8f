// CGateFilter: construction and teardown, the interface map, the state
// changes, the pin index, the property pages and the empty IDispatch, and
// the glue from the pins to the block scheduler and the format rules.
#include "engine/GateFilter.h"

#include "engine/FormatChecks.h"
#include "params/ParamStore.h"
#include "platform/com/TaskMem.h"

#include <atomic>

namespace {

std::atomic<void (*)()> appLockHook{nullptr};
std::atomic<void (*)()> appUnlockHook{nullptr};

} // namespace

void SetGateFilterAppLock(void (*lock)(), void (*unlock)())
{
    appLockHook.store(lock);
    appUnlockHook.store(unlock);
}

// The filter's parts as the block scheduler works on them.
class CGateFilter::CStreamSite final : public ISchedulerSite {
public:
    explicit CStreamSite(CGateFilter& filter) : filter(filter) {}

    CGateProcessor& Processor() override { return filter; }
    CSynthBase& Synth() override { return filter; }
    LONGLONG& StreamPosition() override { return filter.streamPosition; }
    // Without a store (its construction failed) nothing is automated.
    HRESULT GetChangePoints(LONGLONG from, LONGLONG to, std::vector<LONGLONG>& points) override
    {
        CParamStore* store = filter.paramStore;
        return store ? store->GetChangePoints(from, to, points) : S_OK;
    }
    HRESULT UpdateValuesAt(LONGLONG changePoint) override
    {
        CParamStore* store = filter.paramStore;
        return store ? store->UpdateValuesAt(changePoint) : S_OK;
    }
    std::vector<LONGLONG>* KeptChangePoints() override { return &filter.changePoints; }
    LONG GetOutputs(CBlockOutput** slots, LONG capacity) override
    {
        LONG n = 0;
        for (POSITION pos = filter.outputPins.GetHeadPosition(); pos != nullptr; ++n) {
            CGateOutputPin* pin = filter.outputPins.GetNext(pos);
            if (n < capacity) slots[n] = pin;
        }
        return n;
    }

private:
    CGateFilter& filter;
};

CUnknown* CGateFilter::CreateInstance(IUnknown* outer, HRESULT* result)
{
    HRESULT local = S_OK;
    CGateFilter* filter = NdxNew<CGateFilter>(nullptr, outer, result != nullptr ? result : &local);
    return filter;
}

// Each step may set *result to a failure; the later steps that need the
// earlier ones then do not run, and the factory deletes the object.
CGateFilter::CGateFilter(const WCHAR* name, IUnknown* outer, HRESULT* result)
    : CSynthBase(result),
      CGateProcessor(this),
      CBaseFilter(name, outer, &(this->CGateProcessor::lock), CLSID_GateFilter, result),
      CPersistStream(outer, result),
      processorLink(this, this),
      inputPin(this, &(this->CGateProcessor::lock), result)
{
    if (void (*lockApp)() = appLockHook.load()) lockApp();
    if (SUCCEEDED(*result)) {
        IMediaParams* params = nullptr;
        const HRESULT hr = CParamStore::Create(&params, BaseFilter());
        if (FAILED(hr)) *result = hr;
        else paramStore = CParamStore::FromInterface(params);
    }
    if (SUCCEEDED(*result)) {
        const HRESULT hr = AddOutputPin(nullptr, nullptr);
        if (FAILED(hr)) *result = hr;
    }
    if (SUCCEEDED(*result)) Initialize();
}

CGateFilter::~CGateFilter()
{
    {
        CAutoLock guard(FilterLock());
        RemoveAllOutputPins();
        // What a refused announcement or a connection kept in the list goes
        // all the same: nothing of the filter survives it but detached pins.
        while (outputPins.GetCount() > 0) DropPin(outputPins.GetHeadPosition());
        outputPinCount = 0;
    }
    if (CParamStore* store = paramStore) {
        // A client may keep the store alive; from now on its forwarded
        // QueryInterface answers E_NOINTERFACE instead of reaching us.
        store->ClearOwner();
        paramStore = nullptr;
        store->Release();
    }
    if (void (*unlockApp)() = appUnlockHook.load()) unlockApp();
}

STDMETHODIMP CGateFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IDispatch) return GetInterface(static_cast<IDispatch*>(this), ppv);
    if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    if (riid == IID_IPersistStream) return GetInterface(static_cast<IPersistStream*>(this), ppv);
    if (riid == IID_ISoftSynth || riid == IID_ISoftSynth2) return GetInterface(static_cast<ISoftSynth*>(this), ppv);
    if (riid == IID_ISourceSettings) return GetInterface(static_cast<ISourceSettings*>(this), ppv);
    if (riid == IID_IHostCompanionSlot) return GetInterface(static_cast<IHostCompanionSlot*>(this), ppv);
    // The store's interfaces count on the store, and only while there is one.
    if (CParamStore* store = paramStore) {
        if (riid == IID_IMediaParams) return GetInterface(static_cast<IMediaParams*>(store), ppv);
        if (riid == IID_IMediaParamInfo) return GetInterface(static_cast<IMediaParamInfo*>(store), ppv);
        if (riid == IID_IParamEditHookup) return GetInterface(static_cast<IParamEditHookup*>(store), ppv);
        if (riid == IID_IParamEditNotify) return GetInterface(static_cast<IParamEditNotify*>(store), ppv);
    }
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

int CGateFilter::GetPinCount()
{
    CAutoLock guard(FilterLock());
    return int(outputPinCount) + 1;
}

CBasePin* CGateFilter::GetPin(int n)
{
    CAutoLock guard(FilterLock());
    if (n == 0) return &inputPin;
    if (n < 0 || n > outputPinCount) return nullptr;
    POSITION pos = outputPins.GetHeadPosition();
    CGateOutputPin* pin = nullptr;
    for (int i = 0; i < n && pos != nullptr; ++i) pin = outputPins.GetNext(pos);
    return pin;
}

STDMETHODIMP CGateFilter::GetClassID(CLSID* pClsID)
{
    return CBaseFilter::GetClassID(pClsID);
}

STDMETHODIMP CGateFilter::Stop()
{
    CAutoLock guard(FilterLock());
    if (state.load() == State_Stopped) return S_OK;
    const HRESULT hr = CBaseFilter::Stop();
    if (FAILED(hr)) return hr;
    return OnStreamStop();
}

STDMETHODIMP CGateFilter::Pause()
{
    CAutoLock guard(FilterLock());
    if (state.load() == State_Paused) return S_OK;
    const bool wasStopped = state.load() == State_Stopped;
    // Entering Paused from Stopped or Running starts the parameter timeline
    // again.
    streamPosition = 0;
    const HRESULT hr = CBaseFilter::Pause();
    // Without an input nothing will ever arrive: the outputs hear so at once.
    if (!inputPin.IsConnected()) inputPin.EndOfStream();
    if (wasStopped && SUCCEEDED(hr)) return OnStreamStart();
    return hr;
}

// The base Run pauses first when stopped, through Pause above, so a Run from
// Stopped with no input ends the stream on the outputs twice.
STDMETHODIMP CGateFilter::Run(REFERENCE_TIME tStart)
{
    CAutoLock guard(FilterLock());
    const HRESULT hr = CBaseFilter::Run(tStart);
    if (!inputPin.IsConnected()) inputPin.EndOfStream();
    return hr;
}

STDMETHODIMP CGateFilter::QueryVendorInfo(LPWSTR*)
{
    return E_NOTIMPL;
}

STDMETHODIMP CGateFilter::GetPages(CAUUID* pPages)
{
    if (pPages == nullptr) return E_POINTER;
    pPages->cElems = 1;
    pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (pPages->pElems == nullptr) {
        // No array, so no element either: a caller that does not look at
        // the result still finds nothing to read.
        pPages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    pPages->pElems[0] = CLSID_GatePropPage;
    return S_OK;
}

STDMETHODIMP CGateFilter::GetTypeInfoCount(UINT*)
{
    return E_NOTIMPL;
}

STDMETHODIMP CGateFilter::GetTypeInfo(UINT, DWORD, void**)
{
    return E_NOTIMPL;
}

STDMETHODIMP CGateFilter::GetIDsOfNames(REFIID, LPOLESTR*, UINT, DWORD, LONG*)
{
    return E_NOTIMPL;
}

STDMETHODIMP CGateFilter::Invoke(LONG, REFIID, DWORD, WORD, void*, void*, void*, UINT*)
{
    return E_NOTIMPL;
}

// The scheduler takes the filter lock itself before it walks the pins.
HRESULT CGateFilter::Receive(IMediaSample* sample)
{
    CStreamSite site(*this);
    return CBlockScheduler(site).Receive(sample);
}

HRESULT CGateFilter::EndOfStream()
{
    CStreamSite site(*this);
    return CBlockScheduler(site).EndOfStream();
}

HRESULT CGateFilter::CheckFormat(LONG direction, const AM_MEDIA_TYPE* type)
{
    return ::CheckFormat(*this, direction, type);
}

HRESULT CGateFilter::CheckFormatPair(const AM_MEDIA_TYPE* input, const AM_MEDIA_TYPE* output)
{
    return ::CheckFormatPair(*this, input, output);
}

HRESULT CGateFilter::SetFormat(LONG direction, const AM_MEDIA_TYPE* type)
{
    CAutoLock guard(FilterLock());
    return ::SetFormat(*this, paramStore, direction, type);
}

HRESULT CGateFilter::ProposeOutputFormat(LONG position, AM_MEDIA_TYPE* type)
{
    CAutoLock guard(FilterLock());
    return ::ProposeOutputFormat(*this, inputPin.IsConnected() ? &inputPin.CurrentMediaType() : nullptr, position,
                                 type);
}
