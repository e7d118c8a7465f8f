// Drawing a render as SVG.
#include "host/report/GatePlot.h"

#include "host/player/ParamArgs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Draws a gate timeline as one SVG string: a heading, the time axis, a waveform lane for each
// channel of the input and then of the output, the gate lane and the mode lane. GatePlotSvg works
// out the vertical layout and gives each lane its top edge; the lanes return finished markup,
// which is appended in painting order, later pieces covering earlier ones. One CCanvas supplies
// the frame count that all lanes scale by, so that they line up in time. The timeline's runs and
// their open and mode lists are read with the same index.
constexpr double kWidth = 1280;
constexpr double kLeft = 78; // room for the lane names
constexpr double kRight = 16;
// 1280 - 78 - 16 = 1186, a whole number, which lets WaveLane use one column per pixel.
constexpr double kPlotWidth = kWidth - kLeft - kRight;
constexpr double kTop = 52;
constexpr double kWaveHeight = 72;
constexpr double kGap = 10;
constexpr double kGateHeight = 84;
constexpr double kModeHeight = 30;

// Indexed by channel mode. ModeLane checks the mode against the literal 8, so the table and that
// test have to change together.
const char* const kModeColours[] = {"#5cb85c", "#c8c8c8", "#5b9bd5", "#a66cc1",
                                    "#e05d5d", "#f0a030", "#9c7a5b", "#3fb0a8"};

// A tenth of a pixel is fine enough for drawing and keeps the long waveform paths short.
std::string Num(double v)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", v);
    return buffer;
}

// The ampersand and angle brackets would break the markup around the text. Single quotes pass
// through, so an attribute holding the result has to use double quotes.
std::string Escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The text is escaped but extra is pasted in as it is. It has to begin with a blank, because it
// follows the closing quote of y directly.
std::string Text(double x, double y, const std::string& text, const char* extra = "")
{
    return "<text x=\"" + Num(x) + "\" y=\"" + Num(y) + "\"" + extra + ">" + Escaped(text) + "</text>\n";
}

class CCanvas {
public:
    // An empty render or a zero rate is raised to 1, so that the divisions in X and TimeAxis stay
    // defined.
    CCanvas(LONGLONG frames, DWORD rate) : frames(std::max<LONGLONG>(frames, 1)), rate(rate ? rate : 1) {}
    // Frame 0 lies on the left edge and the frame count on the right one: of 48000 frames, frame
    // 24000 lands at 78 + 593 = 671. Nothing is clamped here, so callers limit frames that may lie
    // past the end.
    double X(LONGLONG frame) const
    {
        return kLeft + kPlotWidth * static_cast<double>(frame) / static_cast<double>(frames);
    }
    LONGLONG Frames() const { return frames; }
    DWORD Rate() const { return rate; }

private:
    LONGLONG frames;
    DWORD rate;
};

