// Writing the gate's timeline as text and as JSON.
#include "host/report/GateReport.h"

#include "host/player/ParamArgs.h"

#include <cstdio>

namespace {

// Writes a gate timeline in two forms: text with one line per event, and a JSON object that adds
// totals and the list of runs. Both walk the events in the timeline's order and share the helpers
// for mode names and times. Event kinds are worded twice, as a sentence in Describe and as a fixed
// word in KindWord, so a new kind needs a case in both and, if it opens or closes the gate, a
// place in the JSON totals. A mode without a name is written as \"unknown\".
std::string ModeWord(int mode)
{
    const char* name = ChannelModeName(mode);
    return name ? name : "unknown";
}

std::string Seconds(LONGLONG frame, DWORD rate, const char* form)
{
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, form, rate ? static_cast<double>(frame) / rate : 0.0);
    return buffer;
}

const char* KindWord(GateEvent::Kind kind)
{
    // There is no default case, so that a compiler can warn about a kind left out. End leaves the
    // switch and gets its word below.
    switch (kind) {
    case GateEvent::Start: return "start";
    case GateEvent::Opens: return "opens";
    case GateEvent::Closes: return "closes";
    case GateEvent::OpensAndCloses: return "opens-and-closes";
    case GateEvent::PassiveChanges: return "passive-changes";
    case GateEvent::ActiveChanges: return "active-changes";
    case GateEvent::End: break;
    }
    return "end";
}

std::string Describe(const GateEvent& e)
{
    // Built for every event but used only by the three kinds that come with a crossfade.
    const std::string fade = " (crossfade, " + std::to_string(e.length) + " frames)";
    switch (e.kind) {
    case GateEvent::Start: return "starts closed: " + ModeWord(e.to);
    case GateEvent::Opens: return "opens: " + ModeWord(e.from) + " -> " + ModeWord(e.to) + fade;
    case GateEvent::Closes: return "closes: " + ModeWord(e.from) + " -> " + ModeWord(e.to) + fade;
    case GateEvent::OpensAndCloses:
        return "opens and closes again before the fade is through" + fade + ": " + ModeWord(e.to);
    case GateEvent::PassiveChanges: return "Passive changes: " + ModeWord(e.from) + " -> " + ModeWord(e.to);
    case GateEvent::ActiveChanges: return "Active changes: " + ModeWord(e.from) + " -> " + ModeWord(e.to);
    case GateEvent::End: break;
    }
    // The last event is worded from its open flag, not from its modes.
    return e.open ? "ends open" : "ends closed";
}

} // namespace

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    // Read as unsigned, bytes of 0x80 and above stay clear of the test for control characters
    // below. UTF-8 text is therefore copied byte for byte.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string GateReportText(const CGateTimeline& timeline, const GateReportSubject& subject)
{
    std::string out = "The gate in " + subject.output + ", read from the audio:\n";
    for (const GateEvent& e : timeline.Events()) {
        char head[64];
        // The widths are minimums: the columns line up for times of up to 12 characters and frame
        // numbers of up to 10 digits. The string from Seconds is a temporary that lives until the
        // end of this statement, long enough for the call.
        std::snprintf(head, sizeof head, "  %12s  frame %-10lld ",
                      Seconds(e.frame, subject.sampleRate, "%.3f s").c_str(), static_cast<long long>(e.frame));
        out += head + Describe(e) + "\n";
    }
    return out;
}

std::string GateReportJson(const CGateTimeline& timeline, const GateReportSubject& subject)
{
    const DWORD rate = subject.sampleRate;
    size_t opens = 0, closes = 0;
    for (const GateEvent& e : timeline.Events()) {
        // A gate that opens and closes within one fade counts on both sides. One Opens, one
        // OpensAndCloses and one Closes give two opens and two closes.
        if (e.kind == GateEvent::Opens || e.kind == GateEvent::OpensAndCloses) ++opens;
        if (e.kind == GateEvent::Closes || e.kind == GateEvent::OpensAndCloses) ++closes;
    }
    std::string out = "{\n";
    out += "  \"input\": " + JsonString(subject.input) + ",\n";
    out += "  \"output\": " + JsonString(subject.output) + ",\n";
    out += "  \"sampleRate\": " + std::to_string(rate) + ",\n";
    out += "  \"channels\": " + std::to_string(timeline.Channels()) + ",\n";
    out += "  \"frames\": " + std::to_string(timeline.Frames()) + ",\n";
    // This form has no unit, so that the value stands as a JSON number.
    out += "  \"seconds\": " + Seconds(timeline.Frames(), rate, "%.6f") + ",\n";
    out += "  \"opens\": " + std::to_string(opens) + ",\n";
    out += "  \"closes\": " + std::to_string(closes) + ",\n";
    out += "  \"events\": [";
    bool first = true;
    for (const GateEvent& e : timeline.Events()) {
        // The comma goes in front of each entry but the first, so none trails after the last, and
        // an empty list still closes properly.
        out += first ? "\n" : ",\n";
        first = false;
        out += "    {\"event\": \"" + std::string(KindWord(e.kind)) + "\", \"frame\": " + std::to_string(e.frame) +
               ", \"time\": " + Seconds(e.frame, rate, "%.6f");
        // A negative mode means there is none to report and the key is left out, whereas 0 is
        // written as a mode. A length of 0 likewise leaves out crossfadeFrames, so readers have to
        // treat these three keys as optional.
        if (e.from >= 0) out += ", \"from\": " + JsonString(ModeWord(e.from));
        if (e.to >= 0) out += ", \"to\": " + JsonString(ModeWord(e.to));
        if (e.length > 0) out += ", \"crossfadeFrames\": " + std::to_string(e.length);
        out += std::string(", \"open\": ") + (e.open ? "true" : "false") + "}";
    }
    out += "\n  ],\n  \"runs\": [";
    // The flag is set back for the second list; otherwise its first run would begin with a comma.
    first = true;
    const std::vector<GateRun>& runs = timeline.Runs();
    for (size_t i = 0; i < runs.size(); ++i) {
        const GateRun& r = runs[i];
        const bool open = timeline.OpenDuring()[i];
        out += first ? "\n" : ",\n";
        first = false;
        out += "    {\"start\": " + std::to_string(r.start) + ", \"end\": " + std::to_string(r.end) +
               ", \"startTime\": " + Seconds(r.start, rate, "%.6f") + ", \"endTime\": " + Seconds(r.end, rate, "%.6f");
        // During a crossfade neither open nor closed applies, so the state says so and no mode is
        // given. Other runs carry both, taken from the lists that run parallel to runs.
        if (r.crossfade) {
            out += ", \"state\": \"crossfade\"}";
        } else {
            out += std::string(", \"state\": \"") + (open ? "open" : "closed") +
                   "\", \"mode\": " + JsonString(ModeWord(timeline.ModeDuring()[i])) + "}";
        }
    }
    out += "\n  ]\n}\n";
    return out;
}
