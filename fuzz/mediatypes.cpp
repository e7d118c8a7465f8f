// Fuzz target for the pins' media-type rules and the connections that rest
// on them. The input is a script of media types (any major type, flags and
// format type, a format block of any size, allocated to exactly that size so
// that reading past it is a fault, or missing while its size says otherwise)
// and of what a host or a misbehaving peer does with them: QueryAccept on
// either pin, ReceiveConnection on either pin straight from a peer,
// connections through the graph, disconnections, type enumeration, the
// filter's format rules applied to the host's own block, and a short stream
// through whatever got connected.
//
// What must hold: a pin accepts exactly the 32-bit float types with one or
// two channels and a whole-frame block alignment, an output only at the
// input's sample rate and only while the input is connected; a connection
// that succeeds always carries such a type; streaming through any pair of
// accepted types gives finite output for finite input; and nothing of the
// graph outlives it. Any of these calls may also run out of memory, which
// may refuse a type or a connection but never lets a wrong one through.
#include "fuzz/GateHarness.h"
#include "platform/dshow/MediaType.h"

#include <cstring>
#include <memory>

namespace {

constexpr const char* kTarget = "fuzz_mediatypes";
constexpr int kMaxOps = 24;
constexpr ULONG kMaxFormat = 96;

using fuzzgate::Fail;

// One media type as a host hands it over, owning its format block.
struct FuzzType {
    AM_MEDIA_TYPE type{};
    std::unique_ptr<uint8_t[]> block;
};

void PickType(FuzzedDataProvider& in, FuzzType& t)
{
    AM_MEDIA_TYPE& m = t.type;
    m = AM_MEDIA_TYPE{};
    m.majortype =
        in.ConsumeIntegralInRange(0, 7) != 0 ? MEDIATYPE_Audio : GUID{in.ConsumeIntegral<uint32_t>(), 0, 0, {}};
    m.subtype = in.ConsumeBool() ? MEDIASUBTYPE_IEEE_FLOAT : MEDIASUBTYPE_PCM;
    m.formattype = in.ConsumeIntegralInRange(0, 7) != 0 ? FORMAT_WaveFormatEx : GUID_NULL;
    m.bFixedSizeSamples = in.ConsumeBool();
    m.bTemporalCompression = in.ConsumeIntegralInRange(0, 7) == 0;
    m.lSampleSize = in.ConsumeIntegral<ULONG>();
    m.pUnk = nullptr;

    const int shape = in.ConsumeIntegralInRange(0, 9);
    ULONG size = shape == 0   ? in.ConsumeIntegralInRange<ULONG>(0, kMaxFormat)
                 : shape == 1 ? in.ConsumeIntegralInRange<ULONG>(0, 18)
                              : 18 + in.ConsumeIntegralInRange<ULONG>(0, 4);
    if (shape == 2) {
        // A size without a block behind it.
        m.cbFormat = in.ConsumeIntegralInRange<ULONG>(1, 0xFFFFFFFF);
        m.pbFormat = nullptr;
        return;
    }
    m.cbFormat = size;
    if (size == 0) {
        m.pbFormat = nullptr;
        return;
    }
    t.block.reset(new uint8_t[size]);
    std::memset(t.block.get(), 0, size);
    if (size >= sizeof(WAVEFORMATEX) && in.ConsumeIntegralInRange(0, 3) != 0) {
        // Mostly the float format, with one field off now and then.
        WAVEFORMATEX w = FloatWaveFormat(in.ConsumeBool() ? 2 : 1, fuzzgate::PickRate(in));
        switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0: w.wFormatTag = in.ConsumeIntegral<WORD>(); break;
        case 1: w.nChannels = in.ConsumeIntegral<WORD>(); break;
        case 2: w.nBlockAlign = in.ConsumeIntegral<WORD>(); break;
        case 3: w.wBitsPerSample = in.ConsumeIntegral<WORD>(); break;
        case 4: w.cbSize = in.ConsumeIntegral<WORD>(); break;
        default: break;
        }
        std::memcpy(t.block.get(), &w, sizeof w);
        std::vector<uint8_t> rest = in.ConsumeBytes<uint8_t>(size - sizeof w);
        if (!rest.empty()) std::memcpy(t.block.get() + sizeof w, rest.data(), rest.size());
    } else {
        std::vector<uint8_t> raw = in.ConsumeBytes<uint8_t>(size);
        if (!raw.empty()) std::memcpy(t.block.get(), raw.data(), raw.size());
    }
    m.pbFormat = t.block.get();
}