// One waveform lane: the min/max envelope as a filled outline.
std::string WaveLane(const CGateTimeline& t, const CCanvas& canvas, double top, bool output, int channel, double range,
                     const char* colour, const std::string& name)
{
    std::string svg;
    const double mid = top + kWaveHeight / 2;
    // Two pixels stay free above and below: a range of 1 gives 34 pixels per unit, a range of 1.25
    // gives 27.2. The range must not be zero; GatePlotSvg passes at least 1.
    const double scale = (kWaveHeight / 2 - 2) / range;
    svg += "<rect x=\"" + Num(kLeft) + "\" y=\"" + Num(top) + "\" width=\"" + Num(kPlotWidth) + "\" height=\"" +
           Num(kWaveHeight) + "\" fill=\"none\" stroke=\"#d0d0d0\"/>\n";
    svg += "<line x1=\"" + Num(kLeft) + "\" y1=\"" + Num(mid) + "\" x2=\"" + Num(kLeft + kPlotWidth) + "\" y2=\"" +
           Num(mid) + "\" stroke=\"#d8d8d8\"/>\n";
    const std::vector<WaveBin>& bins = t.Bins();
    if (!bins.empty()) {
        const int columns = static_cast<int>(kPlotWidth);
        // Within this block top means the array of column tops. The lane's edge of the same name
        // is hidden until the block ends.
        std::vector<double> top(static_cast<size_t>(columns)), bottom(static_cast<size_t>(columns));
        const double binFrames = static_cast<double>(t.BinFrames());
        for (int x = 0; x < columns; ++x) {
            // Each column covers its share of the frames and takes in every bin it touches. With
            // 118600 frames and bins of 64, column 1 spans frames 100 to 200 and reads bins 1 to
            // 3.
            const double first = static_cast<double>(canvas.Frames()) * x / columns;
            const double last = static_cast<double>(canvas.Frames()) * (x + 1) / columns;
            size_t b0 = static_cast<size_t>(first / binFrames);
            size_t b1 = static_cast<size_t>(std::ceil(last / binFrames));
            b0 = std::min(b0, bins.size() - 1);
            // At least one bin is read for each column, so a render with fewer bins than columns
            // repeats bins instead of leaving gaps.
            b1 = std::clamp(b1, b0 + 1, bins.size());
            float lo = 0, hi = 0;
            bool any = false;
            for (size_t b = b0; b < b1; ++b) {
                const WaveBin& w = bins[b];
                const float mn = output ? w.outMin[channel] : w.inMin[channel];
                const float mx = output ? w.outMax[channel] : w.inMax[channel];
                // The first bin replaces the zeros instead of being merged with them; otherwise a
                // signal wholly above or below zero would be drawn as reaching the middle line.
                lo = any ? std::min(lo, mn) : mn;
                hi = any ? std::max(hi, mx) : mx;
                any = true;
            }
            const double clampedHi = std::clamp<double>(hi, -range, range);
            const double clampedLo = std::clamp<double>(lo, -range, range);
            // Half a pixel is added on both sides so that silence still shows, as a line one pixel
            // thick.
            top[static_cast<size_t>(x)] = mid - clampedHi * scale - 0.5;
            bottom[static_cast<size_t>(x)] = mid - clampedLo * scale + 0.5;
        }
        // The outline runs along the tops from left to right, returns along the bottoms and is
        // closed by Z.
        std::string d = "M" + Num(kLeft) + " " + Num(top[0]);
        for (int x = 0; x < columns; ++x) d += " L" + Num(kLeft + x + 0.5) + " " + Num(top[static_cast<size_t>(x)]);
        for (int x = columns - 1; x >= 0; --x)
            d += " L" + Num(kLeft + x + 0.5) + " " + Num(bottom[static_cast<size_t>(x)]);
        svg += "<path d=\"" + d + " Z\" fill=\"" + colour + "\" stroke=\"none\"/>\n";
    }
    // Full scale, where an integer encoding clips.
    if (range > 1.0) {
        for (double level : {1.0, -1.0}) {
            const double y = mid - level * scale;
            svg += "<line x1=\"" + Num(kLeft) + "\" y1=\"" + Num(y) + "\" x2=\"" + Num(kLeft + kPlotWidth) +
                   "\" y2=\"" + Num(y) + "\" stroke=\"#e08080\" stroke-dasharray=\"4 3\"/>\n";
        }
    }

    svg += Text(kLeft - 8, mid + 4, name, " text-anchor=\"end\" font-weight=\"bold\"");
    char scaleText[32];
    // The two leading bytes are the plus-minus sign in UTF-8.
    std::snprintf(scaleText, sizeof scaleText, "\xC2\xB1%.3g", range);
    svg += Text(kLeft + 4, top + 12, scaleText, " fill=\"#888\" font-size=\"10\"");
    return svg;
}

