// One piece of audio, MIDI and automation that the Linux build and the
// Windows build render the same way, so that their outputs can be compared
// bit for bit: a deterministic stereo signal (integer arithmetic only, no
// library functions whose last bit could differ between C runtimes), notes
// of every kind, the modulation wheel and an envelope, all given to the
// plug-in before the audio starts so that no thread's timing can matter.
//
// RunScenario drives one gate filter through a graph it is handed (ours on
// Linux, the system's under Wine): source -> gate -> sink, the host's
// services connected, the stream pushed from a thread of its own.
#pragma once

#include "host/graph/SinkFilter.h"
#include "host/graph/SourceFilter.h"
#include "platform/dshow/Interfaces.h"
#include "platform/softsynth/SynthEvent.h"

#include <functional>
#include <string>
#include <vector>

namespace scenario {

constexpr DWORD kRate = 44100;
constexpr LONG kFrames = 3 * 44100 + 333; // not a whole number of buffers
constexpr LONG kBufferFrames = 1024;

// Interleaved stereo, kFrames frames.
std::vector<float> Input();
// The MIDI of the piece, host time in milliseconds, in time order.
std::vector<SynthEvent> Events();

// The graph the scenario runs in.
class IGraph {
public:
    virtual ~IGraph() = default;
    virtual HRESULT Add(IBaseFilter* filter, const WCHAR* name) = 0;
    virtual HRESULT ConnectDirect(IPin* out, IPin* in) = 0;
    // Paused, then running, without a clock.
    virtual HRESULT Run() = 0;
    // After the end of the stream: the renderers' completion.
    virtual HRESULT WaitForCompletion() = 0;
    virtual HRESULT Stop() = 0;
};

// Called on the streaming thread after buffer `index` has been pushed; what
// it answers other than S_OK ends the stream.
using AfterBuffer = std::function<HRESULT(LONG index)>;

struct Result {
    std::vector<float> output;
    LONG buffers = 0;
    DWORD streamingThread = 0; // a number for the thread that pushed
};

// Renders the piece through `gate` in `graph`. Extra work may run on the
// streaming thread between buffers (afterBuffer) and on other threads while
// it streams (the caller's own). With `extensible` the source offers the
// samples in the extended wave format (the same floats). A failure comes
// back with a sentence.
HRESULT RunScenario(IGraph& graph, IBaseFilter* gate, const AfterBuffer& afterBuffer, Result* result,
                    std::string* error, bool extensible = false);

// Raw little-endian floats, the comparison files.
bool WriteFloats(const std::string& path, const std::vector<float>& values);
bool ReadFloats(const std::string& path, std::vector<float>* values);

} // namespace scenario
