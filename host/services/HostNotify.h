// CHostNotify: the host's notification sink for output-pin count changes.
// It records every call, and can be told to refuse one of the two codes.
#pragma once

#include "platform/com/UnknownImpl.h"
#include "platform/softsynth/HostInterfaces.h"
#include "platform/win32/CritSec.h"

#include <vector>

struct HostNotification {
    LONG code;
    IBaseFilter* filter;
    LONG value;
};

class CHostNotify final : public CUnknownImpl<CHostNotify, InterfaceEntry<IHostNotify, IID_IHostNotify>> {
public:
    static CHostNotify* Create();

    // Records the call, then answers the refusal set for its code, else S_OK.
    // A call that cannot be recorded (no memory) answers E_OUTOFMEMORY.
    STDMETHODIMP Notify(LONG code, IBaseFilter* filter, LONG value) override;

    // From now on answer `result` (a failure, or S_OK to accept again) for code 1 or 2.
    void SetResultFor(LONG code, HRESULT result);
    std::vector<HostNotification> Calls() const;
    void ClearCalls();

private:
    friend CUnknownImpl;
    CHostNotify() = default;
    ~CHostNotify() = default;

    mutable CCritSec lock;
    std::vector<HostNotification> calls;
    HRESULT resultBefore = S_OK; // code 1
    HRESULT resultAfter = S_OK;  // code 2
};

// CHostCompanion: the object the host leaves with the instrument. It does
// nothing but count its references.
class CHostCompanion final : public CUnknownImpl<CHostCompanion, InterfaceEntry<IHostCompanion, IID_IHostCompanion>> {
public:
    static CHostCompanion* Create();

private:
    friend CUnknownImpl;
    CHostCompanion() = default;
    ~CHostCompanion() = default;
};
