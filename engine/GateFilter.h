// CGateFilter: the one COM object the module creates for the host. It is
// at once the soft-synth the host drives with MIDI, the gate processor, a
// DirectShow audio filter with one input pin and any number of output
// pins, the owner of the parameter store and the keeper of the saved state.
//
// The class factory creates it with CreateInstance and hands out the
// non-delegating IUnknown. Every other interface delegates its IUnknown
// methods to the owner (the outer object when aggregated).
#pragma once

#include "engine/BlockScheduler.h"
#include "engine/GateInputPin.h"
#include "engine/GateOutputPin.h"
#include "engine/GateProcessor.h"
#include "engine/ProcessorLink.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/GenericList.h"
#include "platform/dshow/PersistStream.h"
#include "synth/SynthBase.h"

constexpr CLSID CLSID_GateFilter = MakeGuid("{A5012EAD-6C27-460B-96A0-F1D193E812A5}");
constexpr CLSID CLSID_GatePropPage = MakeGuid("{7FDFB1EA-51F8-4B1A-AA5F-A2580E3A14BD}");

// The application lock every filter holds while it lives (what keeps the
// framework's application object). The module installs the framework's
// pair once, before it creates filters; until then nothing is counted.
void SetGateFilterAppLock(void (*lock)(), void (*unlock)());

class CGateFilter final : public CSynthBase,
                          public CGateProcessor,
                          public CBaseFilter,
                          public ISpecifyPropertyPages,
                          public IDispatch,
                          public CPersistStream {
public:
    // For the class factory: the new filter's CUnknown part, or null when
    // memory is short. A construction failure is left in *result, and the
    // factory then deletes the object.
    static CUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

    CGateFilter(const WCHAR* name, IUnknown* outer, HRESULT* result);
    ~CGateFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Output pins (the soft-synth base's slots).
    HRESULT AddOutputPin(const char* name, LONG* identifier) override;
    HRESULT RemoveOutputPin(LONG identifier) override;
    HRESULT RemoveAllOutputPins() override;
    CGateOutputPin* FindOutputPin(LONG identifier) override;
    LONG GetOutputPinCount() override;
    LONG GetOutputPinId(LONG index) override;

    // Pin 0 is the input, pin n the n-th output pin in list order.
    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    // IPersist, through IBaseFilter and IPersistStream alike.
    STDMETHODIMP GetClassID(CLSID* pClsID) override;
    // IMediaFilter: the base's state change, then the filter's own effects.
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;

    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID* pPages) override;

    // IDispatch: nothing behind it.
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override;
    STDMETHODIMP GetTypeInfo(UINT iTInfo, DWORD lcid, void** ppTInfo) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT cNames, DWORD lcid, LONG* dispIds) override;
    STDMETHODIMP Invoke(LONG dispId, REFIID riid, DWORD lcid, WORD flags, void* params, void* result, void* excepInfo,
                        UINT* argErr) override;

    // CPersistStream's data hooks, under the filter lock.
    HRESULT WriteToStream(IStream* stream) override;
    HRESULT ReadFromStream(IStream* stream) override;
    int SizeMax() override;

    // The streaming path (the input pin's Receive and EndOfStream).
    HRESULT Receive(IMediaSample* sample);
    HRESULT EndOfStream();

    // The format rules applied to this filter's processor and store.
    HRESULT CheckFormat(LONG direction, const AM_MEDIA_TYPE* type);
    HRESULT CheckFormatPair(const AM_MEDIA_TYPE* input, const AM_MEDIA_TYPE* output);
    HRESULT SetFormat(LONG direction, const AM_MEDIA_TYPE* type);
    HRESULT ProposeOutputFormat(LONG position, AM_MEDIA_TYPE* type);

    CGateInputPin* InputPin() { return &inputPin; }
    CCritSec* FilterLock() { return &(this->CGateProcessor::lock); }
    LONGLONG StreamPosition() const { return streamPosition; }
    IBaseFilter* BaseFilter() { return static_cast<IBaseFilter*>(this); }

private:
    friend class CGateInputPin;
    friend class CGateOutputPin;
    class CStreamSite;

    // The pin-count announcements to the host (and the graph) made before
    // and after a change to n output pins.
    HRESULT AnnounceBefore(LONG n);
    HRESULT AnnounceAfter(LONG n);
    // Takes pin out of the list and drops the filter's reference.
    void DropPin(POSITION at);

    // The processor part as the soft-synth part reaches it; built after
    // both, it binds the one to the other.
    CProcessorLink<CGateFilter> processorLink;
    CGateInputPin inputPin;
    CGenericList<CGateOutputPin> outputPins;
    LONG outputPinCount = 0;
    LONGLONG streamPosition = 0;
    // The streaming path's change-point list, kept for its room (under the
    // filter lock).
    std::vector<LONGLONG> changePoints;
};
