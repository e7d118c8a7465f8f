// The player's ends on disk: an input over any audio file libsndfile reads,
// and an output that gathers the plug-in's buffers into large writes and
// appears under its name only once it is complete.
#pragma once

#include "host/files/AudioFile.h"
#include "host/player/Player.h"

#include <string>
#include <vector>

class CFileInput final : public IPlayerInput {
public:
    // Opens the file; a failure fills *error with a sentence naming it.
    HRESULT Open(const std::string& path, std::string* error);
    const AudioInfo& Info() const { return reader.Info(); }

    WORD Channels() const override { return static_cast<WORD>(reader.Info().channels); }
    DWORD Rate() const override { return reader.Info().sampleRate; }
    LONGLONG FramesHint() const override { return reader.Info().frames; }
    HRESULT Read(float* out, size_t maxFrames, size_t* got, std::string* error) override;

private:
    CAudioReader reader;
};

class CFileOutput {
public:
    // Frames gathered before each write to the file.
    static constexpr size_t kBatchFrames = 65536;

    HRESULT Open(const std::string& path, WORD channels, DWORD rate, AudioSampleFormat format, std::string* error);
    // For the player's sink.
    AudioConsumer Consumer();
    HRESULT Write(const float* samples, size_t frames, std::string* error);
    // Writes what is gathered, completes the file and renames it into place.
    HRESULT Commit(std::string* error);
    // The output is dropped; the destination stays as it was.
    void Abort();

    const std::string& Path() const { return path; }

private:
    HRESULT Flush(std::string* error);

    CAudioWriter writer;
    std::string path;
    size_t channels = 0;
    std::vector<float> batch;
    size_t batched = 0;
};

// The file for output pin `index` (0-based): OUT itself for the first, then
// OUT with ".2", ".3" ... before its extension ("mix.wav" -> "mix.2.wav";
// without an extension "mix" -> "mix.2").
std::string OutputPathFor(const std::string& out, int index);
