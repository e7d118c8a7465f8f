// Audio files through libsndfile: the streaming reader and writer, and the
// whole-file helpers built on them.
#include "host/files/AudioFile.h"

#include "host/files/LittleEndian.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using hostfiles::Le16;
using hostfiles::Le32;
using hostfiles::Le64;
using hostfiles::PutLe16;
using hostfiles::PutLe32;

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
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 && major.name) name = major.name;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof sub) == 0 && sub.name)
        name += (name.empty() ? "" : ", ") + std::string(sub.name);
    return name;
}

// The frames a RIFF or RF64 WAVE file's data chunk says it holds, from the
// header at the start of the file; -1 when it cannot tell (not such a file,
// the chunk not in the first 64 KiB, or a size that means "unknown").
// libsndfile counts only the frames the file really holds, so this is how
// a cut-off file is recognised.
LONGLONG DeclaredWavFrames(int fd)
{
    unsigned char head[65536];
    const ssize_t got = pread(fd, head, sizeof head, 0);
    if (got < 12) return -1;
    const size_t n = static_cast<size_t>(got);
    const bool rf64 = std::memcmp(head, "RF64", 4) == 0;
    if ((!rf64 && std::memcmp(head, "RIFF", 4) != 0) || std::memcmp(head + 8, "WAVE", 4) != 0) return -1;
    uint64_t align = 0;
    uint64_t bigData = 0;
    for (size_t at = 12; at + 8 <= n;) {
        const unsigned char* chunk = head + at;
        const uint64_t size = Le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && at + 8 + 14 <= n) align = chunk[8 + 12] | (chunk[8 + 13] << 8);
        if (std::memcmp(chunk, "ds64", 4) == 0 && at + 8 + 16 <= n) bigData = Le64(chunk + 8 + 8);
        if (std::memcmp(chunk, "data", 4) == 0) {
            uint64_t bytes = size;
            if (rf64 && size == 0xFFFFFFFFu) bytes = bigData;
            else if (size == 0xFFFFFFFFu || size == 0) return -1;
            if (align == 0 || bytes / align > static_cast<uint64_t>(INT64_MAX)) return -1;
            return static_cast<LONGLONG>(bytes / align);
        }
        at += 8 + size + (size & 1);
    }
    return -1;
}

} // namespace

// ---------------------------------------------------------------- reader

CAudioReader::~CAudioReader()
{
    Close();
}

