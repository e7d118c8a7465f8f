// The host's own WAV reader and writer.
#include "host/files/WavFile.h"

#include "host/files/LittleEndian.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(_WIN32)
#include <io.h>
// Plain long is 32 bits on Windows, so the 64-bit calls are needed for offsets past 2 GiB.
#define NDX_LSEEK _lseeki64
#define NDX_FSEEK _fseeki64
#define NDX_FTELL _ftelli64
#else
#include <unistd.h>
#define NDX_LSEEK lseek
#define NDX_FSEEK fseeko
#define NDX_FTELL ftello
#endif

namespace {

using hostfiles::Le16;
using hostfiles::Le32;
using hostfiles::PutLe16;
using hostfiles::PutLe32;

constexpr WORD kTagPcm = 1;
constexpr WORD kTagFloat = 3;
constexpr WORD kTagExtensible = 0xFFFE;
// Frames converted at a time. It bounds the buffers of both classes: stereo 64-bit samples need
// 4096 * 2 * 8 = 65536 bytes.
constexpr size_t kBlockFrames = 4096;
// Audio data a WAV header can count (32-bit sizes), less room for the header.
constexpr unsigned long long kMaxDataBytes = 0xFFFFFFFFull - 0x10000;

// Bytes a sample takes; 0 for the codecs, which a WAV file of ours does not hold.
DWORD BytesOf(AudioSampleFormat f)
{
    return static_cast<DWORD>(hostfiles::BytesPerSample(f));
}

bool IsFloat(AudioSampleFormat f)
{
    return f == AudioSampleFormat::Float32 || f == AudioSampleFormat::Float64;
}

// A sample as a PCM integer of `bits` bits, as libsndfile's clipping
// conversion makes it: scaled to the full 32-bit range and rounded to
// nearest (ties to even), clipped there, then shifted down (so the narrower
// value is rounded towards minus infinity). NaN is 0.
int32_t ToPcm(float v, int bits)
{
    // NaN fails both range tests below and would reach the integer conversion, where its result is
    // undefined.
    if (std::isnan(v)) return 0;
    const float scaled = v * 2147483648.0f;
    int32_t wide = 0;
    // The constant 2147483647.0f rounds to 2^31 as a float, and the next float below that fits an
    // int32_t, so the conversion in the last branch cannot overflow.
    if (scaled >= 2147483647.0f) wide = std::numeric_limits<int32_t>::max();
    else if (scaled <= -2147483648.0f) wide = std::numeric_limits<int32_t>::min();
    else wide = static_cast<int32_t>(std::nearbyint(scaled));
    // For 16 bits, 0.5 becomes 1073741824 and then 16384, while -0.00001 becomes -21475 and then
    // -1, not 0.
    return wide >> (32 - bits);
}

// One sample in the file's encoding, little-endian, at p.
void Encode(float v, AudioSampleFormat format, unsigned char* p)
{
    // Float samples keep their exact bits, so values beyond 1.0 are not clipped as they are in the
    // PCM formats.
    if (format == AudioSampleFormat::Float32) {
        uint32_t w;
        std::memcpy(&w, &v, 4);
        PutLe32(p, w);
    } else if (format == AudioSampleFormat::Float64) {
        const double d = v;
        uint64_t w;
        std::memcpy(&w, &d, 8);
        // The low word goes first, which makes the eight bytes little-endian as a whole.
        PutLe32(p, static_cast<uint32_t>(w));
        PutLe32(p + 4, static_cast<uint32_t>(w >> 32));
    } else if (format == AudioSampleFormat::Pcm8) {
        // 8-bit WAV is unsigned: the signed value offset by 128.
        p[0] = static_cast<unsigned char>(ToPcm(v, 8) + 128);
    } else {
        const DWORD bytes = BytesOf(format);
        // For 24 bits, 0.5 becomes 0x400000 and is stored as 00 00 40.
        const int32_t s = ToPcm(v, static_cast<int>(bytes * 8));
        for (DWORD b = 0; b < bytes; ++b) p[b] = static_cast<unsigned char>(static_cast<uint32_t>(s) >> (8 * b));
    }
}

} // namespace

// ---------------------------------------------------------------- reader

CWavReader::~CWavReader()
{
    Close();
}

