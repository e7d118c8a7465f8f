// The gate's timeline in words: the lines --report prints and the JSON
// document --report-json writes, both from CGateTimeline (the output as it
// came out, not the MIDI that was sent).
#pragma once

#include "host/report/GateTimeline.h"

#include <string>

struct GateReportSubject {
    std::string input;
    std::string output;
    DWORD sampleRate = 0;
};

// One line an event, indented, ending in a newline.
std::string GateReportText(const CGateTimeline& timeline, const GateReportSubject& subject);
std::string GateReportJson(const CGateTimeline& timeline, const GateReportSubject& subject);

// A string as a JSON string literal, quotes included.
std::string JsonString(const std::string& text);
