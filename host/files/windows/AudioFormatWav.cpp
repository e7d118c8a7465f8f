// Output types and encodings on Windows, where there is no libsndfile: the
// host's own WAV writer is the only one, so "wav" is the only type, in the
// encodings a WAV file of libsndfile's holds (the same bytes, WavFile.h).
// The words are the Linux build's, so that a command means the same there.
#include "host/files/AudioFormat.h"

#include <cctype>

namespace {

struct SampleWord {
    const char* name;
    AudioSampleFormat format;
    int bytes;
    bool clips;
};

// Every encoding name the Linux build knows, in its order; bytes 0 for the
// codecs a WAV file of this build cannot hold.
constexpr SampleWord kSamples[] = {
    {"float", AudioSampleFormat::Float32, 4, false}, {"double", AudioSampleFormat::Float64, 8, false},
    {"pcm8", AudioSampleFormat::Pcm8, 1, true},      {"pcm16", AudioSampleFormat::Pcm16, 2, true},
    {"pcm24", AudioSampleFormat::Pcm24, 3, true},    {"pcm32", AudioSampleFormat::Pcm32, 4, true},
    {"vorbis", AudioSampleFormat::Vorbis, 0, true},  {"opus", AudioSampleFormat::Opus, 0, true},
    {"mp3", AudioSampleFormat::Mp3, 0, true},
};

const SampleWord& SampleOf(AudioSampleFormat format)
{
    for (const SampleWord& s : kSamples)
        if (s.format == format) return s;
    return kSamples[0];
}

std::string Lower(const std::string& text)
{
    std::string out = text;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool IsWavWord(const std::string& word)
{
    return word == "wav" || word == "wave";
}

} // namespace

HRESULT ParseAudioSampleFormat(const std::string& text, AudioSampleFormat* out, FileError* error)
{
    if (!out) return hostfiles::Fail(error, E_POINTER, "no place for the format");
    for (const SampleWord& s : kSamples)
        if (Lower(text) == s.name) return *out = s.format, S_OK;
    return hostfiles::Fail(error, E_INVALIDARG,
                           "unknown output format '" + text + "': use " + AudioSampleFormatNames());
}

const char* AudioSampleFormatName(AudioSampleFormat format)
{
    return SampleOf(format).name;
}

std::string AudioSampleFormatNames()
{
    std::string out;
    for (const SampleWord& s : kSamples) out += (out.empty() ? "" : ", ") + std::string(s.name);
    return out;
}

bool AudioSampleFormatClips(AudioSampleFormat format)
{
    return SampleOf(format).clips;
}

std::vector<std::string> AudioFileTypes()
{
    return {"wav"};
}

std::string AudioFileTypeNames()
{
    return "wav";
}

HRESULT ParseAudioFileType(const std::string& text, std::string* type, FileError* error)
{
    if (!IsWavWord(Lower(text)))
        return hostfiles::Fail(error, E_INVALIDARG,
                               "unknown file type '" + text + "': the Windows build writes wav files only");
    *type = "wav";
    return S_OK;
}

bool AudioFileTypeOfPath(const std::string& path, std::string* type)
{
    const size_t separator = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator) || dot + 1 == path.size())
        return false;
    if (!IsWavWord(Lower(path.substr(dot + 1)))) return false;
    *type = "wav";
    return true;
}

AudioSampleFormat DefaultSampleFormat(const std::string&)
{
    return AudioSampleFormat::Float32;
}

HRESULT CheckAudioOutputFormat(const AudioOutputFormat& format, DWORD channels, DWORD, FileError* error)
{
    if (format.type != "wav")
        return hostfiles::Fail(error, E_INVALIDARG,
                               "unknown file type '" + format.type + "': the Windows build writes wav files only");
    if (SampleOf(format.sample).bytes == 0)
        return hostfiles::Fail(error, E_INVALIDARG,
                               std::string("a wav file cannot hold ") + AudioSampleFormatName(format.sample) +
                                   " samples; it takes float, double, pcm8, pcm16, pcm24, pcm32");
    if (channels == 0 || channels > 2)
        return hostfiles::Fail(error, E_INVALIDARG, "the Windows build writes mono or stereo wav files");
    return S_OK;
}

namespace hostfiles {

// Not libsndfile's numbers here: any non-zero value says the format is written.
int SndfileFormat(const AudioOutputFormat& format, DWORD channels, DWORD sampleRate)
{
    return SUCCEEDED(CheckAudioOutputFormat(format, channels, sampleRate, nullptr)) ? 1 : 0;
}

bool HasFourGigabyteLimit(const std::string& type)
{
    return type == "wav";
}

int BytesPerSample(AudioSampleFormat format)
{
    return SampleOf(format).bytes;
}

bool WritesToStream(const std::string& type)
{
    return type == "wav";
}

std::string StreamingTypeNames()
{
    return "wav";
}

} // namespace hostfiles
