// Audio file input and output for the host, through libsndfile. Input is any
// file libsndfile reads (WAV, FLAC, AIFF, Ogg ...), or standard input ("-")
// in the types libsndfile reads from a stream, handed out as interleaved
// 32-bit float in mono or stereo, the two layouts the plug-in takes. Output
// is any type and encoding of AudioFormat.h (WAV in 32-bit float unless
// asked otherwise), written through CAtomicFile: to a temporary renamed into
// place when complete, or in place for devices, FIFOs and standard output.
// A WAV file written to a stream (a pipe or FIFO, which cannot seek back to
// fill in the sizes) carries 0xFFFFFFFF as its RIFF and data sizes, which
// readers take for "until the stream ends".
//
// CAudioReader and CAudioWriter stream block by block, so a long file is
// never held whole; ReadAudioFile and WriteAudioFile are the whole-file forms.
#pragma once

#include "host/files/AtomicFile.h"
#include "host/files/AudioFormat.h"
#include "host/files/FileError.h"

#include <cstddef>
#include <string>
#include <vector>

// What a reader or writer holds open: libsndfile's file, or on Windows,
// where there is no libsndfile, the host's own WAV reader or writer
// (WavFile.h; windows/AudioFileWav.cpp), which writes the same bytes.
#if defined(_WIN32)
#include "host/files/WavFile.h"
typedef CWavReader AudioInputHandle;
typedef CWavWriter AudioOutputHandle;
#else
typedef struct sf_private_tag SNDFILE;
typedef SNDFILE AudioInputHandle;
typedef SNDFILE AudioOutputHandle;
#endif

struct AudioInfo {
    DWORD channels = 0;
    DWORD sampleRate = 0;
    LONGLONG frames = 0; // as the file's header says; -1 when a stream does not say
    std::string format;  // libsndfile's words for the container and encoding
};

class CAudioReader {
public:
    static constexpr DWORD kMaxChannels = 2;

    CAudioReader() = default;
    ~CAudioReader();
    CAudioReader(const CAudioReader&) = delete;
    CAudioReader& operator=(const CAudioReader&) = delete;

    // Opens a regular file, or standard input for "-", for reading.
    // HRESULT_FILE_NOT_FOUND for a missing file, VFW_E_INVALID_FILE_FORMAT
    // for one libsndfile cannot read, VFW_E_TYPE_NOT_ACCEPTED for more than
    // two channels.
    HRESULT Open(const std::string& path, FileError* error);
    const AudioInfo& Info() const { return info; }

    // Reads up to `maxFrames` frames (interleaved, Info().channels floats a
    // frame) into `out`; *got is the number read, 0 at the end of the file.
    HRESULT Read(float* out, size_t maxFrames, size_t* got, FileError* error);
    void Close();

    // The frames the file's header announces, -1 when it does not say. For
    // WAV this is the data chunk's own size even where libsndfile, finding
    // the file shorter, counts only what is there.
    LONGLONG AnnouncedFrames() const { return announced; }
    LONGLONG FramesRead() const { return framesRead; }

private:
    AudioInputHandle* file = nullptr;
    AudioInfo info;
    std::string path;
    LONGLONG announced = -1;
    LONGLONG framesRead = 0;
};

class CAudioWriter {
public:
    static constexpr DWORD kMaxChannels = 64;

    CAudioWriter() = default;
    // Abandons an output that was not committed: the temporary goes away.
    ~CAudioWriter();
    CAudioWriter(const CAudioWriter&) = delete;
    CAudioWriter& operator=(const CAudioWriter&) = delete;

    // Starts a file of this type and encoding for `path` (the temporary;
    // `path` is not touched until Commit). E_INVALIDARG for 0 or more than
    // kMaxChannels channels, a sample rate of 0, an encoding the type cannot
    // hold, or a type that cannot be written to the stream `path` is.
    HRESULT Open(const std::string& path, DWORD channels, DWORD sampleRate, const AudioOutputFormat& format,
                 FileError* error);
    // A WAV file in this encoding.
    HRESULT Open(const std::string& path, DWORD channels, DWORD sampleRate, AudioSampleFormat format, FileError* error);
    // Appends `frames` interleaved frames. For an encoding that clips,
    // samples beyond +-1 are clipped (and counted) and NaN is written as 0;
    // float output keeps every value. E_FAIL, writing nothing, when the
    // file would pass the 4 GiB a WAV or AIFF header can describe.
    HRESULT Write(const float* samples, size_t frames, FileError* error);
    // Completes the file and renames it onto `path`. After a failure the
    // temporary is removed and `path` is as it was before Open.
    HRESULT Commit(FileError* error);
    void Abort();

    LONGLONG FramesWritten() const { return framesWritten; }
    // Samples beyond +-1 that an encoding which clips had to clip, and the
    // largest magnitude among them.
    LONGLONG ClippedSamples() const { return clipped; }
    float ClippedPeak() const { return clippedPeak; }

private:
    HRESULT StartStreamedWav(int sndfileFormat, FileError* error);

    AudioOutputHandle* file = nullptr;
    CAtomicFile output;
    DWORD channels = 0;
    DWORD rate = 0;
    AudioSampleFormat format = AudioSampleFormat::Float32;
    LONGLONG framesWritten = 0;
    LONGLONG maxFrames = 0; // what fits in the header's sizes
    LONGLONG clipped = 0;
    float clippedPeak = 0;
    std::string limitType;
    std::vector<float> scratch;
};

// A whole file in memory: interleaved samples, channels floats a frame.
struct AudioBuffer {
    DWORD channels = 0;
    DWORD sampleRate = 0;
    std::vector<float> samples;

    size_t Frames() const { return channels ? samples.size() / channels : 0; }
};

namespace hostfiles {
// Samples for an encoding that clips: each clamped to +-1 into out (NaN as
// 0), counting those beyond +-1 in *clipped and their largest magnitude in
// *peak (kept when larger).
void ClipSamples(const float* in, size_t count, float* out, LONGLONG* clipped, float* peak);
} // namespace hostfiles

HRESULT ReadAudioFile(const std::string& path, AudioBuffer* out, FileError* error);
HRESULT WriteAudioFile(const std::string& path, const AudioBuffer& audio, AudioSampleFormat format, FileError* error);
HRESULT WriteAudioFile(const std::string& path, const AudioBuffer& audio, const AudioOutputFormat& format,
                       FileError* error);
