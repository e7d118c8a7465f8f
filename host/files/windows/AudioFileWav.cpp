// Audio files on Windows, where there is no libsndfile: the streaming reader
// and writer over the host's own WAV code (WavFile.h), which reads what
// libsndfile reads of a WAV file and writes the same bytes.
#include "host/files/AudioFile.h"

#include <algorithm>
#include <new>

// Streams float audio from one WAV file or to another through a CWavReader or CWavWriter held in
// `file`, which is non-null exactly while something is open. Open builds that helper in a local
// variable and stores it last, so an Open that fails on a closed object leaves it closed. Read and
// Write pass blocks of frames on to it, and Write clips them first for the formats that need it.
// Output is kept only by Commit: the destructor calls Abort, which finds nothing to do after a
// Commit.
CAudioReader::~CAudioReader()
{
    Close();
}

HRESULT CAudioReader::Open(const std::string& newPath, FileError* error)
{
    if (file) return hostfiles::Fail(error, E_UNEXPECTED, "an audio file is already open: " + path);
    if (newPath == "-")
        return hostfiles::Fail(error, E_INVALIDARG, "this build reads WAV files by name, not standard input");
    CWavReader* reader = new (std::nothrow) CWavReader();
    if (reader == nullptr) return hostfiles::Fail(error, E_OUTOFMEMORY, "out of memory opening " + newPath);
    const HRESULT hr = reader->Open(newPath, error);
    if (FAILED(hr)) {
        delete reader;
        return hr;
    }
    // Copying the strings can throw while the reader is still a plain pointer, so the catch has to
    // delete it.
    try {
        AudioInfo newInfo;
        newInfo.channels = reader->Channels();
        newInfo.sampleRate = reader->SampleRate();
        newInfo.frames = reader->Frames();
        newInfo.format = reader->Description();
        info = std::move(newInfo);
        path = newPath;
    } catch (const std::bad_alloc&) {
        delete reader;
        return hostfiles::Fail(error, E_OUTOFMEMORY, "out of memory opening " + newPath);
    }
    // A truncated file holds fewer frames than its header says: with 1000 declared and 600
    // present, info.frames is 600 and this is 1000.
    announced = std::max(reader->DeclaredFrames(), info.frames);
    framesRead = 0;
    file = reader;
    return S_OK;
}

HRESULT CAudioReader::Read(float* out, size_t maxFrames, size_t* got, FileError* error)
{
    if (!got || (!out && maxFrames)) return hostfiles::Fail(error, E_POINTER, "no buffer for the audio");
    *got = 0;
    if (!file) return hostfiles::Fail(error, E_UNEXPECTED, "no audio file is open");
    const HRESULT hr = file->Read(out, maxFrames, got, error);
    // *got was zeroed above, so a read that fails before setting it adds nothing.
    framesRead += static_cast<LONGLONG>(*got);
    return hr;
}

void CAudioReader::Close()
{
    delete file;
    file = nullptr;
}

CAudioWriter::~CAudioWriter()
{
    Abort();
}

HRESULT CAudioWriter::Open(const std::string& newPath, DWORD newChannels, DWORD sampleRate,
                           const AudioOutputFormat& newFormat, FileError* error)
{
    if (file) return hostfiles::Fail(error, E_UNEXPECTED, "an audio output is already open: " + file->Path());
    HRESULT hr = CheckAudioOutputFormat(newFormat, newChannels, sampleRate, error);
    if (FAILED(hr)) return hr;
    try {
        // 4096 frames, so 8192 floats for stereo; done before the writer exists, so that a failure
        // has nothing to undo.
        scratch.resize(4096 * size_t(newChannels));
    } catch (const std::bad_alloc&) {
        return hostfiles::Fail(error, E_OUTOFMEMORY, "out of memory opening " + newPath);
    }
    CWavWriter* writer = new (std::nothrow) CWavWriter();
    if (writer == nullptr) return hostfiles::Fail(error, E_OUTOFMEMORY, "out of memory opening " + newPath);
    hr = writer->Open(newPath, newChannels, sampleRate, newFormat.sample, error);
    if (FAILED(hr)) {
        delete writer;
        return hr;
    }
    file = writer;
    channels = newChannels;
    rate = sampleRate;
    format = newFormat.sample;
    framesWritten = 0;
    clipped = 0;
    clippedPeak = 0;
    return S_OK;
}

HRESULT CAudioWriter::Write(const float* samples, size_t frames, FileError* error)
{
    if (!samples && frames) return hostfiles::Fail(error, E_POINTER, "no audio to write");
    if (!file) return hostfiles::Fail(error, E_UNEXPECTED, "no audio output is open");
    const bool clips = AudioSampleFormatClips(format);
    // Gives back the 4096 frames of Open, so 10000 frames go out as 4096, 4096 and 1808.
    const size_t block = scratch.size() / channels;
    while (frames > 0) {
        const size_t n = std::min(frames, block);
        const float* data = samples;
        if (clips) {
            // The caller's samples are const, so the clipped ones go to scratch.
            hostfiles::ClipSamples(samples, n * channels, scratch.data(), &clipped, &clippedPeak);
            data = scratch.data();
        }
        const HRESULT hr = file->Write(data, n, error);
        // Taken before the failure check, so that the count follows the writer even when a block
        // fails.
        framesWritten = file->FramesWritten();
        if (FAILED(hr)) return hr;
        samples += n * channels;
        frames -= n;
    }
    return S_OK;
}

HRESULT CAudioWriter::Commit(FileError* error)
{
    if (!file) return hostfiles::Fail(error, E_UNEXPECTED, "no audio output is open");
    const HRESULT hr = file->Commit(error);
    // The writer goes even when its Commit failed, so a Commit cannot be tried again.
    delete file;
    file = nullptr;
    return hr;
}

void CAudioWriter::Abort()
{
    if (file) file->Abort();
    delete file;
    file = nullptr;
}
