// Float audio media types.
#include "host/graph/AudioTypes.h"

// Builds DirectShow media types from wave formats and finds the wave format inside such a type;
// MakeFloatAudioType chains the two builders.
WAVEFORMATEX FloatWaveFormat(WORD channels, DWORD rate)
{
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = 32;
    // Bytes per frame: stereo gives 8, so 48000 frames per second make 384000 bytes per second.
    format.nBlockAlign = static_cast<WORD>(channels * 4);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    format.cbSize = 0;
    return format;
}

HRESULT MakeWaveAudioType(const WAVEFORMATEX& format, CMediaType* type)
{
    if (type == nullptr) return E_POINTER;
    WAVEFORMATEX plain = format;
    plain.cbSize = 0; // only the 18 bytes we were given are copied
    type->Clear();
    HRESULT hr = CreateAudioMediaType(&plain, type, TRUE);
    if (FAILED(hr)) type->Clear();
    return hr;
}

HRESULT MakeFloatAudioType(WORD channels, DWORD rate, CMediaType* type)
{
    return MakeWaveAudioType(FloatWaveFormat(channels, rate), type);
}

const WAVEFORMATEX* WaveFormatOf(const AM_MEDIA_TYPE& type)
{
    if (type.formattype != FORMAT_WaveFormatEx || type.pbFormat == nullptr || type.cbFormat < sizeof(WAVEFORMATEX))
        return nullptr;
    // Points into the type's own format block, so it lasts only as long as that block.
    return reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
}