// The wave format of an acceptable type, or false.
bool Acceptable(const AM_MEDIA_TYPE& m, WAVEFORMATEX* out = nullptr)
{
    if (m.majortype != MEDIATYPE_Audio || m.bTemporalCompression) return false;
    if (m.pbFormat == nullptr || m.cbFormat < sizeof(WAVEFORMATEX)) return false;
    WAVEFORMATEX w;
    std::memcpy(&w, m.pbFormat, sizeof w);
    if (w.wFormatTag != WAVE_FORMAT_IEEE_FLOAT || w.wBitsPerSample != 32) return false;
    if (w.nChannels != 1 && w.nChannels != 2) return false;
    if (w.nBlockAlign != w.nChannels * 4) return false;
    if (out) *out = w;
    return true;
}

struct Session {
    fuzzgate::CGateGraph g{kTarget};
    IPin* input = nullptr;
    IPin* output = nullptr;

    // The type a connected pin holds, which must be acceptable.
    bool ConnectedFormat(IPin* pin, WAVEFORMATEX* w)
    {
        AM_MEDIA_TYPE m{};
        const HRESULT hr = pin->ConnectionMediaType(&m);
        if (hr == VFW_E_NOT_CONNECTED) return false;
        if (hr != S_OK) Fail(kTarget, "ConnectionMediaType failed on a connected pin", hr);
        const bool ok = Acceptable(m, w);
        FreeMediaType(m);
        if (!ok) Fail(kTarget, "a pin is connected with a type it must refuse");
        return true;
    }

    // Each side connected only with an acceptable type, the output only at
    // the input's rate and never without the input.
    void CheckConnections()
    {
        WAVEFORMATEX in{}, out{};
        const bool inConnected = ConnectedFormat(input, &in);
        const bool outConnected = ConnectedFormat(output, &out);
        if (inConnected && outConnected && in.nSamplesPerSec != out.nSamplesPerSec)
            Fail(kTarget, "input and output connected at different rates");
    }

    // What QueryAccept must answer for a type on each pin.
    HRESULT ExpectedInput(const AM_MEDIA_TYPE& m)
    {
        WAVEFORMATEX w{}, out{};
        if (!Acceptable(m, &w)) return S_FALSE;
        if (ConnectedFormatQuiet(output, &out) && out.nSamplesPerSec != w.nSamplesPerSec) return S_FALSE;
        return S_OK;
    }
    HRESULT ExpectedOutput(const AM_MEDIA_TYPE& m)
    {
        WAVEFORMATEX w{}, in{};
        if (!Acceptable(m, &w)) return S_FALSE;
        if (!ConnectedFormatQuiet(input, &in) || in.nSamplesPerSec != w.nSamplesPerSec) return S_FALSE;
        return S_OK;
    }
    bool ConnectedFormatQuiet(IPin* pin, WAVEFORMATEX* w)
    {
        AM_MEDIA_TYPE m{};
        if (pin->ConnectionMediaType(&m) != S_OK) return false;
        const bool ok = Acceptable(m, w);
        FreeMediaType(m);
        return ok;
    }

    void Stream(FuzzedDataProvider& in)
    {
        if (!ConnectedFormatQuiet(input, nullptr)) return;
        // Only a connection the source itself made can carry buffers, and
        // then its frames are the accepted one or two floats.
        ComPtr<IPin> peer;
        if (input->ConnectedTo(peer.Put()) != S_OK || peer.Get() != g.source->Output()) return;
        ComPtr<IPin> back;
        if (g.source->Output()->ConnectedTo(back.Put()) != S_OK || back.Get() != input) return;
        if (g.graph->Run() != S_OK) return;
        const LONG frames = in.ConsumeIntegralInRange<LONG>(0, 1024);
        // The host's source frames only types marked as wave formats (the
        // gate does not look at the format type).
        const LONG floatsPerFrame = g.source->BlockAlign() / 4;
        if (floatsPerFrame == 0) return;
        if (floatsPerFrame > 2) Fail(kTarget, "the source connected with a frame the gate refuses");
        const float a = fuzzgate::PickSample(in);
        const std::vector<float> data = fuzzgate::Pattern(size_t(frames) * size_t(floatsPerFrame), a, -a * 0.25f);
        PushOptions o;
        o.discontinuity = in.ConsumeBool();
        (void)g.Push(data, frames, o);
        g.graph->Stop();
    }