// The fade from the runs: 0 while closed, 1 while open, and the plug-in's
// ramp (one step of 0.005 a frame) across each crossfade.
std::string FadePath(const CGateTimeline& t, const CCanvas& canvas, double top, double height)
{
    const double bottom = top + height - 4;
    // With a lane of 84 pixels the fade has 72 to move in: 0 lies 4 pixels above the lower edge
    // and 1 lies 8 below the upper.
    const double span = height - 12;
    auto y = [&](double fade) { return bottom - fade * span; };
    const std::vector<GateRun>& runs = t.Runs();
    std::string d;
    double fade = 0;
    auto to = [&](LONGLONG frame, double value) {
        d += (d.empty() ? "M" : " L") + Num(canvas.X(frame)) + " " + Num(y(value));
    };
    to(0, 0);
    for (size_t i = 0; i < runs.size(); ++i) {
        const GateRun& r = runs[i];
        // For a crossfade this is taken as the state the fade leads to.
        const bool open = t.OpenDuring()[i];
        if (!r.crossfade) {
            // The level is set outright, so a ramp that ended short of its target is completed by
            // a vertical step at the start of this run.
            fade = open ? 1 : 0;
            to(r.start, fade);
            to(r.end, fade);
            continue;
        }
        const double length = static_cast<double>(r.end - r.start);
        const double target = open ? 1 : 0;
        // The target equals the present level, so the fade must have left it and come back. A run
        // of 200 frames from closed climbs for 100, reaches 100 * 0.005 = 0.5 and falls to 0
        // again; from open it dips to 0.5.
        if (target == fade) {
            // Turned back half way: up and down again.
            const double peakFade = std::min(1.0, length / 2 * 0.005);
            const double turned = fade == 0 ? peakFade : 1 - peakFade;
            to(r.start, fade);
            to(r.start + (r.end - r.start) / 2, turned);
            to(r.end, fade);
        } else {
            // A full ramp takes 200 frames. A run of 120 is drawn to 0.6 of the way, yet fade
            // takes the target, because the next run starts from that state.
            const double reach = std::min(1.0, length * 0.005);
            to(r.start, fade);
            to(r.end, fade + (target - fade) * reach);
            fade = target;
        }
    }
    return "<path d=\"" + d + "\" fill=\"none\" stroke=\"#d9822b\" stroke-width=\"2\"/>\n";
}

std::string GateLane(const CGateTimeline& t, const CCanvas& canvas, const PlotSubject& subject, double top)
{
    std::string svg;
    svg += "<rect x=\"" + Num(kLeft) + "\" y=\"" + Num(top) + "\" width=\"" + Num(kPlotWidth) + "\" height=\"" +
           Num(kGateHeight) + "\" fill=\"none\" stroke=\"#d0d0d0\"/>\n";
    // Held notes as a step outline.
    struct Change {
        LONGLONG frame;
        int delta;
    };
    std::vector<Change> changes;
    for (const PlotNote& n : subject.notes) {
        changes.push_back({n.start, 1});
        // A note held to the end has no closing change, so it stays in the count up to the right
        // edge.
        if (n.end >= 0) changes.push_back({n.end, -1});
    }
    // At the same frame note offs come before note ons. A key released and struck again at frame
    // 1000 therefore counts as one held note and does not raise the maximum to two.
    std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
        return a.frame < b.frame || (a.frame == b.frame && a.delta < b.delta);
    });
    int held = 0, most = 0;
    // A first pass finds the largest number of notes held at once, which scales the outline. If it
    // is zero the outline is left out, and with it the division by most.
    for (const Change& c : changes) most = std::max(most, held += c.delta);
    const double bottom = top + kGateHeight - 4;
    // Below the fade's full height, so that both can be told apart.
    const double span = (kGateHeight - 12) * 0.7;
    if (most > 0) {
        std::string d = "M" + Num(kLeft) + " " + Num(bottom);
        held = 0;
        for (const Change& c : changes) {
            // Changes after the end of the render are drawn on the right edge. Two points at the
            // same x, before and after the change, make the vertical step: with most at 4, going
            // from one note to two lifts the line from 12.6 to 25.2 pixels.
            const double x = canvas.X(std::min(c.frame, canvas.Frames()));
            d += " L" + Num(x) + " " + Num(bottom - span * held / most);
            held += c.delta;
            d += " L" + Num(x) + " " + Num(bottom - span * held / most);
        }
        d += " L" + Num(kLeft + kPlotWidth) + " " + Num(bottom - span * held / most) + " L" + Num(kLeft + kPlotWidth) +
             " " + Num(bottom) + " Z";
        svg += "<path d=\"" + d + "\" fill=\"#b9c7dd\" stroke=\"#7f95b8\"/>\n";
    }
    svg += FadePath(t, canvas, top, kGateHeight);
    // Note names above the notes where there is room.
    double lastLabel = -1e9;
    std::vector<PlotNote> notes = subject.notes;
    // The notes are copied because the subject is const, and sorted because the spacing test below
    // compares each name with the last one written to its left.
    std::sort(notes.begin(), notes.end(), [](const PlotNote& a, const PlotNote& b) { return a.start < b.start; });
    for (const PlotNote& n : notes) {
        const double x = canvas.X(std::min(n.start, canvas.Frames()));
        // Names need 30 pixels between them, so a chord struck at one frame gets a single name;
        // which of its notes that is depends on the sort.
        if (x - lastLabel < 30 || n.start >= canvas.Frames()) continue;
        svg += Text(x + 2, top + 11, NoteName(n.key), " font-size=\"10\" fill=\"#334\"");
        lastLabel = x;
    }
    svg += Text(kLeft - 8, top + kGateHeight / 2 - 2, "gate", " text-anchor=\"end\" font-weight=\"bold\"");
    svg += Text(kLeft - 8, top + kGateHeight / 2 + 12, "notes " + std::to_string(most),
                " text-anchor=\"end\" font-size=\"10\" fill=\"#7f95b8\"");
    svg += Text(kLeft - 8, top + kGateHeight / 2 + 24, "fade 0-1",
                " text-anchor=\"end\" font-size=\"10\" fill=\"#d9822b\"");
    return svg;
}

