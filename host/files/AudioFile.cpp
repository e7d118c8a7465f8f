// Audio files through libsndfile: the streaming reader and writer, and the
// whole-file helpers built on them.
#include "host/files/AudioFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Frames per libsndfile call in the whole-file helpers and the PCM clipper.
constexpr size_t kBlockFrames = 4096;

// Audio data a WAV header can count (32-bit sizes), less room for the header.
constexpr ULONGLONG kMaxDataBytes = 0xFFFFFFFFull - 0x10000;

std::string FormatName(int format)
{
    SF_FORMAT_INFO major{};
    major.format = format & SF_FORMAT_TYPEMASK;
    SF_FORMAT_INFO sub{};
    sub.format = format & SF_FORMAT_SUBMASK;
    std::string name;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 && major.name)
        name = major.name;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof sub) == 0 && sub.name)
        name += (name.empty() ? "" : ", ") + std::string(sub.name);
    return name;
}

} // namespace

HRESULT ParseAudioSampleFormat(const std::string& text, AudioSampleFormat* out, FileError* error)
{
    if (!out)
        return hostfiles::Fail(error, E_POINTER, "no place for the format");
    if (text == "float")
        *out = AudioSampleFormat::Float32;
    else if (text == "pcm16")
        *out = AudioSampleFormat::Pcm16;
    else if (text == "pcm24")
        *out = AudioSampleFormat::Pcm24;
    else
        return hostfiles::Fail(error, E_INVALIDARG, "unknown output format '" + text + "': use pcm16, pcm24 or float");
    return S_OK;
}

const char* AudioSampleFormatName(AudioSampleFormat format)
{
    switch (format) {
    case AudioSampleFormat::Pcm16:
        return "pcm16";
    case AudioSampleFormat::Pcm24:
        return "pcm24";
    case AudioSampleFormat::Float32:
        break;
    }
    return "float";
}

// ---------------------------------------------------------------- reader

CAudioReader::~CAudioReader()
{
    Close();
}

