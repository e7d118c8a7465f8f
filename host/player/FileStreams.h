// The player's ends on disk: an input over any audio file libsndfile reads,
// and an output that appears under its name only once it is complete.
//
// Each runs its file on a thread of its own, a few large blocks ahead of
// (or behind) the plug-in's streaming thread, as a host's disk threads do:
// decoding and encoding overlap the rendering instead of taking turns with
// it. The plug-in itself is still driven from the one streaming thread.
// Errors of either thread are kept and given to the next call on this side.
#pragma once

#include "host/files/AudioFile.h"
#include "host/player/BlockPipe.h"
#include "host/player/Player.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

class CFileInput final : public IPlayerInput {
public:
    static constexpr size_t kBlockFrames = 65536;
    static constexpr size_t kBlocks = 4;

    CFileInput() = default;
    ~CFileInput() override;
    CFileInput(const CFileInput&) = delete;
    CFileInput& operator=(const CFileInput&) = delete;

    // Opens the file; a failure fills *error with a sentence naming it.
    HRESULT Open(const std::string& path, std::string* error);
    const AudioInfo& Info() const { return reader.Info(); }

    WORD Channels() const override { return static_cast<WORD>(reader.Info().channels); }
    DWORD Rate() const override { return reader.Info().sampleRate; }
    LONGLONG FramesHint() const override { return reader.Info().frames; }
    HRESULT Read(float* out, size_t maxFrames, size_t* got, std::string* error) override;

    // What the header announced and what the file gave; read once Read has
    // reported the end.
    LONGLONG AnnouncedFrames() const { return reader.AnnouncedFrames(); }
    LONGLONG FramesRead() const { return reader.FramesRead(); }

private:
    void ReadAhead();
    void Stop();

    CAudioReader reader;
    std::unique_ptr<CBlockPipe> pipe;
    std::thread thread;
    bool started = false;
    CBlockPipe::Block* current = nullptr;
    size_t consumed = 0;
    HRESULT failure = S_OK; // written by the reading thread before it finishes the pipe
    std::string failureText;
};

class CFileOutput {
public:
    static constexpr size_t kBlockFrames = 65536;
    static constexpr size_t kBlocks = 4;

    CFileOutput() = default;
    // An output that was not committed is dropped: the destination stays.
    ~CFileOutput();
    CFileOutput(const CFileOutput&) = delete;
    CFileOutput& operator=(const CFileOutput&) = delete;

    HRESULT Open(const std::string& path, WORD channels, DWORD rate, const AudioOutputFormat& format,
                 std::string* error);
    // For the player's sink.
    AudioConsumer Consumer();
    HRESULT Write(const float* samples, size_t frames, std::string* error);
    // Writes what is left, completes the file and renames it into place.
    HRESULT Commit(std::string* error);
    void Abort();

    const std::string& Path() const { return path; }
    // Clipping while the file was written; read after Commit.
    LONGLONG ClippedSamples() const { return writer.ClippedSamples(); }
    float ClippedPeak() const { return writer.ClippedPeak(); }

private:
    void WriteBehind();
    void Stop();
    HRESULT WriterFailure(std::string* error) const;

    CAudioWriter writer;
    std::string path;
    size_t channels = 0;
    std::unique_ptr<CBlockPipe> pipe;
    std::thread thread;
    CBlockPipe::Block* current = nullptr;
    HRESULT failure = S_OK; // written by the writing thread before it cancels the pipe
    std::string failureText;
};

// The file for output pin `index` (0-based): OUT itself for the first, then
// OUT with ".2", ".3" ... before its extension ("mix.wav" -> "mix.2.wav";
// without an extension "mix" -> "mix.2").
std::string OutputPathFor(const std::string& out, int index);
