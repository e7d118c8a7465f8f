// nodrix render's command line: its options, its --help, and the request
// read from them. Everything that can be judged without opening a file is
// judged here, so that a bad command line is refused (exit 2) before any
// file is read or written.
#pragma once

#include "host/files/AudioFormat.h"
#include "host/player/MidiSchedule.h"
#include "host/player/Player.h"

#include <string>
#include <vector>

namespace cli {

struct RenderRequest {
    std::vector<std::string> inputs; // "-" is standard input
    std::vector<std::string> midis;  // one for all inputs, or one each
    std::string output;              // a file, "-", or a folder (toFolder)
    bool toFolder = false;
    std::string type; // --type; empty: from the extension
    bool hasFormat = false;
    AudioSampleFormat sample = AudioSampleFormat::Float32;
    RenderSettings settings; // sampleAccurate unless --host-timing
    NoteMode noteMode = NoteMode::Held;
    MidiSelection selection;
    std::vector<int> tracks; // as given, from 1
    std::vector<std::string> sets;
    std::vector<std::string> automations;
    std::string loadState, saveState;
    std::string module;
    bool report = false;
    std::string reportJson;
    std::string plot;
    bool quiet = false;
};

// E.g. {"render", "-o", ...} without the command's name. Prints the help
// and answers false for --help; a bad command line throws a usage Failure.
bool ReadRenderRequest(const std::vector<std::string>& argv, RenderRequest* out);

// The output type for one output path: --type, else the extension; an
// output that is standard output or an existing device or FIFO may go
// without one (WAV). A usage Failure when it cannot be told.
std::string OutputTypeFor(const RenderRequest& request, const std::string& path);

} // namespace cli