HRESULT CAudioReader::Open(const std::string& newPath, FileError* error)
{
    using hostfiles::Fail;
    if (file)
        return Fail(error, E_UNEXPECTED, "an audio file is already open: " + path);
    // O_NONBLOCK so that a FIFO given as input cannot stall the open; only
    // regular files are read.
    int fd = open(newPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return hostfiles::FailErrno(error, "open", newPath, errno);
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close(fd);
        return hostfiles::FailErrno(error, "read", newPath, err);
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return Fail(error, E_INVALIDARG, "cannot read " + newPath + ": not a regular file");
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

    SF_INFO sfinfo{};
    SNDFILE* opened = sf_open_fd(fd, SFM_READ, &sfinfo, SF_TRUE);  // owns fd from here, even on failure
    if (!opened)
        return Fail(error, VFW_E_INVALID_FILE_FORMAT, "cannot read " + newPath + ": " + sf_strerror(nullptr));
    if (sfinfo.channels <= 0 || sfinfo.samplerate <= 0) {
        sf_close(opened);
        return Fail(error, VFW_E_INVALID_FILE_FORMAT, "cannot read " + newPath + ": no channels or no sample rate");
    }
    if (static_cast<DWORD>(sfinfo.channels) > kMaxChannels) {
        sf_close(opened);
        return Fail(error, VFW_E_TYPE_NOT_ACCEPTED,
                    newPath + " has " + std::to_string(sfinfo.channels) +
                        " channels; the plug-in takes mono or stereo");
    }
    try {
        AudioInfo newInfo;
        newInfo.channels = static_cast<DWORD>(sfinfo.channels);
        newInfo.sampleRate = static_cast<DWORD>(sfinfo.samplerate);
        newInfo.frames = sfinfo.frames;
        newInfo.format = FormatName(sfinfo.format);
        info = std::move(newInfo);
        path = newPath;
    } catch (const std::bad_alloc&) {
        sf_close(opened);
        return Fail(error, E_OUTOFMEMORY, "out of memory opening " + newPath);
    }
    file = opened;
    return S_OK;
}

HRESULT CAudioReader::Read(float* out, size_t maxFrames, size_t* got, FileError* error)
{
    using hostfiles::Fail;
    if (!got || (!out && maxFrames))
        return Fail(error, E_POINTER, "no buffer for the audio");
    *got = 0;
    if (!file)
        return Fail(error, E_UNEXPECTED, "no audio file is open");
    // sf_count_t is signed and counts samples internally: keep the request
    // well inside both.
    size_t limit = static_cast<size_t>(INT_MAX) / info.channels;
    size_t want = std::min(maxFrames, limit);
    sf_count_t n = sf_readf_float(file, out, static_cast<sf_count_t>(want));
    if (n < 0 || (n == 0 && want > 0 && sf_error(file) != SF_ERR_NO_ERROR))
        return Fail(error, VFW_E_INVALID_FILE_FORMAT, "cannot read " + path + ": " + sf_strerror(file));
    *got = static_cast<size_t>(n);
    return S_OK;
}

void CAudioReader::Close()
{
    if (file) {
        sf_close(file);
        file = nullptr;
    }
}

// ---------------------------------------------------------------- writer

CAudioWriter::~CAudioWriter()
{
    Abort();
}

HRESULT CAudioWriter::Open(const std::string& newPath, DWORD newChannels, DWORD sampleRate, AudioSampleFormat newFormat,
                           FileError* error)
{
    using hostfiles::Fail;
    if (file)
        return Fail(error, E_UNEXPECTED, "an audio output is already open: " + output.Path());
    if (newChannels == 0 || newChannels > kMaxChannels)
        return Fail(error, E_INVALIDARG, "cannot write " + std::to_string(newChannels) + " channels");
    if (sampleRate == 0 || sampleRate > static_cast<DWORD>(INT_MAX))
        return Fail(error, E_INVALIDARG, "cannot write a sample rate of " + std::to_string(sampleRate));
    try {
        scratch.resize(kBlockFrames * newChannels);
    } catch (const std::bad_alloc&) {
        return Fail(error, E_OUTOFMEMORY, "out of memory opening " + newPath);
    }
    HRESULT hr = output.Create(newPath, error);
    if (FAILED(hr))
        return hr;

    SF_INFO sfinfo{};
    sfinfo.channels = static_cast<int>(newChannels);
    sfinfo.samplerate = static_cast<int>(sampleRate);
    int subtype = newFormat == AudioSampleFormat::Pcm16   ? SF_FORMAT_PCM_16
                  : newFormat == AudioSampleFormat::Pcm24 ? SF_FORMAT_PCM_24
                                                          : SF_FORMAT_FLOAT;
    // Plain WAV, which every program reads (the extensible and RF64 forms
    // are not as widely understood); Write keeps it under the 4 GiB its
    // header can describe.
    sfinfo.format = SF_FORMAT_WAV | subtype;
    SNDFILE* opened = sf_open_fd(output.Fd(), SFM_WRITE, &sfinfo, SF_FALSE);
    if (!opened) {
        std::string reason = sf_strerror(nullptr);
        output.Abort();
        return Fail(error, E_FAIL, "cannot write " + newPath + ": " + reason);
    }
    // Float to integer conversion clips instead of wrapping round.
    sf_command(opened, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    file = opened;
    channels = newChannels;
    format = newFormat;
    framesWritten = 0;
    int bytesPerSample = newFormat == AudioSampleFormat::Pcm16 ? 2 : newFormat == AudioSampleFormat::Pcm24 ? 3 : 4;
    maxFrames = static_cast<LONGLONG>(kMaxDataBytes / (static_cast<ULONGLONG>(bytesPerSample) * newChannels));
    return S_OK;
}

HRESULT CAudioWriter::Write(const float* samples, size_t frames, FileError* error)
{
    using hostfiles::Fail;
    if (!samples && frames)
        return Fail(error, E_POINTER, "no audio to write");
    if (!file)
        return Fail(error, E_UNEXPECTED, "no audio output is open");
    if (static_cast<ULONGLONG>(frames) > static_cast<ULONGLONG>(maxFrames - framesWritten))
        return Fail(error, E_FAIL,
                    "cannot write " + output.Path() + ": a WAV file holds at most 4 GiB of audio, " +
                        std::to_string(maxFrames) + " frames at this format");
    while (frames > 0) {
        size_t n = std::min(frames, kBlockFrames);
        const float* block = samples;
        if (format != AudioSampleFormat::Float32) {
            // libsndfile's clipping leaves NaN to the integer conversion,
            // which has no defined answer for it: settle every sample here.
            for (size_t i = 0; i < n * channels; ++i) {
                float v = samples[i];
                scratch[i] = std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f);
            }
            block = scratch.data();
        }
        sf_count_t written = sf_writef_float(file, block, static_cast<sf_count_t>(n));
        if (written != static_cast<sf_count_t>(n))
            return Fail(error, E_FAIL, "cannot write " + output.Path() + ": " + sf_strerror(file));
        framesWritten += static_cast<LONGLONG>(n);
        samples += n * channels;
        frames -= n;
    }
    return S_OK;
}

HRESULT CAudioWriter::Commit(FileError* error)
{
    if (!file)
        return hostfiles::Fail(error, E_UNEXPECTED, "no audio output is open");
    // sf_close writes the final header sizes; only then may the file be named.
    int closed = sf_close(file);
    file = nullptr;
    if (closed != 0) {
        std::string reason = sf_error_number(closed);
        output.Abort();
        return hostfiles::Fail(error, E_FAIL, "cannot write " + output.Path() + ": " + reason);
    }
    return output.Commit(error);
}

void CAudioWriter::Abort()
{
    if (file) {
        sf_close(file);
        file = nullptr;
    }
    output.Abort();
}

// ---------------------------------------------------------------- whole files

HRESULT ReadAudioFile(const std::string& path, AudioBuffer* out, FileError* error)
{
    if (!out)
        return hostfiles::Fail(error, E_POINTER, "no place for the audio");
    CAudioReader reader;
    HRESULT hr = reader.Open(path, error);
    if (FAILED(hr))
        return hr;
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
            if (FAILED(hr))
                return hr;
            if (got == 0)
                break;
        }
    } catch (const std::bad_alloc&) {
        return hostfiles::Fail(error, E_OUTOFMEMORY, "out of memory reading " + path);
    }
    *out = std::move(audio);
    return S_OK;
}

HRESULT WriteAudioFile(const std::string& path, const AudioBuffer& audio, AudioSampleFormat format, FileError* error)
{
    if (audio.channels == 0 || audio.samples.size() % audio.channels != 0)
        return hostfiles::Fail(error, E_INVALIDARG, "audio for " + path + " is not whole frames");
    CAudioWriter writer;
    HRESULT hr = writer.Open(path, audio.channels, audio.sampleRate, format, error);
    if (SUCCEEDED(hr))
        hr = writer.Write(audio.samples.data(), audio.Frames(), error);
    if (SUCCEEDED(hr))
        hr = writer.Commit(error);
    return hr;
}
