// Fuzz target for parameter automation on a streaming gate filter. The
// input is a script of host calls: AddEnvelope with any segments (any times,
// values, curves and flags, on any index, from a buffer that ends at an
// inaccessible page, sometimes with a count that runs past it),
// FlushEnvelope over any range, SetParam and GetParam on any index, edits
// through the editor's interface, time formats, state changes and buffers
// of audio of up to a few thousand frames.
//
// What must hold: every call answers as its checks say (E_INVALIDARG for an
// index or range out of bounds, E_POINTER for a segment array that cannot be
// read, S_OK otherwise); GetParam answers for every slot at any time; finite
// audio with finite parameter values comes out finite; and nothing outlives
// the graph.
#include "fuzz/GateHarness.h"
#include "params/ParamTable.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr const char* kTarget = "fuzz_envelopes";
constexpr int kMaxOps = 48;
constexpr DWORD kMaxSegments = 16;
constexpr LONG kMaxFrames = 4096;
constexpr DWORD kAll = 0xFFFFFFFF;

using fuzzgate::Fail;

// Segment arrays are placed so that they end where an inaccessible page
// begins: reading one segment too many is a fault the probe must see.
struct GuardedBuffer {
    size_t page = 0;
    uint8_t* region = nullptr; // two pages: readable, then none

    GuardedBuffer()
    {
        page = size_t(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) Fail(kTarget, "cannot map the guard page");
        region = static_cast<uint8_t*>(p);
        mprotect(region + page, page, PROT_NONE);
    }
    // Room for `count` segments right before the guard page.
    MP_ENVELOPE_SEGMENT* At(DWORD count) const
    {
        return reinterpret_cast<MP_ENVELOPE_SEGMENT*>(region + page - count * sizeof(MP_ENVELOPE_SEGMENT));
    }
};

GuardedBuffer& Guarded()
{
    static GuardedBuffer buffer;
    return buffer;
}

// a + b, stopping at the ends of the range.
REFERENCE_TIME Later(REFERENCE_TIME a, REFERENCE_TIME b)
{
    REFERENCE_TIME sum;
    return __builtin_add_overflow(a, b, &sum) ? INT64_MAX : sum;
}

REFERENCE_TIME PickTime(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: return in.ConsumeIntegral<REFERENCE_TIME>();
    case 1: return in.ConsumeBool() ? INT64_MAX : INT64_MIN;
    default: return in.ConsumeIntegralInRange<REFERENCE_TIME>(-1000000, 20000000); // around the first two seconds
    }
}

DWORD PickIndex(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange(0, 9)) {
    case 0: return kAll;
    case 1: return in.ConsumeIntegral<DWORD>();
    case 2: return 4;
    case 3: return 5;
    default: return in.ConsumeIntegralInRange<DWORD>(0, 3);
    }
}

struct Session {
    fuzzgate::CGateGraph g{kTarget};
    bool paramsFinite = true;

