// nodrix: the reference host's command line. For now it offers `demo`, which
// renders a generated stereo signal and note pattern through the gate
// processor sub-block by sub-block and reports what the gate did.
#include "engine/GateProcessor.h"
#include "params/ParamStore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr DWORD kRate = 44100;
constexpr DWORD kFrames = 2 * kRate;
constexpr DWORD kSubBlock = 256;

// The store forwards QueryInterface to its owner; the demo asks it nothing.
struct NoOwner final : IUnknown {
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
};

// A media sample over memory the demo owns.
class DemoSample final : public IMediaSample {
public:
    DemoSample(float* data, size_t bytes) : data(reinterpret_cast<BYTE*>(data)), bytes(LONG(bytes)) {}
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetPointer(BYTE** p) override
    {
        if (!p) return E_POINTER;
        *p = data;
        return S_OK;
    }
    STDMETHODIMP_(LONG) GetSize() override { return bytes; }
    STDMETHODIMP GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    STDMETHODIMP SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    STDMETHODIMP IsSyncPoint() override { return S_FALSE; }
    STDMETHODIMP SetSyncPoint(BOOL) override { return S_OK; }
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return S_OK; }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return bytes; }
    STDMETHODIMP SetActualDataLength(LONG) override { return S_OK; }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE**) override { return E_NOTIMPL; }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL) override { return S_OK; }
    STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

private:
    BYTE* data;
    LONG bytes;
};

// The processor with its parameter store, and a look at its fade.
class DemoGate : public CGateProcessor {
public:
    DemoGate() : CGateProcessor(nullptr)
    {
        IMediaParams* params = nullptr;
        if (SUCCEEDED(CParamStore::Create(&params, &owner))) paramStore = CParamStore::FromInterface(params);
        Initialize();
        WAVEFORMATEX f{};
        f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
        f.nChannels = 2;
        f.nSamplesPerSec = kRate;
        f.nBlockAlign = 8;
        f.nAvgBytesPerSec = kRate * 8;
        f.wBitsPerSample = 32;
        inputFormat = outputFormat = f;
    }
    ~DemoGate() override
    {
        if (paramStore) {
            paramStore->ClearOwner();
            paramStore->Release();
        }
    }
    bool Ready() const { return paramStore != nullptr; }
    void Set(DWORD index, float value) { paramStore->SetParam(index, value); }
    float Get(DWORD index) { return paramStore->EffectiveValue(index); }
    float Fade() const { return fade; }

private:
    NoOwner owner;
};

struct PatternEvent {
    double seconds;
    enum { On, Off, ActiveMode } what;
    int value; // key, or the new Active mode
};

// Held and released notes, with a change of Active from Normal to Swap
// Channels half way.
const PatternEvent kPattern[] = {
    {0.25, PatternEvent::On, 60},  {0.75, PatternEvent::Off, 60},        {1.00, PatternEvent::ActiveMode, SwapChannels},
    {1.05, PatternEvent::On, 64},  {1.20, PatternEvent::On, 67},         {1.40, PatternEvent::Off, 64},
    {1.75, PatternEvent::Off, 67},
};

LONGLONG FrameOf(double seconds)
{
    return LONGLONG(std::llround(seconds * kRate));
}

double Seconds(LONGLONG frame)
{
    return double(frame) / kRate;
}

double Dbfs(double sumSquares, LONGLONG count)
{
    if (count <= 0 || sumSquares <= 0.0) return -INFINITY;
    return 10.0 * std::log10(sumSquares / double(count));
}

const char* ModeLabel(float value)
{
    const char* name = ModeName(ModeFromValue(value));
    return name ? name : "none";
}