HRESULT CAudioReader::Open(const std::string& newPath, FileError* error)
{
    using hostfiles::Fail;
    if (file) return Fail(error, E_UNEXPECTED, "an audio file is already open: " + path);
    const bool standardInput = newPath == "-";
    const std::string name = standardInput ? std::string("standard input") : newPath;
    int fd = -1;
    if (standardInput) {
        // A descriptor of our own, so that closing the file leaves fd 0 alone.
        fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) return hostfiles::FailErrno(error, "read", name, errno);
    } else {
        // O_NONBLOCK so that a FIFO given as input cannot stall the open; only
        // regular files are read by name.
        fd = open(newPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return hostfiles::FailErrno(error, "open", newPath, errno);
        struct stat st {};
        if (fstat(fd, &st) != 0) {
            int err = errno;
            close(fd);
            return hostfiles::FailErrno(error, "read", newPath, err);
        }
        if (!S_ISREG(st.st_mode)) {
            close(fd);
            return Fail(error, E_INVALIDARG,
                        "cannot read " + newPath + ": not a regular file (give - to read standard input)");
        }
        int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    const bool seekable = lseek(fd, 0, SEEK_CUR) >= 0;
    const LONGLONG declared = seekable ? DeclaredWavFrames(fd) : -1;

    SF_INFO sfinfo{};
    SNDFILE* opened = sf_open_fd(fd, SFM_READ, &sfinfo, SF_TRUE); // owns fd from here, even on failure
    if (!opened) return Fail(error, VFW_E_INVALID_FILE_FORMAT, "cannot read " + name + ": " + sf_strerror(nullptr));
    if (sfinfo.channels <= 0 || sfinfo.samplerate <= 0) {
        sf_close(opened);
        return Fail(error, VFW_E_INVALID_FILE_FORMAT, "cannot read " + name + ": no channels or no sample rate");
    }
    if (static_cast<DWORD>(sfinfo.channels) > kMaxChannels) {
        sf_close(opened);
        return Fail(error, VFW_E_TYPE_NOT_ACCEPTED,
                    name + " has " + std::to_string(sfinfo.channels) + " channels; the plug-in takes mono or stereo");
    }
    // A stream that does not know its length says so with a huge count (a
    // WAV stream's 0xFFFFFFFF bytes read as hundreds of millions of frames).
    const LONGLONG believable = seekable ? (LONGLONG{1} << 50) : (LONGLONG{1} << 28);
    const bool knownLength = sfinfo.frames >= 0 && sfinfo.frames < believable;
    try {
        AudioInfo newInfo;
        newInfo.channels = static_cast<DWORD>(sfinfo.channels);
        newInfo.sampleRate = static_cast<DWORD>(sfinfo.samplerate);
        newInfo.frames = knownLength ? sfinfo.frames : -1;
        newInfo.format = FormatName(sfinfo.format);
        info = std::move(newInfo);
        path = name;
    } catch (const std::bad_alloc&) {
        sf_close(opened);
        return Fail(error, E_OUTOFMEMORY, "out of memory opening " + name);
    }
    announced = std::max(declared, info.frames);
    framesRead = 0;
    file = opened;
    return S_OK;
}

HRESULT CAudioReader::Read(float* out, size_t maxFrames, size_t* got, FileError* error)
{
    using hostfiles::Fail;
    if (!got || (!out && maxFrames)) return Fail(error, E_POINTER, "no buffer for the audio");
    *got = 0;
    if (!file) return Fail(error, E_UNEXPECTED, "no audio file is open");
    // sf_count_t is signed and counts samples internally: keep the request
    // well inside both.
    size_t limit = static_cast<size_t>(INT_MAX) / info.channels;
    size_t want = std::min(maxFrames, limit);
    sf_count_t n = sf_readf_float(file, out, static_cast<sf_count_t>(want));
    if (n < 0 || (n == 0 && want > 0 && sf_error(file) != SF_ERR_NO_ERROR))
        return Fail(error, VFW_E_INVALID_FILE_FORMAT, "cannot read " + path + ": " + sf_strerror(file));
    *got = static_cast<size_t>(n);
    framesRead += n;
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

HRESULT CAudioWriter::StartStreamedWav(int sndfileFormat, FileError* error)
{
    const int sub = sndfileFormat & SF_FORMAT_SUBMASK;
    const bool isFloat = sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
    const uint32_t bytes = static_cast<uint32_t>(hostfiles::BytesPerSample(format));
    // RIFF, a plain format chunk, then a data chunk of unknown length.
    const uint32_t fmtSize = isFloat ? 18 : 16;
    unsigned char head[12 + 8 + 18 + 8] = {};
    size_t at = 0;
    auto put = [&](const char* id, uint32_t size) {
        std::memcpy(head + at, id, 4);
        PutLe32(head + at + 4, size);
        at += 8;
    };
    put("RIFF", 0xFFFFFFFFu);
    std::memcpy(head + at, "WAVE", 4); // NOLINT(bugprone-not-null-terminated-result): a form type has no terminator
    at += 4;
    put("fmt ", fmtSize);
    PutLe16(head + at, isFloat ? 3 : 1);
    PutLe16(head + at + 2, channels);
    PutLe32(head + at + 4, rate);
    PutLe32(head + at + 8, rate * channels * bytes);
    PutLe16(head + at + 12, channels * bytes);
    PutLe16(head + at + 14, bytes * 8);
    at += fmtSize; // cbSize, for float, stays 0
    put("data", 0xFFFFFFFFu);
    HRESULT hr = output.Write(head, at, error);
    if (FAILED(hr)) return hr;
    SF_INFO sfinfo{};
    sfinfo.channels = static_cast<int>(channels);
    sfinfo.samplerate = static_cast<int>(rate);
    sfinfo.format = SF_FORMAT_RAW | sub | SF_ENDIAN_LITTLE;
    file = sf_open_fd(output.Fd(), SFM_WRITE, &sfinfo, SF_FALSE);
    if (!file) return hostfiles::Fail(error, E_FAIL, "cannot write " + output.Name() + ": " + sf_strerror(nullptr));
    return S_OK;
}

HRESULT CAudioWriter::Open(const std::string& newPath, DWORD newChannels, DWORD sampleRate,
                           const AudioOutputFormat& newFormat, FileError* error)
{
    using hostfiles::Fail;
    if (file) return Fail(error, E_UNEXPECTED, "an audio output is already open: " + output.Path());
    if (newChannels == 0 || newChannels > kMaxChannels)
        return Fail(error, E_INVALIDARG, "cannot write " + std::to_string(newChannels) + " channels");
    if (sampleRate == 0 || sampleRate > static_cast<DWORD>(INT_MAX))
        return Fail(error, E_INVALIDARG, "cannot write a sample rate of " + std::to_string(sampleRate));
    const int sndfileFormat = hostfiles::SndfileFormat(newFormat, newChannels, sampleRate);
    if (sndfileFormat == 0) {
        const HRESULT hr = CheckAudioOutputFormat(newFormat, newChannels, sampleRate, error);
        return FAILED(hr) ? hr : Fail(error, E_INVALIDARG, "cannot write " + newPath + " in that format");
    }
    try {
        scratch.resize(kBlockFrames * newChannels);
    } catch (const std::bad_alloc&) {
        return Fail(error, E_OUTOFMEMORY, "out of memory opening " + newPath);
    }
    HRESULT hr = output.Create(newPath, error);
    if (FAILED(hr)) return hr;
    if (!output.Seekable() && !hostfiles::WritesToStream(newFormat.type)) {
        const std::string name = output.Name();
        output.Abort();
        return Fail(
            error, E_INVALIDARG,
            "cannot write " + name + ": a " + newFormat.type +
                " file cannot be written to a stream (a pipe or FIFO); these can: " + hostfiles::StreamingTypeNames());
    }
    channels = newChannels;
    rate = sampleRate;
    format = newFormat.sample;
    framesWritten = 0;
    clipped = 0;
    clippedPeak = 0;

    if (!output.Seekable() && newFormat.type == "wav") {
        hr = StartStreamedWav(sndfileFormat, error);
        if (FAILED(hr)) {
            output.Abort();
            return hr;
        }
    } else {
        SF_INFO sfinfo{};
        sfinfo.channels = static_cast<int>(newChannels);
        sfinfo.samplerate = static_cast<int>(sampleRate);
        // WAV is the plain form, which every program reads (the extensible
        // and RF64 forms are not as widely understood); Write keeps it under
        // the 4 GiB its header can describe.
        sfinfo.format = sndfileFormat;
        file = sf_open_fd(output.Fd(), SFM_WRITE, &sfinfo, SF_FALSE);
        if (!file) {
            const std::string reason = sf_strerror(nullptr);
            const std::string name = output.Name();
            output.Abort();
            return Fail(error, E_FAIL, "cannot write " + name + ": " + reason);
        }
    }
    // Float to integer conversion clips instead of wrapping round.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // No peak chunk: it carries the time of writing, and the same render
    // must give the same bytes (on every platform the host is built for).
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    const int bytes = hostfiles::BytesPerSample(format);
    maxFrames = INT64_MAX;
    if (hostfiles::HasFourGigabyteLimit(newFormat.type) && output.Seekable() && bytes > 0)
        maxFrames = static_cast<LONGLONG>(kMaxDataBytes / (static_cast<ULONGLONG>(bytes) * newChannels));
    limitType = newFormat.type;
    return S_OK;
}

HRESULT CAudioWriter::Write(const float* samples, size_t frames, FileError* error)
{
    using hostfiles::Fail;
    if (!samples && frames) return Fail(error, E_POINTER, "no audio to write");
    if (!file) return Fail(error, E_UNEXPECTED, "no audio output is open");
    if (static_cast<ULONGLONG>(frames) > static_cast<ULONGLONG>(maxFrames - framesWritten))
        return Fail(error, E_FAIL,
                    "cannot write " + output.Path() + ": a " + limitType + " file holds at most 4 GiB of audio, " +
                        std::to_string(maxFrames) + " frames at this format (rf64, w64 and caf hold more)");
    const bool clips = AudioSampleFormatClips(format);
    while (frames > 0) {
        size_t n = std::min(frames, kBlockFrames);
        const float* block = samples;
        if (clips) {
            // libsndfile's clipping leaves NaN to the integer conversion,
            // which has no defined answer for it: settle every sample here.
            hostfiles::ClipSamples(samples, n * channels, scratch.data(), &clipped, &clippedPeak);
            block = scratch.data();
        }
        sf_count_t written = sf_writef_float(file, block, static_cast<sf_count_t>(n));
        if (written != static_cast<sf_count_t>(n))
            return Fail(error, E_FAIL, "cannot write " + output.Name() + ": " + sf_strerror(file));
        framesWritten += static_cast<LONGLONG>(n);
        samples += n * channels;
        frames -= n;
    }
    return S_OK;
}

HRESULT CAudioWriter::Commit(FileError* error)
{
    if (!file) return hostfiles::Fail(error, E_UNEXPECTED, "no audio output is open");
    // sf_close writes the final header sizes; only then may the file be named.
    int closed = sf_close(file);
    file = nullptr;
    if (closed != 0) {
        std::string reason = sf_error_number(closed);
        output.Abort();
        return hostfiles::Fail(error, E_FAIL, "cannot write " + output.Name() + ": " + reason);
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
