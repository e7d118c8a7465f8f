// The picture --plot draws of a render, as SVG: the input's and the output's
// waveforms (min and max per pixel column, each channel in a lane of its
// own), the gate under them (how many notes are held, and the fade from 0,
// Passive, to 1, Active), the mode heard in each stretch, and a time axis in
// seconds. Note names are written where there is room for them.
#pragma once

#include "host/report/GateTimeline.h"

#include <string>
#include <vector>

// A note as the plug-in holds it: from its note on to its note off.
struct PlotNote {
    LONGLONG start = 0;
    LONGLONG end = -1; // -1: held to the end
    BYTE key = 0;
};

struct PlotSubject {
    std::string input;
    std::string output;
    DWORD sampleRate = 0;
    std::vector<PlotNote> notes;
};

std::string GatePlotSvg(const CGateTimeline& timeline, const PlotSubject& subject);

// "C4" for key 60.
std::string NoteName(int key);