// Walks the chunks until it meets the audio data, keeping the format on the way. On success the
// file stands at the first sample, where Read goes on. The members file and path are set only
// then, so a failed Open leaves the reader closed.
HRESULT CWavReader::Open(const std::string& newPath, FileError* error)
{
    using hostfiles::Fail;
    if (file) return Fail(error, E_UNEXPECTED, "an audio file is already open: " + path);
    std::FILE* f = std::fopen(newPath.c_str(), "rb");
    if (f == nullptr) return hostfiles::FailErrno(error, "open", newPath, errno);
    // Every refusal after this point must close f, which no member owns yet; the lambda does that
    // together with the message.
    auto invalid = [&](const std::string& why) {
        std::fclose(f);
        return Fail(error, VFW_E_INVALID_FILE_FORMAT, "cannot read " + newPath + ": " + why);
    };
    // The RIFF size in bytes 4 to 7 is not checked, so a streamed file with an unknown length
    // there is accepted.
    unsigned char head[12];
    if (std::fread(head, 1, 12, f) != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return invalid("not a WAV file (this build reads WAV files only)");
    bool haveFormat = false;
    WORD tag = 0, bits = 0, blockAlign = 0;
    // The loop ends by returning: at the data chunk, at a refusal, or when no further chunk header
    // can be read.
    for (;;) {
        unsigned char chunk[8];
        if (std::fread(chunk, 1, 8, f) != 8) return invalid(haveFormat ? "no data chunk" : "no format chunk");
        const uint32_t size = Le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            unsigned char fmt[40] = {};
            // The plain format fields take 16 bytes; the upper limit refuses sizes no real format
            // chunk has.
            if (size < 16 || size > 1024) return invalid("a malformed format chunk");
            // What exceeds the 40 bytes used here is skipped, so a longer chunk still leaves the
            // file at its end.
            const size_t keep = std::min<size_t>(size, sizeof fmt);
            if (std::fread(fmt, 1, keep, f) != keep) return invalid("the format chunk is cut short");
            if (size > keep && std::fseek(f, long(size - keep), SEEK_CUR) != 0) return invalid("cut short");
            tag = Le16(fmt);
            channels = Le16(fmt + 2);
            rate = Le32(fmt + 4);
            blockAlign = Le16(fmt + 12);
            bits = Le16(fmt + 14);
            if (tag == kTagExtensible) {
                // The subformat's first two bytes are the plain tag it stands for.
                if (size < 40) return invalid("a malformed extended format chunk");
                tag = Le16(fmt + 24);
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // The data can be measured and decoded only once the frame layout is known.
            if (!haveFormat) return invalid("the data comes before the format");
            if ((tag != kTagPcm && tag != kTagFloat) ||
                (tag == kTagPcm && bits != 8 && bits != 16 && bits != 24 && bits != 32) ||
                (tag == kTagFloat && bits != 32 && bits != 64))
                return invalid("an encoding this build does not read (format " + std::to_string(tag) + ", " +
                               std::to_string(bits) + " bits)");
            // Stereo at 24 bits must have a block alignment of 2 * 3 = 6. Passing this test also
            // means blockAlign is not 0, which the divisions below need.
            if (channels == 0 || rate == 0 || blockAlign != channels * (bits / 8))
                return invalid("no channels, no sample rate or an inconsistent block alignment");
            // Closes the file itself because this refusal has its own error code, which invalid
            // cannot give.
            if (channels > 2) {
                std::fclose(f);
                return Fail(error, VFW_E_TYPE_NOT_ACCEPTED,
                            newPath + " has " + std::to_string(channels) +
                                " channels; the plug-in takes mono or stereo");
            }
            encoding = tag == kTagFloat ? Encoding::Float : Encoding::Pcm;
            bytesPerSample = bits / 8;
            declaredFrames = size / blockAlign;
            // A file cut short holds fewer frames than its header says.
            const auto dataStart = NDX_FTELL(f);
            // If the input cannot be measured by seeking, the declared count stands and Read finds
            // the real end.
            LONGLONG present = declaredFrames;
            if (dataStart >= 0 && NDX_FSEEK(f, 0, SEEK_END) == 0) {
                const auto end = NDX_FTELL(f);
                // With 4-byte frames, 1000 declared and 2002 bytes present, this gives 500 frames;
                // the last partial frame is dropped.
                if (end >= dataStart) present = std::min<LONGLONG>(present, (end - dataStart) / blockAlign);
                if (NDX_FSEEK(f, dataStart, SEEK_SET) != 0) return invalid("the data cannot be reached");
            }
            frames = present;
            framesLeft = frames;
            description = std::string("WAV (Microsoft), ") + (encoding == Encoding::Float
                                                                  ? std::to_string(bits) + " bit float"
                                                                  : "Signed " + std::to_string(bits) + " bit PCM");
            // PCM at this width is unsigned, unlike the wider ones, so the text made above does
            // not fit it.
            if (bits == 8) description = "WAV (Microsoft), Unsigned 8 bit PCM";
            // From here on the reader owns the handle and Close gives it back.
            file = f;
            path = newPath;
            return S_OK;
        } else if (std::fseek(f, long(size + (size & 1)), SEEK_CUR) != 0) {
            // Chunks are padded to an even length, so one of 5 bytes is skipped as 6. Seeking past
            // the end of a file normally succeeds; a chunk cut short there shows up when the next
            // chunk header cannot be read.
            return invalid("a chunk is cut short");
        }
    }
}

// Delivers interleaved float samples, at most kBlockFrames frames a call, so a caller that wants
// more must call again. S_OK with *got at 0 marks the end of the audio, provided maxFrames was not
// 0.
HRESULT CWavReader::Read(float* out, size_t maxFrames, size_t* got, FileError* error)
{
    using hostfiles::Fail;
    if (!got || (!out && maxFrames)) return Fail(error, E_POINTER, "no buffer for the audio");
    *got = 0;
    if (!file) return Fail(error, E_UNEXPECTED, "no audio file is open");
    const size_t want =
        static_cast<size_t>(std::min<LONGLONG>(framesLeft, LONGLONG(std::min(maxFrames, kBlockFrames))));
    if (want == 0) return S_OK;
    const size_t frameBytes = size_t(bytesPerSample) * channels;
    try {
        raw.resize(want * frameBytes);
    } catch (const std::bad_alloc&) {
        return Fail(error, E_OUTOFMEMORY, "out of memory reading " + path);
    }
    // Counting in whole frames means that a partial frame at the end is not reported as read.
    const size_t n = std::fread(raw.data(), frameBytes, want, file);
    // A short read alone is just the end of the file; ferror tells a real read error from it.
    if (n < want && std::ferror(file)) return hostfiles::FailErrno(error, "read", path, errno);
    const unsigned char* p = raw.data();
    for (size_t i = 0; i < n * channels; ++i, p += bytesPerSample) {
        float v = 0.0f;
        if (encoding == Encoding::Float) {
            if (bytesPerSample == 4) {
                const uint32_t w = Le32(p);
                std::memcpy(&v, &w, 4);
            } else {
                const uint64_t w = Le32(p) | uint64_t(Le32(p + 4)) << 32;
                double d;
                std::memcpy(&d, &w, 8);
                v = static_cast<float>(d);
            }
        } else if (bytesPerSample == 1) {
            // Unsigned bytes are centred on 128: 0 gives -1.0, 128 gives 0.0 and 255 gives
            // 0.9921875.
            v = static_cast<float>(int(p[0]) - 128) * (1.0f / 128.0f);
        } else if (bytesPerSample == 2) {
            // The cast to int16_t restores the sign, so 0x8000 gives -1.0.
            v = static_cast<float>(static_cast<int16_t>(Le16(p))) * (1.0f / 32768.0f);
        } else if (bytesPerSample == 3) {
            // The three bytes fill the top of a 32-bit word, so that the shift back down carries
            // the sign with it: FF FF FF becomes 0xFFFFFF00 and then -1.
            const int32_t s =
                static_cast<int32_t>((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24)) >> 8;
            v = static_cast<float>(s) * (1.0f / 8388608.0f);
        } else {
            // A float has 24 significant bits, so large 32-bit samples are rounded; the highest
            // one becomes exactly 1.0.
            v = static_cast<float>(static_cast<int32_t>(Le32(p))) * (1.0f / 2147483648.0f);
        }
        out[i] = v;
    }
    framesLeft -= static_cast<LONGLONG>(n);
    if (n < want) framesLeft = 0; // the file ends before its header says
    *got = n;
    return S_OK;
}

// May be called repeatedly. Clearing the pointer makes Read refuse and lets Open be used again.
void CWavReader::Close()
{
    if (file) std::fclose(file);
    file = nullptr;
}

// ---------------------------------------------------------------- writer

CWavWriter::~CWavWriter()
{
    Abort();
}

// Checks the request before creating the output, so a refused format leaves nothing behind. The
// header written at the end, with no frames counted yet, puts the file position where the samples
// go.
HRESULT CWavWriter::Open(const std::string& path, DWORD newChannels, DWORD sampleRate, AudioSampleFormat newFormat,
                         FileError* error)
{
    using hostfiles::Fail;
    if (open) return Fail(error, E_UNEXPECTED, "an audio output is already open: " + output.Path());
    // Wider layouts would need the extended format chunk, which the host
    // never writes: the plug-in has at most two channels.
    if (newChannels == 0 || newChannels > 2)
        return Fail(error, E_INVALIDARG, "cannot write " + std::to_string(newChannels) + " channels");
    if (BytesOf(newFormat) == 0)
        return Fail(error, E_INVALIDARG,
                    std::string("a WAV file of this build cannot hold ") + AudioSampleFormatName(newFormat) +
                        "; it takes float, double, pcm8, pcm16, pcm24 and pcm32");
    // The upper limit keeps the rate within a signed 32-bit value.
    if (sampleRate == 0 || sampleRate > 0x7FFFFFFFu)
        return Fail(error, E_INVALIDARG, "cannot write a sample rate of " + std::to_string(sampleRate));
    HRESULT hr = output.Create(path, error);
    if (FAILED(hr)) return hr;
    channels = newChannels;
    rate = sampleRate;
    format = newFormat;
    framesWritten = 0;
    open = true;
    hr = WriteHeader(error);
    if (FAILED(hr)) Abort();
    return hr;
}

// The header for the frames written so far; written first with none and
// again, in place, by Commit.
HRESULT CWavWriter::WriteHeader(FileError* error)
{
    const bool isFloat = IsFloat(format);
    const DWORD bytes = BytesOf(format);
    if (!output.Seekable()) {
        // RIFF, a plain format chunk (with cbSize for float), and data of
        // unknown length: all a reader of a stream needs.
        unsigned char h[12 + 8 + 18 + 8] = {};
        // A float format chunk has two more bytes, the cbSize field; it stays 0 from the cleared
        // array.
        const uint32_t fmtSize = isFloat ? 18 : 16;
        std::memcpy(h, "RIFF", 4);
        // The length cannot be filled in later on an output that does not seek, so the largest
        // value stands for unknown.
        PutLe32(h + 4, 0xFFFFFFFFu);
        std::memcpy(h + 8, "WAVEfmt ", 8);
        PutLe32(h + 16, fmtSize);
        PutLe16(h + 20, isFloat ? kTagFloat : kTagPcm);
        PutLe16(h + 22, static_cast<uint16_t>(channels));
        PutLe32(h + 24, rate);
        PutLe32(h + 28, rate * bytes * channels);
        PutLe16(h + 32, static_cast<uint16_t>(bytes * channels));
        PutLe16(h + 34, static_cast<uint16_t>(bytes * 8));
        // 12 bytes of RIFF header and 8 of chunk header come before the format fields, so the data
        // chunk begins at 36 for PCM and 38 for float.
        const size_t at = 20 + fmtSize;
        std::memcpy(h + at, "data", 4);
        PutLe32(h + at + 4, 0xFFFFFFFFu);
        return framesWritten == 0 ? output.Write(h, at + 8, error) : S_OK;
    }
    // Fits 32 bits because Write refuses frames beyond kMaxDataBytes on a seekable output.
    const uint32_t data = static_cast<uint32_t>(framesWritten * bytes * channels);
    // Room for the longest case, stereo float: 12 + 24 + 12 + 32 + 8 = 88 bytes. PCM uses 44.
    unsigned char h[88] = {};
    size_t n = 0;
    auto chunk = [&](const char* id, uint32_t size) {
        std::memcpy(h + n, id, 4);
        PutLe32(h + n + 4, size);
        n += 8;
    };
    // The size is unknown until the other chunks are laid out; it is filled in below.
    chunk("RIFF", 0);
    std::memcpy(h + n, "WAVE", 4);
    n += 4;
    chunk("fmt ", 16);
    PutLe16(h + n, isFloat ? kTagFloat : kTagPcm);
    PutLe16(h + n + 2, static_cast<uint16_t>(channels));
    PutLe32(h + n + 4, rate);
    PutLe32(h + n + 8, rate * bytes * channels);
    PutLe16(h + n + 12, static_cast<uint16_t>(bytes * channels));
    PutLe16(h + n + 14, static_cast<uint16_t>(bytes * 8));
    n += 16;
    if (isFloat) {
        chunk("fact", 4);
        PutLe32(h + n, static_cast<uint32_t>(framesWritten));
        n += 4;
        // Where a peak chunk (8 bytes, then 8 a channel) would go; zeros.
        chunk("PAD ", 8 + 8 * channels);
        n += 8 + 8 * channels;
    }
    chunk("data", data);
    // The RIFF size leaves out its own first 8 bytes: 1000 frames of 16-bit stereo give 44 - 8 +
    // 4000 = 4036.
    PutLe32(h + 4, static_cast<uint32_t>(n - 8 + data));
    // The header's length depends only on the format and channels, so the second writing covers
    // exactly the bytes of the first and no sample.
    if (NDX_LSEEK(output.Fd(), 0, SEEK_SET) != 0) return hostfiles::FailErrno(error, "write", output.Path(), errno);
    HRESULT hr = output.Write(h, n, error);
    // Returns to the end so that whatever is written next follows the existing data instead of
    // overwriting it.
    if (SUCCEEDED(hr) && NDX_LSEEK(output.Fd(), 0, SEEK_END) < 0)
        hr = hostfiles::FailErrno(error, "write", output.Path(), errno);
    return hr;
}

HRESULT CWavWriter::Write(const float* samples, size_t frames, FileError* error)
{
    using hostfiles::Fail;
    if (!samples && frames) return Fail(error, E_POINTER, "no audio to write");
    if (!open) return Fail(error, E_UNEXPECTED, "no audio output is open");
    const DWORD bytes = BytesOf(format);
    // For 16-bit stereo the limit is 4294901759 / 4 = 1073725439 frames. An output that cannot
    // seek carries no length, so no such limit applies there.
    const LONGLONG maxFrames =
        output.Seekable() ? static_cast<LONGLONG>(kMaxDataBytes / (bytes * channels)) : LONGLONG{INT64_MAX};
    // Compares with the room left instead of adding, so a huge frame count cannot overflow. A call
    // that does not fit is refused before any of it is written.
    if (static_cast<unsigned long long>(frames) > static_cast<unsigned long long>(maxFrames - framesWritten))
        return Fail(error, E_FAIL,
                    "cannot write " + output.Path() + ": a WAV file holds at most 4 GiB of audio, " +
                        std::to_string(maxFrames) + " frames at this format");
    while (frames > 0) {
        const size_t n = std::min(frames, kBlockFrames);
        try {
            scratch.resize(n * channels * bytes);
        } catch (const std::bad_alloc&) {
            return Fail(error, E_OUTOFMEMORY, "out of memory writing " + output.Path());
        }
        unsigned char* p = scratch.data();
        for (size_t i = 0; i < n * channels; ++i, p += bytes) Encode(samples[i], format, p);
        HRESULT hr = output.Write(scratch.data(), scratch.size(), error);
        if (FAILED(hr)) return hr;
        // Counted block by block, so after a failed write the total covers just the blocks that
        // went out.
        framesWritten += static_cast<LONGLONG>(n);
        samples += n * channels;
        frames -= n;
    }
    return S_OK;
}

// Puts the final sizes into the header and then has the output committed. Samples must all be
// written before, as Write refuses once this has run.
HRESULT CWavWriter::Commit(FileError* error)
{
    if (!open) return hostfiles::Fail(error, E_UNEXPECTED, "no audio output is open");
    HRESULT hr = WriteHeader(error);
    // Cleared before the result is examined, so the writer is closed whether or not the commit
    // succeeds.
    open = false;
    if (FAILED(hr)) {
        output.Abort();
        return hr;
    }
    return output.Commit(error);
}

// Also runs from the destructor, even after Commit or without an Open, so output.Abort() must
// accept having nothing to discard.
void CWavWriter::Abort()
{
    open = false;
    output.Abort();
}