int RunDemo()
{
    DemoGate gate;
    if (!gate.Ready()) {
        std::fprintf(stderr, "nodrix: out of memory\n");
        return 1;
    }

    // Two sines of different levels, so a channel swap shows in the levels.
    std::vector<float> input(kFrames * 2);
    for (DWORD i = 0; i < kFrames; ++i) {
        const double t = double(i) / kRate;
        input[2 * i] = float(0.5 * std::sin(2 * std::numbers::pi * 440.0 * t));
        input[2 * i + 1] = float(0.25 * std::sin(2 * std::numbers::pi * 660.0 * t));
    }
    std::vector<float> output(kFrames * 2, 0.0f);
    DemoSample in(input.data(), input.size() * sizeof(float));
    DemoSample out(output.data(), output.size() * sizeof(float));

    std::printf("nodrix demo: %.2f s of two sines (440 Hz left at peak 0.5, 660 Hz right at peak 0.25), %u Hz,\n"
                "sub-blocks of %u frames; Passive \"%s\", Active \"%s\"\n\n",
                Seconds(kFrames), kRate, kSubBlock, ModeLabel(gate.Get(Passive)), ModeLabel(gate.Get(Active)));

    std::deque<SynthEvent> active;
    size_t next = 0;
    bool wasOpen = false;
    bool wasClosed = true;
    LONGLONG openedAt = -1;
    double sumL = 0, sumR = 0, closedPeak = 0;
    LONGLONG openFrames = 0;
    DWORD subBlocks = 0;

    for (LONGLONG pos = 0; pos < LONGLONG(kFrames); pos += kSubBlock) {
        const DWORD len = DWORD(std::min<LONGLONG>(kSubBlock, kFrames - pos));
        // Closed records leave one sub-block after their note-off, as the
        // dispatch does.
        std::erase_if(active, [](const SynthEvent& e) { return e.kind == Note && e.duration == 0; });
        for (; next < std::size(kPattern) && FrameOf(kPattern[next].seconds) < pos + len; ++next) {
            const PatternEvent& p = kPattern[next];
            const LONGLONG at = FrameOf(p.seconds);
            if (p.what == PatternEvent::ActiveMode) {
                gate.Set(Active, float(p.value));
                std::printf("%7.3f s  Active becomes \"%s\"\n", Seconds(at), ModeLabel(gate.Get(Active)));
            } else if (p.what == PatternEvent::On) {
                SynthEvent e{};
                e.kind = Note;
                e.data1 = uint8_t(p.value);
                e.data2 = 100;
                e.duration = -1;
                e.sampleTime = at;
                active.push_back(e);
                std::printf("%7.3f s  note %d on (takes effect from the sub-block at %.3f s)\n", Seconds(at), p.value,
                            Seconds(pos));
            } else {
                for (SynthEvent& e : active) {
                    if (e.kind == Note && e.duration == -1 && e.data1 == p.value) {
                        e.duration = 0; // the oldest sounding note of the key
                        break;
                    }
                }
                std::printf("%7.3f s  note %d off\n", Seconds(at), p.value);
            }
        }

        BufferRecord inRecord{len, LONG(pos * 8), 0, &in, FALSE};
        BufferRecord outRecord{len, LONG(pos * 8), 1, &out, FALSE};
        gate.Process(0, &inRecord, &outRecord, 1, pos, &active);
        ++subBlocks;

        const float fade = gate.Fade();
        const bool open = fade == 1.0f;
        const bool closed = fade == 0.0f;
        for (DWORD i = 0; i < len; ++i) {
            const double l = output[2 * (pos + i)];
            const double r = output[2 * (pos + i) + 1];
            if (open && wasOpen) {
                sumL += l * l;
                sumR += r * r;
                ++openFrames;
            }
            if (closed && wasClosed) closedPeak = std::max({closedPeak, std::fabs(l), std::fabs(r)});
        }
        if (open && !wasOpen) {
            openedAt = pos + len;
            std::printf("%7.3f s  gate fully open (by the end of this sub-block)\n", Seconds(openedAt));
            sumL = sumR = 0;
            openFrames = 0;
        }
        if (!open && wasOpen) {
            std::printf("%7.3f s  gate closing from this sub-block; level while fully open: left %.1f dBFS, "
                        "right %.1f dBFS over %.3f s\n",
                        Seconds(pos), Dbfs(sumL, openFrames), Dbfs(sumR, openFrames), Seconds(openFrames));
        }
        if (closed && !wasClosed) std::printf("%7.3f s  gate closed\n", Seconds(pos + len));
        wasOpen = open;
        wasClosed = closed;
    }

    std::printf("\nframes rendered: %u in %u sub-blocks; peak output while closed: %g\n", kFrames, subBlocks,
                closedPeak);
    return 0;
}

void Usage(FILE* to)
{
    std::fprintf(to, "usage: nodrix demo\n"
                     "  demo   render a generated signal and note pattern through the gate and report it\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "demo") == 0) return RunDemo();
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        Usage(stdout);
        return 0;
    }
    Usage(stderr);
    return 2;
}
