// What both audio back ends share (libsndfile's on Linux, the host's own
// WAV code on Windows): the clipping of a block and the whole-file helpers
// built on the streaming reader and writer.
#include "host/files/AudioFile.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {
constexpr size_t kBlockFrames = 4096;
} // namespace

namespace hostfiles {

void ClipSamples(const float* in, size_t count, float* out, LONGLONG* clipped, float* peak)
{
    LONGLONG over = 0;
    float largest = *peak;
    for (size_t i = 0; i < count; ++i) {
        const float v = in[i];
        const float magnitude = std::fabs(v);
        if (magnitude > 1.0f) {
            ++over;
            largest = std::max(largest, magnitude);
        }
        out[i] = std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f);
    }
    *clipped += over;
    *peak = largest;
}

} // namespace hostfiles

HRESULT CAudioWriter::Open(const std::string& newPath, DWORD newChannels, DWORD sampleRate, AudioSampleFormat newFormat,
                           FileError* error)
{
    AudioOutputFormat wav;
    wav.sample = newFormat;
    return Open(newPath, newChannels, sampleRate, wav, error);
}

HRESULT ReadAudioFile(const std::string& path, AudioBuffer* out, FileError* error)
{
    if (!out) return hostfiles::Fail(error, E_POINTER, "no place for the audio");
    CAudioReader reader;
    HRESULT hr = reader.Open(path, error);
    if (FAILED(hr)) return hr;
    AudioBuffer audio;
    audio.channels = reader.Info().channels;
    audio.sampleRate = reader.Info().sampleRate;
    try {
        // The header's frame count is only a hint (a damaged file may claim
        // anything): trust it for the first reservation when it is modest,
        // then grow by what really comes.
        LONGLONG hint = reader.Info().frames;
        if (hint > 0 && hint <= (LONGLONG{64} << 20) / audio.channels)
            audio.samples.reserve(static_cast<size_t>(hint) * audio.channels + kBlockFrames * audio.channels);
        for (;;) {
            size_t at = audio.samples.size();
            audio.samples.resize(at + kBlockFrames * audio.channels);
            size_t got = 0;
            hr = reader.Read(audio.samples.data() + at, kBlockFrames, &got, error);
            audio.samples.resize(at + got * audio.channels);
            if (FAILED(hr)) return hr;
            if (got == 0) break;
        }
    } catch (const std::bad_alloc&) {
        return hostfiles::Fail(error, E_OUTOFMEMORY, "out of memory reading " + path);
    }
    *out = std::move(audio);
    return S_OK;
}

HRESULT WriteAudioFile(const std::string& path, const AudioBuffer& audio, AudioSampleFormat format, FileError* error)
{
    AudioOutputFormat wav;
    wav.sample = format;
    return WriteAudioFile(path, audio, wav, error);
}

HRESULT WriteAudioFile(const std::string& path, const AudioBuffer& audio, const AudioOutputFormat& format,
                       FileError* error)
{
    if (audio.channels == 0 || audio.samples.size() % audio.channels != 0)
        return hostfiles::Fail(error, E_INVALIDARG, "audio for " + path + " is not whole frames");
    CAudioWriter writer;
    HRESULT hr = writer.Open(path, audio.channels, audio.sampleRate, format, error);
    if (SUCCEEDED(hr)) hr = writer.Write(audio.samples.data(), audio.Frames(), error);
    if (SUCCEEDED(hr)) hr = writer.Commit(error);
    return hr;
}