    void Run(FuzzedDataProvider& in)
    {
        g.Build(2, 44100, false);
        // Nothing connected: every connection is the script's.
        g.graph->Disconnect(g.gate->GetPin(0));
        g.graph->Disconnect(g.source->Output());
        input = g.gate->GetPin(0);
        output = g.gate->GetPin(1);

        for (int op = 0; op < kMaxOps && in.remaining_bytes() > 0; ++op) {
            FuzzType t;
            PickType(in, t);
            const AM_MEDIA_TYPE* pmt = &t.type;
            const int what = in.ConsumeIntegralInRange(0, 10);
            const HRESULT expectedInput = ExpectedInput(*pmt);
            const HRESULT expectedOutput = ExpectedOutput(*pmt);
            const bool wasConnected = ConnectedFormatQuiet(input, nullptr);
            // A shortage may refuse what would be accepted, never the other way round.
            fuzzgate::CFailureWindow shortage(in);
            auto agrees = [&](HRESULT hr, HRESULT expected) {
                return hr == expected || (shortage.armed && expected == S_OK && hr != S_OK);
            };
            switch (what) {
            case 0: {
                const HRESULT hr = input->QueryAccept(pmt);
                if (!agrees(hr, expectedInput)) Fail(kTarget, "the input's QueryAccept answered against the rules", hr);
                break;
            }
            case 1: {
                const HRESULT hr = output->QueryAccept(pmt);
                if (!agrees(hr, expectedOutput))
                    Fail(kTarget, "the output's QueryAccept answered against the rules", hr);
                break;
            }
            case 2: {
                // A peer that connects without the graph.
                const HRESULT hr = input->ReceiveConnection(g.source->Output(), pmt);
                if (!wasConnected && !agrees(hr == S_OK ? S_OK : S_FALSE, expectedInput))
                    Fail(kTarget, "the input's ReceiveConnection answered against the rules", hr);
                if (shortage.armed && FAILED(hr) && expectedInput == S_OK && !wasConnected && hr != E_OUTOFMEMORY)
                    Fail(kTarget, "a connection that ran out of memory said otherwise", hr);
                break;
            }
            case 3: output->ReceiveConnection(g.sink->Input(), pmt); break;
            case 4:
                if (g.source->SetOfferedTypes(pmt, 1) == S_OK)
                    g.graph->ConnectDirect(g.source->Output(), input, in.ConsumeBool() ? pmt : nullptr);
                break;
            case 5: g.graph->ConnectDirect(output, g.sink->Input(), in.ConsumeBool() ? pmt : nullptr); break;
            case 6:
                switch (in.ConsumeIntegralInRange(0, 3)) {
                case 0: input->Disconnect(); break;
                case 1: output->Disconnect(); break;
                case 2:
                    g.graph->Disconnect(input);
                    g.graph->Disconnect(g.source->Output());
                    break;
                default:
                    g.graph->Disconnect(output);
                    g.graph->Disconnect(g.sink->Input());
                    break;
                }
                break;
            case 7: {
                ComPtr<IEnumMediaTypes> types;
                if (output->EnumMediaTypes(types.Put()) == S_OK && types) {
                    AM_MEDIA_TYPE* got = nullptr;
                    ULONG fetched = 0;
                    for (int i = 0; i < 8 && types->Next(1, &got, &fetched) == S_OK && fetched == 1; ++i) {
                        DeleteMediaType(got);
                        got = nullptr;
                    }
                }
                break;
            }
            case 8: {
                // Streaming is the other targets' business; here a shortage
                // only meets what the connections left behind.
                NdxFailAllocationAfter(-1);
                Stream(in);
                break;
            }
            case 10: {
                // The format rules on the host's own block, not on a copy:
                // a read past its stated size is a fault.
                const HRESULT expected = Acceptable(*pmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
                const HRESULT hr = g.gate->CheckFormat(in.ConsumeBool() ? 1 : 0, pmt);
                if (hr != expected) Fail(kTarget, "CheckFormat answered against the rules", hr);
                FuzzType other;
                PickType(in, other);
                WAVEFORMATEX a{}, b{};
                const HRESULT pairExpected = !Acceptable(*pmt, &a) || !Acceptable(other.type, &b)
                                                 ? VFW_E_TYPE_NOT_ACCEPTED
                                             : a.nSamplesPerSec != b.nSamplesPerSec ? VFW_E_TYPE_NOT_ACCEPTED
                                                                                    : S_OK;
                const HRESULT pair = g.gate->CheckFormatPair(pmt, &other.type);
                if (pair != pairExpected) Fail(kTarget, "CheckFormatPair answered against the rules", pair);
                break;
            }
            case 9: {
                // The filter's own proposal for the output, into the given block.
                CMediaType proposed;
                g.gate->ProposeOutputFormat(in.ConsumeIntegralInRange<LONG>(-1, 1), &proposed);
                if (proposed.pbFormat == nullptr && pmt->pbFormat != nullptr) {
                    // Write into the host's own block of its own size.
                    AM_MEDIA_TYPE copy = *pmt;
                    g.gate->ProposeOutputFormat(0, &copy);
                }
                break;
            }
            }
            NdxFailAllocationAfter(-1);
            CheckConnections();
        }
        g.graph->Stop();
        output->Disconnect();
        g.sink->Input()->Disconnect();
        input->Disconnect();
        g.source->Output()->Disconnect();
        g.CheckOutputFinite();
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
