// CWavReader and CWavWriter: WAV files read and written by the host itself,
// for the build that has no libsndfile (Windows). The writer lays a file
// out exactly as the libsndfile build does (fmt, then for float a fact
// chunk and a "PAD " chunk the size of a peak chunk, then data), and both convert samples
// the way libsndfile does, so that a render gives the same bytes on either
// build; tests/host compares the two on Linux.
//
// Reader: PCM (8, 16, 24, 32 bits), IEEE float (32, 64 bits), and either in
// WAVE_FORMAT_EXTENSIBLE; samples come out as 32-bit float, PCM scaled by
// 2^-(bits - 1). Writer: mono or stereo in 32/64-bit float, or 8/16/24/32-bit
// PCM (clipped to +-1, NaN written as 0).
#pragma once

#include "host/files/AtomicFile.h"
#include "host/files/AudioFormat.h"
#include "host/files/FileError.h"

#include <cstdio>
#include <string>
#include <vector>

class CWavReader {
public:
    CWavReader() = default;
    ~CWavReader();
    CWavReader(const CWavReader&) = delete;
    CWavReader& operator=(const CWavReader&) = delete;

    // HRESULT_FILE_NOT_FOUND for a missing file, VFW_E_INVALID_FILE_FORMAT
    // for anything that is not a WAV file of the encodings above.
    HRESULT Open(const std::string& path, FileError* error);
    DWORD Channels() const { return channels; }
    DWORD SampleRate() const { return rate; }
    // The frames there are (the data chunk cut to the file's real end), and
    // the frames the data chunk's header announces.
    LONGLONG Frames() const { return frames; }
    LONGLONG DeclaredFrames() const { return declaredFrames; }
    // "WAV (Microsoft), 32 bit float" and the like.
    const std::string& Description() const { return description; }
    // Up to maxFrames frames into out; *got 0 at the end of the data.
    HRESULT Read(float* out, size_t maxFrames, size_t* got, FileError* error);
    void Close();

private:
    enum class Encoding { Pcm, Float };
    std::FILE* file = nullptr;
    std::string path;
    std::string description;
    Encoding encoding = Encoding::Pcm;
    DWORD channels = 0;
    DWORD rate = 0;
    DWORD bytesPerSample = 0;
    LONGLONG frames = 0;
    LONGLONG declaredFrames = 0;
    LONGLONG framesLeft = 0;
    std::vector<unsigned char> raw;
};

class CWavWriter {
public:
    CWavWriter() = default;
    ~CWavWriter();
    CWavWriter(const CWavWriter&) = delete;
    CWavWriter& operator=(const CWavWriter&) = delete;

    // The data goes to a temporary beside `path`, renamed onto it by Commit.
    HRESULT Open(const std::string& path, DWORD channels, DWORD sampleRate, AudioSampleFormat format, FileError* error);
    HRESULT Write(const float* samples, size_t frames, FileError* error);
    // Writes the final sizes into the header and renames the file into place.
    // An output that cannot seek back (a pipe) got sizes that mean "until
    // the stream ends" at Open, as the libsndfile build writes them.
    HRESULT Commit(FileError* error);
    void Abort();
    const std::string& Path() const { return output.Path(); }
    LONGLONG FramesWritten() const { return framesWritten; }

private:
    HRESULT WriteHeader(FileError* error);

    CAtomicFile output;
    bool open = false;
    DWORD channels = 0;
    DWORD rate = 0;
    AudioSampleFormat format = AudioSampleFormat::Float32;
    LONGLONG framesWritten = 0;
    std::vector<unsigned char> scratch;
};
