// The data section of the saved state: the count of slots, then an index and
// a value for each of the parameter store's five slots, every word
// little-endian. The filter's persistence writes the version before it.
#include "engine/GateProcessor.h"

#include "params/ParamStore.h"

#include <bit>

namespace {

constexpr DWORD kStateSlots = 5;
constexpr DWORD kStateSize = 4 + kStateSlots * 8;

HRESULT WriteWord(IStream* stream, uint32_t v)
{
    // Little-endian whatever the machine.
    const BYTE bytes[4] = {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
    ULONG written = 0;
    const HRESULT hr = stream->Write(bytes, 4, &written);
    return FAILED(hr) || written != 4 ? E_FAIL : S_OK;
}

HRESULT ReadWord(IStream* stream, uint32_t* v)
{
    BYTE bytes[4] = {};
    ULONG read = 0;
    const HRESULT hr = stream->Read(bytes, 4, &read);
    if (FAILED(hr) || read != 4) return E_FAIL;
    *v = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return S_OK;
}

} // namespace

DWORD CGateProcessor::GetStateSize()
{
    return kStateSize;
}

HRESULT CGateProcessor::SaveState(IStream* stream)
{
    if (!stream) return E_POINTER;
    if (FAILED(WriteWord(stream, kStateSlots))) return E_FAIL;
    for (DWORD i = 0; i < kStateSlots; ++i) {
        MP_DATA value = 0.0f;
        if (paramStore && FAILED(paramStore->GetParam(i, &value))) value = 0.0f;
        if (FAILED(WriteWord(stream, i)) || FAILED(WriteWord(stream, std::bit_cast<uint32_t>(value)))) return E_FAIL;
    }
    return S_OK;
}

HRESULT CGateProcessor::LoadState(IStream* stream)
{
    if (!stream) return E_POINTER;
    uint32_t count = 0;
    if (FAILED(ReadWord(stream, &count))) return E_FAIL;
    for (uint32_t n = 0; n < count; ++n) {
        uint32_t index = 0;
        uint32_t bits = 0;
        if (FAILED(ReadWord(stream, &index)) || FAILED(ReadWord(stream, &bits))) return E_FAIL;
        // A slot the store refuses is skipped; loading goes on.
        if (paramStore) paramStore->SetParam(index, std::bit_cast<float>(bits));
    }
    return S_OK;
}