std::string ModeLane(const CGateTimeline& t, const CCanvas& canvas, double top)
{
    std::string svg;
    const std::vector<GateRun>& runs = t.Runs();
    double drawnTo = -1;
    for (size_t i = 0; i < runs.size(); ++i) {
        const GateRun& r = runs[i];
        const double x0 = canvas.X(r.start), x1 = canvas.X(r.end);
        if (x1 <= drawnTo) continue; // within a pixel already drawn
        const double from = std::max(x0, drawnTo);
        // A very short run is widened to 0.6 pixels so that it can be seen. drawnTo follows the
        // widened edge: after a run from 100.0 to 100.1, one ending at 100.5 is skipped and one
        // from 100.1 to 200 starts at 100.6.
        const double width = std::max(x1 - from, 0.6);
        const int mode = t.ModeDuring()[i];
        const char* fill = r.crossfade ? "#ffd54f" : (mode >= 0 && mode < 8 ? kModeColours[mode] : "#ffffff");
        svg += "<rect x=\"" + Num(from) + "\" y=\"" + Num(top) + "\" width=\"" + Num(width) + "\" height=\"" +
               Num(kModeHeight) + "\" fill=\"" + fill + "\"/>\n";
        drawnTo = from + width;
        if (!r.crossfade && mode >= 0) {
            const std::string name = ChannelModeName(mode);
            // Seven pixels per letter is an estimate of the width at this font size, with 6 to
            // spare: a name of six letters needs a run wider than 48 pixels.
            if (x1 - x0 > 7.0 * static_cast<double>(name.size()) + 6)
                svg += Text((x0 + x1) / 2, top + kModeHeight / 2 + 4, name, " text-anchor=\"middle\" font-size=\"11\"");
        }
    }
    // The frame comes after the fills so that they do not cover it.
    svg += "<rect x=\"" + Num(kLeft) + "\" y=\"" + Num(top) + "\" width=\"" + Num(kPlotWidth) + "\" height=\"" +
           Num(kModeHeight) + "\" fill=\"none\" stroke=\"#d0d0d0\"/>\n";
    svg += Text(kLeft - 8, top + kModeHeight / 2 + 4, "mode", " text-anchor=\"end\" font-weight=\"bold\"");
    return svg;
}

