// Shared pieces of the gate processor tests: a processor with a real
// parameter store and access to its state, exact-size sample buffers (so
// AddressSanitizer sees any step outside them), event records, and a scalar
// reference of the frame rules written independently of the engine's code.
#pragma once

#include "engine/ProcessorLink.h"
#include "params/ParamStore.h"
#include "platform/win32/MessagePresenter.h"
#include "synth/SynthBase.h"
#include "tests/support/MemorySample.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace gatetest {

// The store forwards QueryInterface to its owner; the tests need none.
struct NullOwner final : IUnknown {
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
};

inline WAVEFORMATEX FloatFormat(WORD channels, DWORD rate = 44100)
{
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.nBlockAlign = WORD(channels * 4);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    f.wBitsPerSample = 32;
    return f;
}

class TestProcessor : public CGateProcessor {
public:
    explicit TestProcessor(CSynthBase* owner = nullptr, bool withStore = true) : CGateProcessor(owner)
    {
        if (withStore) {
            IMediaParams* params = nullptr;
            EXPECT_EQ(S_OK, CParamStore::Create(&params, &nullOwner));
            paramStore = CParamStore::FromInterface(params);
        }
        Initialize();
        SetFormats(2, 2);
    }
    ~TestProcessor() override
    {
        if (paramStore) {
            paramStore->ClearOwner();
            paramStore->Release();
            paramStore = nullptr;
        }
    }

    CParamStore* Store() { return paramStore; }
    void SetOwner(CSynthBase* owner) { synthOwner = owner; }
    void SetFormats(WORD inChannels, WORD outChannels)
    {
        inputFormat = FloatFormat(inChannels);
        outputFormat = FloatFormat(outChannels);
    }
    void SetParam(DWORD index, float value) { ASSERT_EQ(S_OK, paramStore->SetParam(index, value)); }

    float Fade() const { return fade; }
    void SetFade(float f) { fade = f; }
    int32_t HeldCount() const { return heldCount; }
    bool Held(int key) const { return heldNotes[key] != 0; }
    int32_t TimedActive() const { return timedActive; }
    int64_t TimedEnd() const { return timedEnd; }
    bool ModOverride() const { return modOverride != 0; }
    float ModTarget() const { return modTarget; }
    int64_t LastPosition() const { return lastPosition; }

private:
    NullOwner nullOwner;
};

// A soft-synth base whose only job is the processor's duration conversion.
class TimedSynth final : public CSynthBase {
public:
    TimedSynth(CGateProcessor* processor, LONGLONG samplesPerUnit)
        : CSynthBase(&result),
          link(this, processor),
          samplesPerUnit(samplesPerUnit)
    {}
    LONGLONG HostTimeToSamples(LONG hostTime) override
    {
        ++conversions;
        return LONGLONG(hostTime) * samplesPerUnit;
    }
    HRESULT AddOutputPin(const char*, LONG*) override { return E_NOTIMPL; }
    HRESULT RemoveOutputPin(LONG) override { return E_NOTIMPL; }
    HRESULT RemoveAllOutputPins() override { return S_OK; }
    IPin* FindOutputPin(LONG) override { return nullptr; }
    LONG GetOutputPinCount() override { return 0; }
    LONG GetOutputPinId(LONG) override { return -1; }
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    CProcessorLink<CGateProcessor> link;
    HRESULT result = S_OK;
    LONGLONG samplesPerUnit;
    int conversions = 0;
};

// One exact-size buffer with the record that describes it.
struct Buffer {
    ComPtr<CMemorySample> sample;
    BufferRecord record{};
    WORD channels = 2;

    float* Floats() { return reinterpret_cast<float*>(sample->Data()); }
    std::vector<float> Copy() { return std::vector<float>(Floats(), Floats() + record.frameCount * channels); }
};

inline Buffer MakeBuffer(DWORD frames, WORD channels, bool offerSilence = false)
{
    Buffer b;
    b.channels = channels;
    b.sample = CMemorySample::Create(LONG(frames * channels * 4), offerSilence);
    b.record = BufferRecord{frames, 0, 0, b.sample.Get(), FALSE};
    return b;
}

inline void Fill(Buffer& b, const std::vector<float>& values)
{
    std::memcpy(b.Floats(), values.data(), values.size() * sizeof(float));
}

// Random audio with the awkward values mixed in: signed zeros, infinities,
// a NaN, subnormals and large magnitudes.
inline std::vector<float> TestSignal(size_t count, unsigned seed, bool specials = true)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(count);
    for (float& x : v) x = dist(rng);
    if (specials && count > 40) {
        const float odd[] = {0.0f, -0.0f, INFINITY, -INFINITY, NAN, 1e-40f, -1e-40f, 3e38f, -3e38f, 1.0f, -1.0f};
        for (size_t i = 0; i < std::size(odd); ++i) v[3 + i * 3] = odd[i];
    }
    return v;
}

