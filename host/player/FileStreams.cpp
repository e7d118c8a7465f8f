// Audio files at the two ends of the player.
#include "host/player/FileStreams.h"

#include <cstring>
#include <filesystem>
#include <new>

HRESULT CFileInput::Open(const std::string& path, std::string* error)
{
    FileError why;
    const HRESULT hr = reader.Open(path, &why);
    if (FAILED(hr)) *error = why.message.empty() ? "cannot read " + path : why.message;
    return hr;
}

HRESULT CFileInput::Read(float* out, size_t maxFrames, size_t* got, std::string* error)
{
    FileError why;
    const HRESULT hr = reader.Read(out, maxFrames, got, &why);
    if (FAILED(hr)) *error = why.message;
    return hr;
}

HRESULT CFileOutput::Open(const std::string& target, WORD count, DWORD rate, AudioSampleFormat format,
                          std::string* error)
{
    path = target;
    channels = count;
    try {
        batch.assign(kBatchFrames * channels, 0.0f);
    } catch (const std::bad_alloc&) {
        *error = "out of memory";
        return E_OUTOFMEMORY;
    }
    FileError why;
    const HRESULT hr = writer.Open(target, count, rate, format, &why);
    if (FAILED(hr)) *error = why.message.empty() ? "cannot write " + target : why.message;
    return hr;
}

AudioConsumer CFileOutput::Consumer()
{
    return [this](const float* samples, size_t frames, std::string* error) { return Write(samples, frames, error); };
}

HRESULT CFileOutput::Write(const float* samples, size_t frames, std::string* error)
{
    while (frames > 0) {
        const size_t n = std::min(frames, kBatchFrames - batched);
        std::memcpy(batch.data() + batched * channels, samples, n * channels * sizeof(float));
        batched += n;
        samples += n * channels;
        frames -= n;
        if (batched == kBatchFrames) {
            const HRESULT hr = Flush(error);
            if (FAILED(hr)) return hr;
        }
    }
    return S_OK;
}

HRESULT CFileOutput::Flush(std::string* error)
{
    if (batched == 0) return S_OK;
    FileError why;
    const HRESULT hr = writer.Write(batch.data(), batched, &why);
    batched = 0;
    if (FAILED(hr)) *error = why.message.empty() ? "cannot write " + path : why.message;
    return hr;
}

HRESULT CFileOutput::Commit(std::string* error)
{
    HRESULT hr = Flush(error);
    if (FAILED(hr)) {
        writer.Abort();
        return hr;
    }
    FileError why;
    hr = writer.Commit(&why);
    if (FAILED(hr)) *error = why.message.empty() ? "cannot write " + path : why.message;
    return hr;
}

void CFileOutput::Abort()
{
    batched = 0;
    writer.Abort();
}

std::string OutputPathFor(const std::string& out, int index)
{
    if (index <= 0) return out;
    const std::filesystem::path p(out);
    const std::string number = "." + std::to_string(index + 1);
    const std::filesystem::path name = p.filename();
    const std::string ext = name.extension().string();
    const std::string stem = name.stem().string();
    return (p.parent_path() / (stem + number + ext)).string();
}
