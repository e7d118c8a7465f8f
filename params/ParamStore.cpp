// The parameter store: the streaming side (change points, updates, values)
// and its COM face (media parameters, parameter info, edit hook-up and edit
// notification on one object with one reference count).
#include "params/ParamStore.h"

#include "platform/framework/ModuleState.h"

#include "platform/com/ComPtr.h"
#include "platform/com/TaskMem.h"
#include "platform/win32/CheckedMath.h"
#include "platform/win32/MemoryProbe.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Beyond this many grid points a buffer is not a buffer: GetChangePoints
// refuses the range instead of trying to hold it.
constexpr uint64_t kMaxGridPoints = uint64_t{1} << 24;

size_t LabelLength(const WCHAR (&text)[32]) noexcept
{
    size_t n = 0;
    while (n < 32 && text[n] != 0) ++n;
    return n;
}

} // namespace

struct CParamStore::TrackArray {
    CEnvelopeTrack items[kParamSlotCount] = {
        CEnvelopeTrack(kParamTable[0]), CEnvelopeTrack(kParamTable[1]), CEnvelopeTrack(kParamTable[2]),
        CEnvelopeTrack(kParamTable[3]), CEnvelopeTrack(kParamTable[4]),
    };
};
static_assert(kParamSlotCount == 5, "TrackArray lists one track per table row");

CParamStore::CParamStore(IUnknown* owner) noexcept : owner(owner) {}

CParamStore::~CParamStore()
{
    if (editSink) editSink->Release();
    delete tracks;
}

HRESULT CParamStore::Create(IMediaParams** out, IUnknown* owner)
{
    if (!out || !owner) return E_POINTER;
    *out = nullptr;
    CParamStore* store = NdxNew<CParamStore>(owner);
    if (!store) return E_OUTOFMEMORY;
    store->tracks = NdxNew<TrackArray>();
    if (!store->tracks) {
        delete store;
        return E_OUTOFMEMORY;
    }
    store->trackItems = store->tracks->items;
    // The store is born with one reference, which goes to the owner.
    *out = static_cast<IMediaParams*>(store);
    return S_OK;
}

void CParamStore::ClearOwner() noexcept
{
    // Waits for a QueryInterface that is being forwarded right now.
    CAutoLock guard(&ownerLock);
    owner = nullptr;
}

// --- Streaming side ---------------------------------------------------------

void CParamStore::SetSampleRate(LONG rate) noexcept
{
    sampleRate.store(rate, std::memory_order_relaxed);
}

LONGLONG CParamStore::UpdateIntervalSamples() const noexcept
{
    // Below 50 Hz (and for a rate of zero or less) the interval would
    // truncate to nothing; one sample keeps the grid finite.
    const LONGLONG n = SaturateToInt64(updateInterval * static_cast<double>(SampleRate()));
    return n < 1 ? 1 : n;
}

// The conversions round half up: trunc(x + 0.5). SaturateToInt64 truncates
// toward zero itself, and gives the same for x as for trunc(x) everywhere
// (NaN, the saturated ends and every double in between), so the truncation
// is left to it.
namespace {

double SamplesPerUnit(LONG rate) noexcept
{
    return static_cast<double>(rate) * 1e-7;
}

LONGLONG SampleAt(REFERENCE_TIME rt, double spp) noexcept
{
    return SaturateToInt64(static_cast<double>(rt) * spp + 0.5);
}

} // namespace

LONGLONG CParamStore::ToSample(REFERENCE_TIME rt) const noexcept
{
    return SampleAt(rt, SamplesPerUnit(SampleRate()));
}

REFERENCE_TIME CParamStore::ToReferenceTime(LONGLONG pos) const noexcept
{
    const double spp = SamplesPerUnit(SampleRate());
    return SaturateToInt64(static_cast<double>(pos) / spp + 0.5);
}

CEnvelopeTrack* CParamStore::Track(DWORD index) noexcept
{
    return (tracks && index < kParamSlotCount) ? &tracks->items[index] : nullptr;
}

HRESULT CParamStore::GetChangePoints(LONGLONG start, LONGLONG end, std::vector<LONGLONG>& points) noexcept
{
    size_t segmentCount = 0;
    for (DWORD i = 0; i < kParamCount; ++i) segmentCount += tracks->items[i].SegmentCount();
    // Without automation the buffer is not split for parameters at all.
    if (segmentCount == 0 || end <= start) return S_OK;

    // The grid is aligned to multiples of the interval counted from sample 0.
    // Division truncates toward zero, so for a negative start the first
    // multiple is already at or after it.
    const LONGLONG interval = UpdateIntervalSamples();
    LONGLONG first = (start / interval) * interval;
    bool haveGrid = true;
    if (first < start) {
        if (first > INT64_MAX - interval) haveGrid = false; // no multiple left below the 64-bit end
        else first += interval;
    }
    uint64_t gridCount = 0;
    if (haveGrid && first < end)
        gridCount =
            (static_cast<uint64_t>(end) - static_cast<uint64_t>(first) - 1) / static_cast<uint64_t>(interval) + 1;
    if (gridCount > kMaxGridPoints) return E_INVALIDARG;

    const size_t before = points.size();
    try {
        points.reserve(before + 2 * segmentCount + static_cast<size_t>(gridCount));
        LONGLONG t = first;
        for (uint64_t k = 0; k < gridCount; ++k) {
            points.push_back(t);
            if (k + 1 < gridCount) t += interval; // never steps past the last point
        }
        // One rate for the whole walk.
        const double spp = SamplesPerUnit(SampleRate());
        for (DWORD i = 0; i < kParamCount; ++i) {
            tracks->items[i].ForEachSegment([&](const MP_ENVELOPE_SEGMENT& s) {
                const LONGLONG a = SampleAt(s.rtStart, spp);
                const LONGLONG b = SampleAt(s.rtEnd, spp);
                if (start <= a && a < end) points.push_back(a);
                if (start <= b && b < end) points.push_back(b);
            });
        }
    } catch (const std::exception&) {
        points.resize(before);
        return E_OUTOFMEMORY;
    }
    std::sort(points.begin() + static_cast<std::ptrdiff_t>(before), points.end());
    return S_OK;
}

