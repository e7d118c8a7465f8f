// Fuzz target for the filter's saved state. Any bytes are loaded through
// IPersistStream::Load on a new filter, from a stream that may also end
// early or fail its reads at any byte. The answer and the parameter values
// that result are compared with a model of the format (the version in the
// text integer form, a count, index/value pairs applied in order, slots of
// 5 and more skipped). Then the state must survive a round trip: save,
// load the saved bytes into a second filter, save again, and the two saves
// are identical byte for byte, as long as GetSizeMax says.
#include "engine/GateFilter.h"
#include "params/ParamTable.h"
#include "platform/com/ComPtr.h"
#include "platform/com/MemoryStream.h"
#include "platform/dshow/Errors.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kSlots = 5;
constexpr size_t kSavedSize = 68;

[[noreturn]] void Fail(const char* what, HRESULT hr = S_OK)
{
    std::fprintf(stderr, "fuzz_filterstate: %s (result 0x%08x)\n", what, static_cast<unsigned>(hr));
    std::abort();
}

// The memory stream's reads as the test stream defines them: the data may
// end early, and a read budget makes the read that crosses it fail with its
// own code (an exhausted budget fails every read that still wants bytes).
struct ModelStream {
    const std::vector<uint8_t>& data;
    size_t end;
    bool budgeted;
    size_t budget;
    HRESULT failure;
    size_t position = 0;

    HRESULT Read(uint8_t* out, size_t wanted, size_t* got)
    {
        size_t n = position < end ? std::min(wanted, end - position) : 0;
        bool failing = false;
        if (budgeted && budget < n) {
            n = budget;
            failing = true;
        }
        if (n) std::memcpy(out, data.data() + position, n);
        position += n;
        if (budgeted) {
            budget -= n;
            if (budget == 0 && wanted > n) failing = true;
        }
        *got = n;
        return failing ? failure : S_OK;
    }
};

// What Load must answer for the stream, with the values it must have set.
struct Expected {
    HRESULT result = S_OK;
    std::array<bool, kSlots> set{};
    std::array<float, kSlots> value{};
};

HRESULT ReadChar(ModelStream& s, char16_t& ch)
{
    uint8_t b[2];
    size_t got = 0;
    const HRESULT hr = s.Read(b, 2, &got);
    if (FAILED(hr)) return hr;
    if (got != 2) return E_FAIL;
    ch = char16_t(b[0] | b[1] << 8);
    return S_OK;
}

HRESULT ModelVersion(ModelStream& s)
{
    char16_t ch = 0;
    HRESULT hr = ReadChar(s, ch);
    if (FAILED(hr)) return hr;
    const bool negative = ch == u'-';
    if (negative && FAILED(hr = ReadChar(s, ch))) return hr;
    uint64_t magnitude = 0;
    int digits = 0;
    while (!(ch == u' ' || ch == u'\t' || ch == u'\r' || ch == u'\n' || ch == 0)) {
        if (ch < u'0' || ch > u'9') return VFW_E_INVALID_FILE_FORMAT;
        magnitude = magnitude * 10 + uint64_t(ch - u'0');
        // A 32-bit value: down to -2^31, up to 2^31 - 1.
        if (magnitude > 0x80000000ull || (!negative && magnitude == 0x80000000ull)) return VFW_E_INVALID_FILE_FORMAT;
        ++digits;
        if (FAILED(hr = ReadChar(s, ch))) return hr;
    }
    return digits == 0 ? VFW_E_INVALID_FILE_FORMAT : S_OK;
}