inline SynthEvent NoteEvent(uint8_t key, int32_t duration, int64_t sampleTime)
{
    SynthEvent e{};
    e.kind = Note;
    e.data1 = key;
    e.data2 = 100;
    e.duration = duration;
    e.sampleTime = sampleTime;
    return e;
}
inline SynthEvent NoteOn(uint8_t key, int64_t sampleTime = 0)
{
    return NoteEvent(key, -1, sampleTime);
}
// A note-on record after its note-off has closed it.
inline SynthEvent Closed(uint8_t key, int64_t sampleTime = 0)
{
    return NoteEvent(key, 0, sampleTime);
}

inline SynthEvent ControllerEvent(uint8_t number, uint8_t value, int64_t sampleTime = 0)
{
    SynthEvent e{};
    e.kind = Controller;
    e.data1 = number;
    e.data2 = value;
    e.sampleTime = sampleTime;
    return e;
}

// Equal bit for bit, or both NaN (a NaN's payload is not part of the rules).
inline bool SameFloat(float a, float b)
{
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

// Index of the first float that differs, or -1.
inline long FirstDifference(const float* a, const float* b, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (!SameFloat(a[i], b[i])) return long(i);
    }
    return -1;
}

// ---- the reference: the frame rules, one frame at a time --------------------

namespace ref {

inline float Step()
{
    return std::bit_cast<float>(0x3BA3D70Au);
}

inline void Pair(int mode, float l, float r, float* ol, float* orr)
{
    switch (mode) {
    case 0:
        *ol = l;
        *orr = r;
        break;
    case 2:
        *ol = l;
        *orr = l;
        break;
    case 3:
        *ol = r;
        *orr = r;
        break;
    case 4:
        *ol = l - r;
        *orr = l - r;
        break;
    case 5:
        *ol = r;
        *orr = l;
        break;
    case 6:
        *ol = l * r;
        *orr = l * r;
        break;
    case 7:
        *ol = (l + r) * 0.5f;
        *orr = (l + r) * 0.5f;
        break;
    default:
        *ol = 0.0f;
        *orr = 0.0f;
        break;
    }
}

enum class Rule { Rise, Fall, Follow };

inline float NextFade(Rule rule, float target, float f)
{
    switch (rule) {
    case Rule::Follow:
        if (f > target) f = f - Step();
        if (f < target) f = f + Step();
        return f;
    case Rule::Rise:
        if (f < 1.0f) f = f + Step();
        if (f > 1.0f) f = 1.0f;
        return f;
    case Rule::Fall:
        if (f > 0.0f) f = f - Step();
        if (f < 0.0f) f = 0.0f;
        return f;
    }
    return f;
}

// Mixes n frames; a one-channel input frame x is the pair (x, x) and a
// one-channel output takes the left result.
inline void Mix(int passive, int active, Rule rule, float target, float* fade, const float* in, int inChannels,
                float* out, int outChannels, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        *fade = NextFade(rule, target, *fade);
        const float l = in[i * inChannels];
        const float r = inChannels >= 2 ? in[i * inChannels + 1] : l;
        float pl, pr, al, ar;
        Pair(passive, l, r, &pl, &pr);
        Pair(active, l, r, &al, &ar);
        const float f = *fade;
        const float g = 1.0f - f;
        const float left = g * pl + f * al;
        const float right = g * pr + f * ar;
        out[i * outChannels] = left;
        if (outChannels >= 2) out[i * outChannels + 1] = right;
    }
}

} // namespace ref

// Collects what the message presenter is asked to show.
struct PresentedMessages {
    static std::vector<std::string>& Log()
    {
        static std::vector<std::string> log;
        return log;
    }
    static int Record(const char* text, const char* caption, UINT type)
    {
        Log().push_back(std::string(text ? text : "") + "|" + (caption ? caption : "") + "|" + std::to_string(type));
        return IDOK;
    }
};

class RecordingPresenter {
public:
    RecordingPresenter() : previous(NdxSetMessagePresenter(&PresentedMessages::Record))
    {
        PresentedMessages::Log().clear();
    }
    ~RecordingPresenter() { NdxSetMessagePresenter(previous); }
    const std::vector<std::string>& Messages() const { return PresentedMessages::Log(); }

private:
    NdxMessagePresenter previous;
};

} // namespace gatetest
