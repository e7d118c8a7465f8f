// Audio files at the two ends of the player, each on a thread of its own.
#include "host/player/FileStreams.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

// Streams audio between files and the caller's thread through a block pipe with one worker thread
// per file. On input the worker fills blocks and Read copies them out; on output Write fills
// blocks that the worker encodes. A block belongs to one side at a time, and a partly used one
// stays in current between calls. A worker stores its failure before it finishes or cancels the
// pipe, whose lock makes it visible to the other side. Output needs Open, then Write, then Commit;
// destroying it earlier aborts the file.
CFileInput::~CFileInput()
{
    Stop();
}

void CFileInput::Stop()
{
    // Cancel must come before the join: the thread may be waiting for a free block that nobody
    // will release any more.
    if (pipe) pipe->Cancel();
    if (thread.joinable()) thread.join();
}

HRESULT CFileInput::Open(const std::string& path, std::string* error)
{
    FileError why;
    const HRESULT hr = reader.Open(path, &why);
    if (FAILED(hr)) {
        *error = why.message.empty() ? "cannot read " + path : why.message;
        return hr;
    }
    try {
        // Blocks are sized in samples, so the channel count is needed and the reader has to be
        // open first.
        pipe = std::make_unique<CBlockPipe>(kBlocks, kBlockFrames * reader.Info().channels);
    } catch (const std::bad_alloc&) {
        *error = "out of memory";
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void CFileInput::ReadAhead()
{
    for (;;) {
        CBlockPipe::Block* block = pipe->AcquireFree();
        if (block == nullptr) return;
        size_t got = 0;
        FileError why;
        const HRESULT hr = reader.Read(block->samples.data(), kBlockFrames, &got, &why);
        if (FAILED(hr)) {
            failure = hr;
            failureText = why.message.empty() ? "the input could not be read" : why.message;
            // The failure is stored before Finish, because Finish is what lets Read see the end
            // and look at it. Blocks queued earlier are still delivered.
            pipe->Release(block);
            pipe->Finish();
            return;
        }
        if (got == 0) {
            pipe->Release(block);
            pipe->Finish();
            return;
        }
        block->frames = got;
        pipe->PushFull(block);
    }
}

HRESULT CFileInput::Read(float* out, size_t maxFrames, size_t* got, std::string* error)
{
    *got = 0;
    if (!pipe) {
        *error = "no input is open";
        return E_UNEXPECTED;
    }
    // The thread starts with the first Read, so a file that is only opened for its Info is not
    // read ahead.
    if (!started) {
        try {
            thread = std::thread([this] { ReadAhead(); });
        } catch (const std::system_error&) {
            *error = "no thread for reading the input";
            return E_OUTOFMEMORY;
        }
        started = true;
    }
    const size_t channels = reader.Info().channels;
    while (*got < maxFrames) {
        if (current == nullptr) {
            current = pipe->AcquireFull();
            consumed = 0;
            if (current == nullptr) break;
        }
        // Copies up to the nearer of the request's end and the block's end. With 65000 of 65536
        // frames consumed and 4096 wanted, it takes 536 here and 3560 from the next full block.
        const size_t n = std::min(maxFrames - *got, current->frames - consumed);
        std::memcpy(out + *got * channels, current->samples.data() + consumed * channels, n * channels * sizeof(float));
        *got += n;
        consumed += n;
        if (consumed == current->frames) {
            pipe->Release(current);
            current = nullptr;
        }
    }
    // The end of the blocks is either the end of the file or a failure; the
    // reading thread recorded which before it finished the pipe.
    if (*got == 0 && current == nullptr && FAILED(failure)) {
        *error = failureText;
        return failure;
    }
    return S_OK;
}

CFileOutput::~CFileOutput()
{
    Abort();
}

void CFileOutput::Stop()
{
    if (pipe) pipe->Cancel();
    if (thread.joinable()) thread.join();
}

HRESULT CFileOutput::Open(const std::string& target, WORD count, DWORD rate, const AudioOutputFormat& format,
                          std::string* error)
{
    path = target;
    channels = count;
    try {
        // The blocks are allocated before the writer is opened, so running out of memory here
        // returns without touching the target.
        pipe = std::make_unique<CBlockPipe>(kBlocks, kBlockFrames * channels);
    } catch (const std::bad_alloc&) {
        *error = "out of memory";
        return E_OUTOFMEMORY;
    }
    FileError why;
    HRESULT hr = writer.Open(target, count, rate, format, &why);
    if (FAILED(hr)) {
        *error = why.message.empty() ? "cannot write " + target : why.message;
        return hr;
    }
    try {
        thread = std::thread([this] { WriteBehind(); });
    } catch (const std::system_error&) {
        writer.Abort();
        *error = "no thread for writing " + target;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void CFileOutput::WriteBehind()
{
    for (;;) {
        CBlockPipe::Block* block = pipe->AcquireFull();
        if (block == nullptr) return;
        FileError why;
        const HRESULT hr = writer.Write(block->samples.data(), block->frames, &why);
        // The block goes back whether or not the write succeeded, since the writer is done with
        // its samples once Write returns.
        pipe->Release(block);
        if (FAILED(hr)) {
            failure = hr;
            failureText = why.message.empty() ? "cannot write " + path : why.message;
            // Wakes the streaming side, which then finds the failure.
            pipe->Cancel();
            return;
        }
    }
}

HRESULT CFileOutput::WriterFailure(std::string* error) const
{
    // Only read once the pipe is cancelled (the writer has stopped for good)
    // or the thread has been joined.
    *error = failureText.empty() ? "cannot write " + path : failureText;
    // E_ABORT covers a pipe cancelled without a write error, such as a Write after Abort.
    return FAILED(failure) ? failure : E_ABORT;
}

AudioConsumer CFileOutput::Consumer()
{
    // The function holds a plain pointer to this object, so the output must outlive every use of
    // it.
    return [this](const float* samples, size_t frames, std::string* error) { return Write(samples, frames, error); };
}

HRESULT CFileOutput::Write(const float* samples, size_t frames, std::string* error)
{
    if (!pipe) {
        *error = "no output is open";
        return E_UNEXPECTED;
    }
    while (frames > 0) {
        if (current == nullptr) {
            current = pipe->AcquireFree();
            if (current == nullptr) return WriterFailure(error);
        }
        // The block's own frame count is the fill position. It starts at zero because Release
        // resets it.
        const size_t n = std::min(frames, kBlockFrames - current->frames);
        std::memcpy(current->samples.data() + current->frames * channels, samples, n * channels * sizeof(float));
        current->frames += n;
        samples += n * channels;
        frames -= n;
        // Only a full block is handed on here. A partial one waits for the next Write or for
        // Commit.
        if (current->frames == kBlockFrames) {
            pipe->PushFull(current);
            current = nullptr;
        }
    }
    return S_OK;
}

HRESULT CFileOutput::Commit(std::string* error)
{
    if (!pipe || !thread.joinable()) {
        *error = "no output is open";
        return E_UNEXPECTED;
    }
    if (current != nullptr && current->frames > 0) {
        pipe->PushFull(current);
        current = nullptr;
    }
    // Finish lets the worker drain the queue and leave. The join must come before the checks
    // below, because a write error can still arise while the last blocks are written. It also
    // makes a second Commit fail as not open.
    pipe->Finish();
    thread.join();
    if (pipe->Cancelled()) {
        const HRESULT hr = WriterFailure(error);
        writer.Abort();
        return hr;
    }
    FileError why;
    const HRESULT hr = writer.Commit(&why);
    if (FAILED(hr)) *error = why.message.empty() ? "cannot write " + path : why.message;
    return hr;
}

void CFileOutput::Abort()
{
    // The worker is joined first, so that the writer is not aborted while the worker is still
    // writing through it.
    Stop();
    current = nullptr;
    writer.Abort();
}

std::string OutputPathFor(const std::string& out, int index)
{
    if (index <= 0) return out;
    const std::filesystem::path p(out);
    const std::string number = "." + std::to_string(index + 1);
    const std::filesystem::path name = p.filename();
    // Only the last extension is split off: "a.b.wav" with index 2 gives "a.b.3.wav".
    const std::string ext = name.extension().string();
    const std::string stem = name.stem().string();
    return (p.parent_path() / (stem + number + ext)).string();
}