bool ReadWord(ModelStream& s, uint32_t* v)
{
    uint8_t b[4];
    size_t got = 0;
    if (FAILED(s.Read(b, 4, &got)) || got != 4) return false;
    *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

Expected Model(ModelStream s)
{
    Expected e;
    e.result = ModelVersion(s);
    if (FAILED(e.result)) return e;
    uint32_t count = 0;
    if (!ReadWord(s, &count)) {
        e.result = E_FAIL;
        return e;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t index = 0, bits = 0;
        if (!ReadWord(s, &index) || !ReadWord(s, &bits)) {
            e.result = E_FAIL;
            return e;
        }
        if (index >= kSlots) continue;
        float v;
        std::memcpy(&v, &bits, 4);
        // A direct setting, read back through the public scale.
        e.set[index] = true;
        e.value[index] = ToExternal(kParamTable[index], ToInternal(kParamTable[index], v));
    }
    e.result = S_OK;
    return e;
}

struct Filter {
    ComPtr<IUnknown> unknown;
    ComPtr<IPersistStream> persist;
    ComPtr<IMediaParams> params;

    Filter()
    {
        HRESULT hr = S_OK;
        CUnknown* made = CGateFilter::CreateInstance(nullptr, &hr);
        if (made == nullptr || FAILED(hr)) Fail("cannot create the filter", hr);
        made->GetNonDelegatingUnknown()->QueryInterface(IID_IUnknown, unknown.PutVoid());
        if (FAILED(unknown->QueryInterface(IID_IPersistStream, persist.PutVoid()))) Fail("no IPersistStream");
        if (FAILED(unknown->QueryInterface(IID_IMediaParams, params.PutVoid()))) Fail("no IMediaParams");
    }

    std::array<uint32_t, kSlots> Values()
    {
        std::array<uint32_t, kSlots> bits{};
        for (DWORD i = 0; i < kSlots; ++i) {
            MP_DATA v = 0;
            if (params->GetParam(i, &v) != S_OK) Fail("GetParam refused a slot");
            std::memcpy(&bits[i], &v, 4);
        }
        return bits;
    }

    std::vector<BYTE> Save()
    {
        ComPtr<CMemoryStream> stream = CMemoryStream::Create();
        if (!stream) Fail("no stream");
        const HRESULT hr = persist->Save(stream.Get(), TRUE);
        if (hr != S_OK) Fail("Save failed", hr);
        ULARGE_INTEGER max{};
        if (persist->GetSizeMax(&max) != S_OK || max.QuadPart != kSavedSize) Fail("GetSizeMax is not 68");
        std::vector<BYTE> bytes = stream->Bytes();
        if (bytes.size() != kSavedSize) Fail("Save wrote other than 68 bytes");
        return bytes;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // The first byte says how the stream misbehaves; the rest is the stream.
    const uint8_t mode = data[0];
    const std::vector<uint8_t> bytes(data + 1, data + size);
    const size_t cut = mode >> 3; // where an early end or a failure sits, in bytes
    ModelStream model{bytes, bytes.size(), false, 0, S_OK};
    ComPtr<CMemoryStream> stream = CMemoryStream::Create(bytes.data(), bytes.size());
    if (!stream) Fail("no stream");
    switch (mode & 3) {
    case 1:
        stream->EndAfter(cut);
        model.end = std::min(cut, bytes.size());
        break;
    case 2: {
        static constexpr HRESULT kFailures[] = {E_FAIL, E_OUTOFMEMORY, NDX_HR(0x80030005u)};
        const HRESULT failure = kFailures[(mode >> 2) % 3];
        stream->FailReadAfter(cut, failure);
        model.budgeted = true;
        model.budget = cut;
        model.failure = failure;
        break;
    }
    case 3: stream->SetShortReadResult(S_FALSE); break;
    default: break;
    }
    const Expected expected = Model(model);

    Filter first;
    const std::array<uint32_t, kSlots> before = first.Values();
    const HRESULT hr = first.persist->Load(stream.Get());
    if (hr != expected.result) Fail("Load answered other than the format says", hr);
    const std::array<uint32_t, kSlots> after = first.Values();
    for (size_t i = 0; i < kSlots; ++i) {
        uint32_t want = before[i];
        if (expected.set[i]) std::memcpy(&want, &expected.value[i], 4);
        if (after[i] != want) Fail("a slot holds other than the stream's last pair for it");
    }

    // Whatever was loaded survives a round trip exactly.
    const std::vector<BYTE> saved = first.Save();
    Filter second;
    ComPtr<CMemoryStream> again = CMemoryStream::Create(saved.data(), saved.size());
    if (!again) Fail("no stream");
    if (second.persist->Load(again.Get()) != S_OK) Fail("the filter's own save did not load");
    if (second.Save() != saved) Fail("save, load, save is not byte-identical");
    if (second.Values() != after) Fail("the values did not survive the round trip");
    return 0;
}
