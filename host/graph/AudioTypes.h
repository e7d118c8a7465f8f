// Media types for interleaved 32-bit float audio, as the host's source pin
// offers them and as tests build them.
#pragma once

#include "platform/dshow/MediaType.h"

// IEEE float, 32 bits per sample, `channels` interleaved at `rate` frames per second.
WAVEFORMATEX FloatWaveFormat(WORD channels, DWORD rate);
// The matching MEDIATYPE_Audio / MEDIASUBTYPE_IEEE_FLOAT / FORMAT_WaveFormatEx type.
HRESULT MakeFloatAudioType(WORD channels, DWORD rate, CMediaType* type);
// The same for any wave format (for example 16-bit PCM, to see it refused).
HRESULT MakeWaveAudioType(const WAVEFORMATEX& format, CMediaType* type);
// The WAVEFORMATEX of a type, or null when it has none (too short, other format type).
const WAVEFORMATEX* WaveFormatOf(const AM_MEDIA_TYPE& type);