    float PickValue(FuzzedDataProvider& in)
    {
        float v;
        switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0: v = in.ConsumeFloatingPoint<float>(); break; // anything, non-finite included
        case 1: v = in.ConsumeBool() ? 3.4e38f : -3.4e38f; break;
        default: v = in.ConsumeFloatingPointInRange<float>(-20.0f, 20.0f); break;
        }
        if (!std::isfinite(v)) paramsFinite = false;
        return v;
    }

    void AddEnvelope(FuzzedDataProvider& in)
    {
        const DWORD index = PickIndex(in);
        const DWORD count = in.ConsumeIntegralInRange<DWORD>(0, kMaxSegments);
        MP_ENVELOPE_SEGMENT* segments = Guarded().At(count);
        for (DWORD i = 0; i < count; ++i) {
            MP_ENVELOPE_SEGMENT s{};
            s.rtStart = PickTime(in);
            s.rtEnd = in.ConsumeBool() ? Later(s.rtStart, in.ConsumeIntegralInRange<REFERENCE_TIME>(0, 10000000))
                                       : PickTime(in);
            s.valStart = PickValue(in);
            s.valEnd = PickValue(in);
            static constexpr DWORD kCurves[] = {
                MP_CURVE_JUMP, MP_CURVE_LINEAR, MP_CURVE_SQUARE, MP_CURVE_INVSQUARE, MP_CURVE_SINE, 0, 3, 0xFFFFFFFF};
            s.iCurve = in.ConsumeBool() ? kCurves[in.ConsumeIntegralInRange<size_t>(0, std::size(kCurves) - 1)]
                                        : in.ConsumeIntegral<DWORD>();
            s.flags = in.ConsumeIntegral<DWORD>();
            std::memcpy(&segments[i], &s, sizeof s); // the host's array may sit anywhere
        }
        // Sometimes the host claims more segments than it wrote: the ones
        // past the guard page cannot be read.
        DWORD stated = count;
        if (count > 0 && in.ConsumeIntegralInRange(0, 7) == 0)
            stated = count + in.ConsumeIntegralInRange<DWORD>(1, 1u << 20);
        const HRESULT hr = g.params->AddEnvelope(index, stated, count == 0 && in.ConsumeBool() ? nullptr : segments);
        HRESULT expected = S_OK;
        if (index >= 4 && index != kAll) expected = E_INVALIDARG;
        else if (stated != count) expected = E_POINTER;
        if (hr != expected) Fail(kTarget, "AddEnvelope answered against its checks", hr);
    }

    void Flush(FuzzedDataProvider& in)
    {
        const DWORD index = PickIndex(in);
        const REFERENCE_TIME a = PickTime(in);
        const REFERENCE_TIME b =
            in.ConsumeBool() ? PickTime(in) : Later(a, in.ConsumeIntegralInRange<REFERENCE_TIME>(0, 1 << 24));
        const HRESULT hr = g.params->FlushEnvelope(index, a, b);
        const HRESULT expected = (index >= 4 && index != kAll) || a > b ? E_INVALIDARG : S_OK;
        if (hr != expected) Fail(kTarget, "FlushEnvelope answered against its checks", hr);
    }

    void SetGet(FuzzedDataProvider& in)
    {
        const DWORD index = in.ConsumeBool() ? in.ConsumeIntegralInRange<DWORD>(0, 6) : in.ConsumeIntegral<DWORD>();
        if (in.ConsumeBool()) {
            const HRESULT hr = g.params->SetParam(index, PickValue(in));
            if (hr != (index < 5 ? S_OK : E_INVALIDARG)) Fail(kTarget, "SetParam answered against its checks", hr);
        } else {
            MP_DATA v = 0;
            const bool null = in.ConsumeIntegralInRange(0, 7) == 0;
            const HRESULT hr = g.params->GetParam(index, null ? nullptr : &v);
            const HRESULT expected = index >= 5 ? E_INVALIDARG : null ? E_POINTER : S_OK;
            if (hr != expected) Fail(kTarget, "GetParam answered against its checks", hr);
        }
    }

    void Edit(FuzzedDataProvider& in)
    {
        ComPtr<IParamEditNotify> edit;
        if (FAILED(g.filter->QueryInterface(IID_IParamEditNotify, edit.PutVoid())))
            Fail(kTarget, "no IParamEditNotify");
        DWORD indices[4];
        MP_DATA values[4];
        const DWORD n = in.ConsumeIntegralInRange<DWORD>(0, 4);
        bool inRange = true;
        for (DWORD i = 0; i < n; ++i) {
            indices[i] = in.ConsumeBool() ? in.ConsumeIntegralInRange<DWORD>(0, 3) : in.ConsumeIntegral<DWORD>();
            values[i] = PickValue(in);
            if (indices[i] >= 5) inRange = false;
        }
        switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0: edit->BeginEdit(indices, n); break;
        case 1: {
            const HRESULT hr = edit->EditValues(indices, n, values);
            if (hr != (inRange ? S_OK : E_INVALIDARG)) Fail(kTarget, "EditValues answered against its checks", hr);
            break;
        }
        default: edit->EndEdit(indices, n); break;
        }
    }

    void PushBuffers(FuzzedDataProvider& in)
    {
        const int buffers = in.ConsumeIntegralInRange(1, 6);
        for (int b = 0; b < buffers; ++b) {
            const LONG frames = in.ConsumeIntegralInRange<LONG>(0, kMaxFrames);
            const float a = fuzzgate::PickSample(in);
            const float c = fuzzgate::PickSample(in);
            const std::vector<float> data = fuzzgate::Pattern(size_t(frames) * g.channels, a, c);
            PushOptions o;
            o.discontinuity = in.ConsumeIntegralInRange(0, 3) == 0;
            o.hasStart = in.ConsumeBool();
            o.start = in.ConsumeBool() ? PickTime(in) : REFERENCE_TIME(b) * 1000000;
            (void)g.Push(data, frames, o);
        }
    }

    void Run(FuzzedDataProvider& in)
    {
        g.Build(in.ConsumeBool() ? 2 : 1, fuzzgate::PickRate(in));
        if (g.graph->Run() != S_OK) Fail(kTarget, "the graph did not run");
        for (int op = 0; op < kMaxOps && in.remaining_bytes() > 0; ++op) {
            switch (in.ConsumeIntegralInRange(0, 9)) {
            case 0:
            case 1: AddEnvelope(in); break;
            case 2: Flush(in); break;
            case 3:
            case 4: SetGet(in); break;
            case 5:
            case 6: PushBuffers(in); break;
            case 7: Edit(in); break;
            case 8: {
                const GUID format =
                    in.ConsumeBool() ? GUID_TIME_REFERENCE : GUID{in.ConsumeIntegral<uint32_t>(), 0, 0, {}};
                const HRESULT hr = g.params->SetTimeFormat(format, 0);
                if (hr != (format == GUID_TIME_REFERENCE ? S_OK : E_INVALIDARG)) Fail(kTarget, "SetTimeFormat", hr);
                break;
            }
            case 9:
                // Pausing again starts the parameter timeline from 0.
                if (in.ConsumeBool()) g.graph->Pause();
                else g.graph->Run();
                break;
            }
        }
        for (DWORD i = 0; i < 5; ++i) {
            MP_DATA v = 0;
            if (g.params->GetParam(i, &v) != S_OK) Fail(kTarget, "GetParam refused a slot");
        }
        if (paramsFinite) g.CheckOutputFinite();
        g.TearDown();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    Session session;
    session.Run(in);
    return 0;
}
