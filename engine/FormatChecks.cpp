// The media-type rules of the filter's pins, and the processor's own format
// checks beneath them.
#include "engine/FormatChecks.h"

#include "params/ParamStore.h"

#include <cstring>

namespace {

constexpr ULONG kWaveFormatSize = sizeof(WAVEFORMATEX); // 18: the block without extra bytes

bool AcceptedEncoding(const WAVEFORMATEX& f)
{
    // The sample encodings a pin looks at at all; the processor then keeps
    // only IEEE float.
    const bool encoding = (f.wFormatTag == WAVE_FORMAT_PCM && f.wBitsPerSample == 16) ||
                          (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE && f.wBitsPerSample == 16) ||
                          (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && f.wBitsPerSample == 32);
    return encoding && (f.nChannels == 1 || f.nChannels == 2);
}

// Every frame count and byte offset of the streaming path divides or
// multiplies by the block alignment, so it must be exactly one frame.
bool ConsistentBlockAlign(const WAVEFORMATEX& f)
{
    return f.nBlockAlign != 0 && DWORD(f.nBlockAlign) == DWORD(f.nChannels) * f.wBitsPerSample / 8;
}

// An extended format whose samples are 32-bit IEEE floats with all 32 bits
// valid: the same samples as WAVE_FORMAT_IEEE_FLOAT. Some sources (parsers
// of float WAV files among them) offer float audio only this way.
bool IsExtensibleFloat(const AM_MEDIA_TYPE& type, const WAVEFORMATEX& f)
{
    if (f.wFormatTag != WAVE_FORMAT_EXTENSIBLE || f.wBitsPerSample != 32) return false;
    constexpr WORD kExtraSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
    if (f.cbSize < kExtraSize || type.cbFormat < sizeof(WAVEFORMATEXTENSIBLE)) return false;
    WAVEFORMATEXTENSIBLE x;
    std::memcpy(&x, type.pbFormat, sizeof x);
    return x.Samples.wValidBitsPerSample == 32 && x.SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
}

} // namespace

// ---- the processor's checks: only IEEE float passes -------------------------

HRESULT CGateProcessor::CheckInputFormat(const WAVEFORMATEX* format)
{
    if (!format) return E_POINTER;
    return format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CGateProcessor::CheckOutputFormat(const WAVEFORMATEX* format)
{
    return CheckInputFormat(format);
}

HRESULT CGateProcessor::CheckFormats(const WAVEFORMATEX* input, const WAVEFORMATEX* output)
{
    if (!input || !output) return E_POINTER;
    return input->wFormatTag == WAVE_FORMAT_IEEE_FLOAT && output->wFormatTag == WAVE_FORMAT_IEEE_FLOAT
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

// The output format stays a copy of the input format.
HRESULT CGateProcessor::AdjustOutputFormat(WAVEFORMATEX*)
{
    return S_OK;
}

WAVEFORMATEX* CGateProcessor::GetInputFormat()
{
    return &inputFormat;
}

WAVEFORMATEX* CGateProcessor::GetOutputFormat()
{
    return &outputFormat;
}

// ---- the pins' rules ---------------------------------------------------------

bool ReadWaveFormat(const AM_MEDIA_TYPE* type, WAVEFORMATEX* out)
{
    if (type == nullptr || type->pbFormat == nullptr || type->cbFormat < kWaveFormatSize) return false;
    std::memcpy(out, type->pbFormat, kWaveFormatSize);
    // Read as the plain float format it is, so that every rule below, the
    // processor and the proposed output see one encoding.
    if (IsExtensibleFloat(*type, *out)) {
        out->wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
        out->cbSize = 0;
    }
    return true;
}

HRESULT CheckFormat(CGateProcessor& processor, LONG direction, const AM_MEDIA_TYPE* type)
{
    if (type == nullptr) return E_POINTER;
    if (type->majortype != MEDIATYPE_Audio || type->bTemporalCompression) return VFW_E_TYPE_NOT_ACCEPTED;
    WAVEFORMATEX format;
    if (!ReadWaveFormat(type, &format)) return VFW_E_TYPE_NOT_ACCEPTED;
    if (!AcceptedEncoding(format) || !ConsistentBlockAlign(format)) return VFW_E_TYPE_NOT_ACCEPTED;
    return direction == kFormatInput ? processor.CheckInputFormat(&format) : processor.CheckOutputFormat(&format);
}

HRESULT CheckFormatPair(CGateProcessor& processor, const AM_MEDIA_TYPE* input, const AM_MEDIA_TYPE* output)
{
    if (input == nullptr || output == nullptr) return E_POINTER;
    HRESULT hr = CheckFormat(processor, kFormatInput, input);
    if (FAILED(hr)) return hr;
    hr = CheckFormat(processor, kFormatOutput, output);
    if (FAILED(hr)) return hr;
    WAVEFORMATEX in;
    WAVEFORMATEX out;
    ReadWaveFormat(input, &in);
    ReadWaveFormat(output, &out);
    // Only the rates must agree: the processor lays out differing channel
    // counts itself.
    if (in.nSamplesPerSec != out.nSamplesPerSec) return VFW_E_TYPE_NOT_ACCEPTED;
    return processor.CheckFormats(&in, &out);
}

HRESULT SetFormat(CGateProcessor& processor, CParamStore* store, LONG direction, const AM_MEDIA_TYPE* type)
{
    const HRESULT hr = CheckFormat(processor, direction, type);
    if (hr != S_OK) return hr;
    WAVEFORMATEX* target = direction == kFormatInput ? processor.GetInputFormat() : processor.GetOutputFormat();
    ReadWaveFormat(type, target);
    // Envelope times convert at the input's rate, whichever side changed.
    if (store) store->SetSampleRate(LONG(processor.GetInputFormat()->nSamplesPerSec));
    return S_OK;
}

HRESULT ProposeOutputFormat(CGateProcessor& processor, const AM_MEDIA_TYPE* inputType, LONG position,
                            AM_MEDIA_TYPE* type)
{
    if (inputType == nullptr) return E_UNEXPECTED;
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    WAVEFORMATEX format;
    // Both blocks must be there and hold a whole WAVEFORMATEX: the copy
    // never reads or writes past either one.
    if (type == nullptr || !ReadWaveFormat(inputType, &format) || type->pbFormat == nullptr ||
        type->cbFormat < kWaveFormatSize)
        return E_FAIL;
    std::memcpy(type->pbFormat, &format, kWaveFormatSize);
    WAVEFORMATEX adjusted;
    std::memcpy(&adjusted, type->pbFormat, kWaveFormatSize);
    const HRESULT hr = processor.AdjustOutputFormat(&adjusted);
    std::memcpy(type->pbFormat, &adjusted, kWaveFormatSize);
    return hr;
}
