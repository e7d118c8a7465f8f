// A window over the player's input: hands out runs of contiguous frames
// without making buffer boundaries depend on where reads of the input end.
// The input is read in chunks of the window's capacity, so that a file is
// not asked for every buffer.
#pragma once

#include "host/player/Player.h"

#include <string>
#include <vector>

class CInputWindow {
public:
    CInputWindow(IPlayerInput& input, size_t capacityFrames)
        : input(input),
          channels(input.Channels()),
          capacity(capacityFrames)
    {}

    // Reserves the window; "out of memory" in *error when it cannot.
    HRESULT Init(std::string* error);
    // Makes at least `frames` frames available unless the input ends first;
    // *available is what there is.
    HRESULT Need(size_t frames, size_t* available, std::string* error);
    const float* Front() const { return data.data() + begin * channels; }
    void Consume(size_t frames) { begin += frames; }

private:
    IPlayerInput& input;
    const size_t channels;
    const size_t capacity;
    std::vector<float> data;
    size_t begin = 0;
    size_t end = 0;
    bool atEnd = false;
};