double NiceStep(double seconds)
{
    // Aims at no more than about ten steps across the plot, each 1, 2 or 5 times a power of ten.
    // For 12 seconds raw is 1.2 and power is 1, so the step is 2. The last return catches a raw
    // value that rounding has put just above 10 * power.
    const double raw = seconds / 10;
    const double power = std::pow(10.0, std::floor(std::log10(raw > 0 ? raw : 1e-3)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * power) return m * power;
    return 10 * power;
}

std::string TimeLabel(double seconds, double step)
{
    char buffer[32];
    // From one minute on, whole-second steps are written as minutes, 90 s as \"1:30\". Otherwise
    // the digits follow the step, so that neighbouring ticks get different labels: a step of 0.05
    // shows two decimals.
    if (seconds >= 60 && step >= 1) {
        const long long whole = std::llround(seconds);
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", whole / 60, whole % 60);
    } else {
        const int digits = step >= 1 ? 0 : step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3;
        std::snprintf(buffer, sizeof buffer, "%.*f s", digits, seconds);
    }
    return buffer;
}

std::string TimeAxis(const CCanvas& canvas, double top, double bottom)
{
    std::string svg;
    const double seconds = static_cast<double>(canvas.Frames()) / canvas.Rate();
    const double step = NiceStep(seconds);
    for (int k = 0;; ++k) {
        // Multiplying instead of adding up the step keeps rounding errors from growing along the
        // axis. The small allowance below keeps a tick that falls exactly on the end.
        const double at = k * step;
        if (at > seconds + 1e-9) break;
        const double x = canvas.X(static_cast<LONGLONG>(std::llround(at * canvas.Rate())));
        svg += "<line x1=\"" + Num(x) + "\" y1=\"" + Num(top) + "\" x2=\"" + Num(x) + "\" y2=\"" + Num(bottom + 5) +
               "\" stroke=\"#e6e6e6\"/>\n";
        svg += Text(x, bottom + 18, TimeLabel(at, step), " text-anchor=\"middle\" font-size=\"11\" fill=\"#444\"");
    }
    return svg;
}

} // namespace

std::string NoteName(int key)
{
    static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    if (key < 0 || key > 127) return "?";
    // Key 69 gives names[9] and 69 / 12 - 1 = 4, so \"A4\". The range runs from \"C-1\" for key 0
    // to \"G9\" for key 127.
    return std::string(names[key % 12]) + std::to_string(key / 12 - 1);
}

std::string GatePlotSvg(const CGateTimeline& t, const PlotSubject& subject)
{
    const CCanvas canvas(t.Frames(), subject.sampleRate);
    const int channels = t.Channels();
    // The peak is rounded up to the next quarter and is at least 1: a peak of 1.1 gives ceil(4.4)
    // / 4 = 1.25. Input and output share this range, so their heights can be compared.
    const double range = std::max(1.0, std::ceil(static_cast<double>(t.Peak()) * 4) / 4);
    const int waveLanes = 2 * channels;
    // For stereo, four wave lanes of 82 pixels put the gate at 380, the mode at 474 and the axis
    // at 504, in a picture 538 high.
    const double gateTop = kTop + waveLanes * (kWaveHeight + kGap);
    const double modeTop = gateTop + kGateHeight + kGap;
    const double axisTop = modeTop + kModeHeight;
    const double height = axisTop + 34;

    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Num(kWidth) + "\" height=\"" +
                      Num(height) + "\" viewBox=\"0 0 " + Num(kWidth) + " " + Num(height) +
                      "\" font-family=\"DejaVu Sans, Verdana, sans-serif\" font-size=\"12\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    char heading[160];
    // The timeline's own frame count is used here, so an empty render reads 0.000 s although the
    // canvas counts one frame.
    std::snprintf(heading, sizeof heading, "%.3f s, %s, %u Hz", static_cast<double>(t.Frames()) / canvas.Rate(),
                  channels == 1 ? "mono" : "stereo", static_cast<unsigned>(canvas.Rate()));
    svg +=
        Text(kLeft, 22, subject.input + "  \xE2\x86\x92  " + subject.output, " font-size=\"15\" font-weight=\"bold\"");
    svg += Text(kLeft, 40, heading, " fill=\"#555\"");
    // The axis goes in before the lanes so that its grid lines lie behind them.
    svg += TimeAxis(canvas, kTop, axisTop);

    const char* const side[] = {"L", "R"};
    double top = kTop;
    for (int output = 0; output < 2; ++output) {
        for (int c = 0; c < channels; ++c) {
            std::string name = output ? "out" : "in";
            if (channels == 2) name += std::string(" ") + side[c];
            svg += WaveLane(t, canvas, top, output == 1, c, range, output ? "#2f8f5b" : "#4a6fa5", name);
            top += kWaveHeight + kGap;
        }
    }
    svg += GateLane(t, canvas, subject, gateTop);
    svg += ModeLane(t, canvas, modeTop);
    svg += "</svg>\n";
    return svg;
}
