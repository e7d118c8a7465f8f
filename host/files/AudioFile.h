// Audio file input and output for the host, through libsndfile. Input is any
// file libsndfile reads (WAV, FLAC, AIFF, Ogg ...), handed out as interleaved
// 32-bit float in mono or stereo, the two layouts the plug-in takes. Output
// is WAV, 32-bit float by default or 16/24-bit PCM, written to a temporary
// beside the destination and renamed into place when complete, so that no
// half-written output file is ever left under the destination's name.
//
// CAudioReader and CAudioWriter stream block by block, so a long file is
// never held whole; ReadAudioFile and WriteAudioFile are the whole-file forms.
#pragma once

#include "host/files/AtomicFile.h"
#include "host/files/FileError.h"

#include <cstddef>
#include <string>
#include <vector>

typedef struct sf_private_tag SNDFILE;

enum class AudioSampleFormat { Float32, Pcm16, Pcm24 };

// "float", "pcm16" or "pcm24" (the --format values); E_INVALIDARG otherwise.
HRESULT ParseAudioSampleFormat(const std::string& text, AudioSampleFormat* out, FileError* error);
const char* AudioSampleFormatName(AudioSampleFormat format);

struct AudioInfo {
    DWORD channels = 0;
    DWORD sampleRate = 0;
    LONGLONG frames = 0;   // as the file's header says; a stream may end sooner
    std::string format;    // libsndfile's words for the container and encoding
};

class CAudioReader {
public:
    static constexpr DWORD kMaxChannels = 2;

    CAudioReader() = default;
    ~CAudioReader();
    CAudioReader(const CAudioReader&) = delete;
    CAudioReader& operator=(const CAudioReader&) = delete;

    // Opens a regular file for reading. HRESULT_FILE_NOT_FOUND for a missing
    // file, VFW_E_INVALID_FILE_FORMAT for one libsndfile cannot read,
    // VFW_E_TYPE_NOT_ACCEPTED for more than two channels.
    HRESULT Open(const std::string& path, FileError* error);
    const AudioInfo& Info() const { return info; }

    // Reads up to `maxFrames` frames (interleaved, Info().channels floats a
    // frame) into `out`; *got is the number read, 0 at the end of the file.
    HRESULT Read(float* out, size_t maxFrames, size_t* got, FileError* error);
    void Close();

private:
    SNDFILE* file = nullptr;
    AudioInfo info;
    std::string path;
};

class CAudioWriter {
public:
    static constexpr DWORD kMaxChannels = 64;

    CAudioWriter() = default;
    // Abandons an output that was not committed: the temporary goes away.
    ~CAudioWriter();
    CAudioWriter(const CAudioWriter&) = delete;
    CAudioWriter& operator=(const CAudioWriter&) = delete;

    // Starts a WAV file for `path` (the temporary; `path` is not touched
    // until Commit). E_INVALIDARG for 0 or more than kMaxChannels channels
    // or a sample rate of 0.
    HRESULT Open(const std::string& path, DWORD channels, DWORD sampleRate, AudioSampleFormat format,
                 FileError* error);
    // Appends `frames` interleaved frames. For PCM, samples beyond +-1 are
    // clipped and NaN is written as 0; float output keeps every value.
    // E_FAIL, writing nothing, when the file would pass the 4 GiB a WAV
    // header can describe.
    HRESULT Write(const float* samples, size_t frames, FileError* error);
    // Completes the file and renames it onto `path`. After a failure the
    // temporary is removed and `path` is as it was before Open.
    HRESULT Commit(FileError* error);
    void Abort();

    LONGLONG FramesWritten() const { return framesWritten; }

private:
    SNDFILE* file = nullptr;
    CAtomicFile output;
    DWORD channels = 0;
    AudioSampleFormat format = AudioSampleFormat::Float32;
    LONGLONG framesWritten = 0;
    LONGLONG maxFrames = 0;  // what fits in a WAV file's 4 GiB
    std::vector<float> scratch;
};

// A whole file in memory: interleaved samples, channels floats a frame.
struct AudioBuffer {
    DWORD channels = 0;
    DWORD sampleRate = 0;
    std::vector<float> samples;

    size_t Frames() const { return channels ? samples.size() / channels : 0; }
};

HRESULT ReadAudioFile(const std::string& path, AudioBuffer* out, FileError* error);
HRESULT WriteAudioFile(const std::string& path, const AudioBuffer& audio, AudioSampleFormat format, FileError* error);