HRESULT CParamStore::UpdateValuesAt(LONGLONG pos) noexcept
{
    const REFERENCE_TIME rt = ToReferenceTime(pos);
    for (DWORD i = 0; i < kParamCount; ++i) {
        const HRESULT hr = tracks->items[i].UpdateAt(rt);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// --- IUnknown ---------------------------------------------------------------

STDMETHODIMP CParamStore::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown) {
        *ppv = static_cast<IMediaParams*>(this);
        AddRef();
        return S_OK;
    }
    // Everything else is the owner's to answer; it hands the store's own
    // interfaces out again. The lock keeps ClearOwner from finishing (and the
    // owner from going away) while the call is under way.
    CAutoLock guard(&ownerLock);
    if (!owner) {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    return owner->QueryInterface(riid, ppv);
}

// --- IMediaParams -------------------------------------------------------------

STDMETHODIMP CParamStore::GetParam(DWORD dwParamIndex, MP_DATA* pValue)
{
    if (dwParamIndex >= kParamSlotCount) return E_INVALIDARG; // the fifth slot is accepted
    if (!pValue) return E_POINTER;
    *pValue = tracks->items[dwParamIndex].GetValue();
    return S_OK;
}

STDMETHODIMP CParamStore::SetParam(DWORD dwParamIndex, MP_DATA value)
{
    if (dwParamIndex >= kParamSlotCount) return E_INVALIDARG;
    return tracks->items[dwParamIndex].SetValue(value); // no range check, no clamping
}

STDMETHODIMP CParamStore::AddEnvelope(DWORD dwParamIndex, DWORD cSegments, MP_ENVELOPE_SEGMENT* pEnvelopeSegments)
{
    if (dwParamIndex >= kParamCount && dwParamIndex != kAllParams) return E_INVALIDARG;
    if (cSegments == 0) return S_OK;
    const UINT_PTR bytes = UINT_PTR{cSegments} * sizeof(MP_ENVELOPE_SEGMENT);
    if (!pEnvelopeSegments || IsBadReadPtr(pEnvelopeSegments, bytes)) return E_POINTER;
    if (dwParamIndex != kAllParams) return tracks->items[dwParamIndex].AddSegments(cSegments, pEnvelopeSegments);
    for (DWORD i = 0; i < kParamCount; ++i) {
        const HRESULT hr = tracks->items[i].AddSegments(cSegments, pEnvelopeSegments);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

STDMETHODIMP CParamStore::FlushEnvelope(DWORD dwParamIndex, REFERENCE_TIME refTimeStart, REFERENCE_TIME refTimeEnd)
{
    if (dwParamIndex >= kParamCount && dwParamIndex != kAllParams) return E_INVALIDARG;
    if (refTimeStart > refTimeEnd) return E_INVALIDARG;
    if (dwParamIndex != kAllParams) return tracks->items[dwParamIndex].FlushRange(refTimeStart, refTimeEnd);
    for (DWORD i = 0; i < kParamCount; ++i) {
        const HRESULT hr = tracks->items[i].FlushRange(refTimeStart, refTimeEnd);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

STDMETHODIMP CParamStore::SetTimeFormat(GUID guidTimeFormat, MP_TIMEDATA)
{
    // Reference time is the only format; nothing is stored.
    return guidTimeFormat == GUID_TIME_REFERENCE ? S_OK : E_INVALIDARG;
}

// --- IMediaParamInfo -----------------------------------------------------------

STDMETHODIMP CParamStore::GetParamCount(DWORD* pdwParams)
{
    if (!pdwParams) return E_POINTER;
    *pdwParams = kParamCount;
    return S_OK;
}

STDMETHODIMP CParamStore::GetParamInfo(DWORD dwParamIndex, MP_PARAMINFO* pInfo)
{
    if (dwParamIndex >= kParamCount) return E_INVALIDARG;
    if (!pInfo || IsBadWritePtr(pInfo, sizeof(MP_PARAMINFO))) return E_POINTER;
    std::memcpy(static_cast<void*>(pInfo), &kParamTable[dwParamIndex].info, sizeof(MP_PARAMINFO));
    return S_OK;
}

STDMETHODIMP CParamStore::GetParamText(DWORD dwParamIndex, WCHAR** ppwchText)
{
    if (dwParamIndex >= kParamCount) return E_INVALIDARG;
    if (!ppwchText) return E_POINTER;
    // One block: label, zero, unit, zero, and a closing zero (no parameter
    // has enumeration names to follow).
    const MP_PARAMINFO& info = kParamTable[dwParamIndex].info;
    const size_t label = LabelLength(info.szLabel);
    const size_t unit = LabelLength(info.szUnitText);
    auto* text = static_cast<WCHAR*>(CoTaskMemAlloc((label + unit + 3) * sizeof(WCHAR)));
    if (!text) {
        *ppwchText = nullptr;
        return E_OUTOFMEMORY;
    }
    WCHAR* p = text;
    p = std::copy_n(info.szLabel, label, p);
    *p++ = 0;
    p = std::copy_n(info.szUnitText, unit, p);
    *p++ = 0;
    *p = 0;
    *ppwchText = text;
    return S_OK;
}

STDMETHODIMP CParamStore::GetNumTimeFormats(DWORD* pdwNumTimeFormats)
{
    if (!pdwNumTimeFormats) return E_POINTER;
    *pdwNumTimeFormats = 1;
    return S_OK;
}

STDMETHODIMP CParamStore::GetSupportedTimeFormat(DWORD dwFormatIndex, GUID* pguidTimeFormat)
{
    if (!pguidTimeFormat) return E_POINTER;
    if (dwFormatIndex != 0) return E_INVALIDARG;
    *pguidTimeFormat = GUID_TIME_REFERENCE;
    return S_OK;
}

STDMETHODIMP CParamStore::GetCurrentTimeFormat(GUID* pguidTimeFormat, MP_TIMEDATA*)
{
    // The time data is neither checked nor written.
    if (!pguidTimeFormat) return E_POINTER;
    *pguidTimeFormat = GUID_TIME_REFERENCE;
    return S_OK;
}

// --- IParamEditHookup ------------------------------------------------------------

STDMETHODIMP CParamStore::SetEditNotify(IParamEditNotify* sink)
{
    // Taken as it is, without a QueryInterface.
    if (sink) sink->AddRef();
    IParamEditNotify* previous;
    {
        CAutoLock guard(&sinkLock);
        previous = editSink;
        editSink = sink;
    }
    // An edit being forwarded to the previous sink holds its own reference.
    if (previous) previous->Release();
    return S_OK;
}

IParamEditNotify* CParamStore::AcquireSink() noexcept
{
    CAutoLock guard(&sinkLock);
    if (editSink) editSink->AddRef();
    return editSink;
}

// --- IParamEditNotify --------------------------------------------------------------

STDMETHODIMP CParamStore::BeginEdit(DWORD* indices, DWORD count)
{
    // The editor reaches these calls: the module's framework state is current for them.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (count != 0 && (!indices || IsBadReadPtr(indices, UINT_PTR{count} * sizeof(DWORD)))) return E_POINTER;
    // Indices beyond the four parameters reach no track; they are skipped.
    for (DWORD i = 0; i < count; ++i)
        if (indices[i] < kParamCount) tracks->items[indices[i]].SetEditing(true);
    ComPtr<IParamEditNotify> sink = ComPtr<IParamEditNotify>::Attach(AcquireSink());
    return sink ? sink->BeginEdit(indices, count) : S_OK;
}

STDMETHODIMP CParamStore::EditValues(DWORD* indices, DWORD count, MP_DATA* values)
{
    // The editor reaches these calls: the module's framework state is current for them.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (count != 0) {
        const UINT_PTR bytes = UINT_PTR{count} * sizeof(DWORD);
        if (!indices || IsBadReadPtr(indices, bytes)) return E_POINTER;
        if (!values || IsBadReadPtr(values, UINT_PTR{count} * sizeof(MP_DATA))) return E_POINTER;
    }
    // Each value goes through SetParam with its checks; the first failure
    // ends the call and nothing is forwarded.
    for (DWORD i = 0; i < count; ++i) {
        const HRESULT hr = SetParam(indices[i], values[i]);
        if (FAILED(hr)) return hr;
    }
    ComPtr<IParamEditNotify> sink = ComPtr<IParamEditNotify>::Attach(AcquireSink());
    return sink ? sink->EditValues(indices, count, values) : S_OK;
}

STDMETHODIMP CParamStore::EndEdit(DWORD* indices, DWORD count)
{
    // The editor reaches these calls: the module's framework state is current for them.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (count != 0 && (!indices || IsBadReadPtr(indices, UINT_PTR{count} * sizeof(DWORD)))) return E_POINTER;
    for (DWORD i = 0; i < count; ++i)
        if (indices[i] < kParamCount) tracks->items[indices[i]].SetEditing(false);
    ComPtr<IParamEditNotify> sink = ComPtr<IParamEditNotify>::Attach(AcquireSink());
    return sink ? sink->EndEdit(indices, count) : S_OK;
}
