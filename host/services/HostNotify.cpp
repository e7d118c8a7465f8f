// The host's notification sink and companion object.
#include "host/services/HostNotify.h"

#include <new>

// Keeps a lock-guarded log of notifications and answers two of the codes with results that can be
// set beforehand; both creation functions give null when memory is short.
CHostNotify* CHostNotify::Create()
{
    return new (std::nothrow) CHostNotify();
}

STDMETHODIMP CHostNotify::Notify(LONG code, IBaseFilter* filter, LONG value)
{
    // The same lock covers recording and choosing the answer, so a concurrent SetResultFor lands
    // wholly before or after this call.
    CAutoLock guard(&lock);
    try {
        calls.push_back({code, filter, value});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (code == kNotifyBeforePinCount) return resultBefore;
    if (code == kNotifyAfterPinCount) return resultAfter;
    return S_OK;
}

void CHostNotify::SetResultFor(LONG code, HRESULT result)
{
    CAutoLock guard(&lock);
    if (code == kNotifyBeforePinCount) resultBefore = result;
    if (code == kNotifyAfterPinCount) resultAfter = result;
}

std::vector<HostNotification> CHostNotify::Calls() const
{
    CAutoLock guard(&lock);
    return calls;
}

void CHostNotify::ClearCalls()
{
    CAutoLock guard(&lock);
    calls.clear();
}

CHostCompanion* CHostCompanion::Create()
{
    return new (std::nothrow) CHostCompanion();
}
