// Audio files on Windows, where there is no libsndfile: the streaming reader
// and writer over the host's own WAV code (WavFile.h), which writes the same
// bytes as the libsndfile build.
#include "host/files/AudioFile.h"

#include <new>

CAudioReader::~CAudioReader() { Close(); }

HRESULT CAudioReader::Open(const std::string& newPath, FileError* error)
{
    if (file) return hostfiles::Fail(error, E_UNEXPECTED, "an audio file is already open: " + path);
    CWavReader* reader = new (std::nothrow) CWavReader();
    if (reader == nullptr) return hostfiles::Fail(error, E_OUTOFMEMORY, "out of memory opening " + newPath);
    const HRESULT hr = reader->Open(newPath, error);
    if (FAILED(hr)) {
        delete reader;
        return hr;
    }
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
    file = reader;
    return S_OK;
}

HRESULT CAudioReader::Read(float* out, size_t maxFrames, size_t* got, FileError* error)
{
    if (!got || (!out && maxFrames)) return hostfiles::Fail(error, E_POINTER, "no buffer for the audio");
    *got = 0;
    if (!file) return hostfiles::Fail(error, E_UNEXPECTED, "no audio file is open");
    return file->Read(out, maxFrames, got, error);
}

void CAudioReader::Close()
{
    delete file;
    file = nullptr;
}

CAudioWriter::~CAudioWriter() { Abort(); }

HRESULT CAudioWriter::Open(const std::string& newPath, DWORD newChannels, DWORD sampleRate, AudioSampleFormat newFormat,
                           FileError* error)
{
    if (file) return hostfiles::Fail(error, E_UNEXPECTED, "an audio output is already open: " + file->Path());
    CWavWriter* writer = new (std::nothrow) CWavWriter();
    if (writer == nullptr) return hostfiles::Fail(error, E_OUTOFMEMORY, "out of memory opening " + newPath);
    const HRESULT hr = writer->Open(newPath, newChannels, sampleRate, newFormat, error);
    if (FAILED(hr)) {
        delete writer;
        return hr;
    }
    file = writer;
    channels = newChannels;
    format = newFormat;
    framesWritten = 0;
    return S_OK;
}

HRESULT CAudioWriter::Write(const float* samples, size_t frames, FileError* error)
{
    if (!file) return hostfiles::Fail(error, E_UNEXPECTED, "no audio output is open");
    const HRESULT hr = file->Write(samples, frames, error);
    framesWritten = file->FramesWritten();
    return hr;
}

HRESULT CAudioWriter::Commit(FileError* error)
{
    if (!file) return hostfiles::Fail(error, E_UNEXPECTED, "no audio output is open");
    const HRESULT hr = file->Commit(error);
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
