// Small COM fakes for the parameter tests: an owner that answers for the
// store's interfaces as the filter does, and an edit sink that records.
#pragma once

#include "params/ParamStore.h"
#include "platform/win32/CritSec.h"

#include <atomic>
#include <vector>

// Stands in for the filter: hands the store's own interfaces out again, and
// counts how often the store forwarded to it.
class FakeOwner final : public IUnknown {
public:
    CParamStore* store = nullptr; // not counted, as the filter keeps it
    std::atomic<int> forwarded{0};
    std::atomic<LONG> refs{1};

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        ++forwarded;
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown) *ppv = static_cast<IUnknown*>(this);
        else if (store && riid == IID_IMediaParams) *ppv = static_cast<IMediaParams*>(store);
        else if (store && riid == IID_IMediaParamInfo) *ppv = static_cast<IMediaParamInfo*>(store);
        else if (store && riid == IID_IParamEditHookup) *ppv = static_cast<IParamEditHookup*>(store);
        else if (store && riid == IID_IParamEditNotify) *ppv = static_cast<IParamEditNotify*>(store);
        else return E_NOINTERFACE;
        static_cast<IUnknown*>(*ppv)->AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
};

// An edit sink that records every call and answers `result`. Heap sinks made
// with `selfDelete` free themselves at the last Release, so that a sink used
// after it was let go shows up under the address sanitizer.
class FakeSink final : public IParamEditNotify {
public:
    struct Call {
        char op; // 'B', 'V', 'E'
        std::vector<DWORD> indices;
        std::vector<MP_DATA> values;
    };

    explicit FakeSink(bool selfDelete = false) : selfDelete(selfDelete) {}

    HRESULT result = S_OK;
    std::atomic<LONG> refs{1};
    bool selfDelete;
    CCritSec lock;
    std::vector<Call> calls;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IParamEditNotify) {
            *ppv = static_cast<IParamEditNotify*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
    STDMETHODIMP_(ULONG) Release() override
    {
        const LONG n = --refs;
        if (n == 0 && selfDelete) delete this;
        return static_cast<ULONG>(n);
    }
    STDMETHODIMP BeginEdit(DWORD* indices, DWORD count) override { return Record('B', indices, count, nullptr); }
    STDMETHODIMP EditValues(DWORD* indices, DWORD count, MP_DATA* values) override
    {
        return Record('V', indices, count, values);
    }
    STDMETHODIMP EndEdit(DWORD* indices, DWORD count) override { return Record('E', indices, count, nullptr); }

private:
    HRESULT Record(char op, DWORD* indices, DWORD count, MP_DATA* values)
    {
        CAutoLock guard(&lock);
        Call c{op, {}, {}};
        if (indices) c.indices.assign(indices, indices + count);
        if (values) c.values.assign(values, values + count);
        calls.push_back(std::move(c));
        return result;
    }
};

inline MP_ENVELOPE_SEGMENT Segment(REFERENCE_TIME start, REFERENCE_TIME end, float from, float to,
                                   MP_CURVE_TYPE curve = MP_CURVE_LINEAR, MP_FLAGS flags = 0)
{
    MP_ENVELOPE_SEGMENT s{};
    s.rtStart = start;
    s.rtEnd = end;
    s.valStart = from;
    s.valEnd = to;
    s.iCurve = curve;
    s.flags = flags;
    return s;
}
