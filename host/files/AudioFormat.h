// What an output audio file is: its type (the container: wav, flac, ogg ...)
// and its encoding (float, pcm16, vorbis ...), in the user's words and in
// libsndfile's numbers. The types offered are those the linked libsndfile
// writes; a type follows from the file name's extension unless given. Which
// encodings a type can hold is libsndfile's own answer (sf_format_check).
#pragma once

#include "host/files/FileError.h"

#include <string>
#include <vector>

enum class AudioSampleFormat { Float32, Pcm16, Pcm24, Pcm32, Pcm8, Float64, Vorbis, Opus, Mp3 };

// "float", "double", "pcm8" ... "mp3", in any case; E_INVALIDARG otherwise.
HRESULT ParseAudioSampleFormat(const std::string& text, AudioSampleFormat* out, FileError* error);
const char* AudioSampleFormatName(AudioSampleFormat format);
// Every encoding name, "float, double, pcm8, ...".
std::string AudioSampleFormatNames();
// Whether writing in this encoding limits samples to -1 .. +1.
bool AudioSampleFormatClips(AudioSampleFormat format);

struct AudioOutputFormat {
    std::string type = "wav"; // a name from AudioFileTypes()
    AudioSampleFormat sample = AudioSampleFormat::Float32;
};

// The types this libsndfile writes, by name: "wav, flac, ogg, ...".
std::vector<std::string> AudioFileTypes();
std::string AudioFileTypeNames();
// A type name (or an extension of one) in any case; E_INVALIDARG otherwise.
HRESULT ParseAudioFileType(const std::string& text, std::string* type, FileError* error);
// The type for the extension of `path`; false when it has none or an unknown one.
bool AudioFileTypeOfPath(const std::string& path, std::string* type);
// The encoding a type is written in unless one is asked for.
AudioSampleFormat DefaultSampleFormat(const std::string& type);

// Whether libsndfile can write this type and encoding at this layout; the
// refusal names the encodings the type does take.
HRESULT CheckAudioOutputFormat(const AudioOutputFormat& format, DWORD channels, DWORD sampleRate, FileError* error);

namespace hostfiles {

// libsndfile's format number for a checked format (0 when there is none).
int SndfileFormat(const AudioOutputFormat& format, DWORD channels, DWORD sampleRate);
// Whether the type's header counts its data in 32 bits (at most 4 GiB).
bool HasFourGigabyteLimit(const std::string& type);
// Bytes a sample takes in a fixed-size encoding, 0 for the others.
int BytesPerSample(AudioSampleFormat format);
// Whether the type can be written to a pipe or FIFO, which cannot seek back
// (WAV then carries sizes that mean "until the end"), and the names of those.
bool WritesToStream(const std::string& type);
std::string StreamingTypeNames();

} // namespace hostfiles
