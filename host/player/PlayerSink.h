// CPlayerSink: the renderer at the end of each of the plug-in's outputs. Its
// input pin "In" takes interleaved 32-bit float audio at the stream's rate
// and channel count and hands every received buffer, in order, to the
// player's consumer (a file writer, or memory). A buffer flagged silent is
// handed on as zeros, whatever its bytes hold.
//
// The plug-in does not look at what its deliveries answer, so a consumer's
// failure is kept here: the first one is remembered, every later buffer is
// refused with it, and the player asks after each buffer it pushes.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/dshow/BaseFilter.h"
#include "platform/dshow/InputPin.h"

#include <functional>
#include <string>
#include <vector>

constexpr CLSID CLSID_NodrixPlayerSink = MakeGuid("{2E7F3C10-5B8A-4D21-9F46-0C1B7A6E3D58}");

// Takes `frames` interleaved frames; on failure fills *error and answers it.
using AudioConsumer = std::function<HRESULT(const float* samples, size_t frames, std::string* error)>;

class CPlayerSink;

class CPlayerSinkPin final : public CBaseInputPin {
public:
    CPlayerSinkPin(CPlayerSink* owner, CCritSec* lock, HRESULT* phr);

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;

private:
    CPlayerSink* sink;
};

class CPlayerSink final : public CBaseFilter {
public:
    // Null when memory is short.
    static ComPtr<CPlayerSink> Create(WORD channels, DWORD rate, AudioConsumer consumer);

    CPlayerSink(WORD channels, DWORD rate, AudioConsumer consumer, HRESULT* phr);
    ~CPlayerSink() override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;
    IPin* Input() { return &input; }

    LONGLONG Frames() const { return frames; }
    bool EndOfStreamSeen() const { return endOfStream; }
    HRESULT Failure() const { return failure; }
    const std::string& FailureText() const { return failureText; }

private:
    friend class CPlayerSinkPin;
    HRESULT Take(IMediaSample* sample);

    CCritSec filterLock;
    CPlayerSinkPin input;
    const WORD channels;
    const DWORD rate;
    AudioConsumer consumer;
    std::vector<float> zeros;
    LONGLONG frames = 0;
    bool endOfStream = false;
    HRESULT failure = S_OK;
    std::string failureText;
};
