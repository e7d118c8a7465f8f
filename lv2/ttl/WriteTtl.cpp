// Writes the bundle's metadata, manifest.ttl and nodrix.ttl, into the folder
// named on the command line. Every control port's name, range, default and
// scale points come from the module's parameter table and mode names, and
// the port order from the table the plug-in itself reads, so the metadata
// and the code never disagree.
#include "lv2/PortLayout.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string Label(const WCHAR* text)
{
    std::string out;
    for (; *text != 0; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

// A float as Turtle reads it back exactly (the table holds small whole
// numbers; anything else keeps nine significant digits).
std::string Number(float v)
{
    // Nine significant digits bring a float back exactly: 0.1f is written 0.100000001. The longest
    // such text, with sign and exponent, fits well inside 32 characters.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(v));
    std::string s = buffer;
    // Turtle reads a number without point or exponent as an integer, so 7 becomes 7.0.
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

// `index` is the port's number in the variant, not its place in kPorts; `last` picks the full stop
// that ends the plug-in's description over the comma before another port.
void WritePort(std::ostringstream& ttl, const lv2port::Port& p, int32_t index, bool last)
{
    ttl << "    [\n";
    switch (p.kind) {
    case lv2port::AudioIn:
    case lv2port::AudioOut:
        ttl << "        a lv2:AudioPort , " << (p.kind == lv2port::AudioIn ? "lv2:InputPort" : "lv2:OutputPort")
            << " ;\n";
        break;
    case lv2port::EventIn:
        // Run follows time:Position events to notice transport jumps; declaring support is how the
        // host learns that it can send them to this port.
        ttl << "        a lv2:InputPort , atom:AtomPort ;\n"
               "        atom:bufferType atom:Sequence ;\n"
               "        atom:supports midi:MidiEvent , time:Position ;\n"
               "        lv2:designation lv2:control ;\n";
        break;
    case lv2port::Control: {
        const MP_PARAMINFO& info = kParamTable[p.param].info;
        ttl << "        a lv2:InputPort , lv2:ControlPort ;\n";
        if (info.mpType == MPT_BOOL) {
            ttl << "        lv2:portProperty lv2:toggled ;\n";
        } else {
            ttl << "        lv2:portProperty lv2:integer , lv2:enumeration ;\n";
            // A mode's scale point value is its index in kModeNames, the kind of whole number
            // ControlValue rounds the port's input to.
            for (int32_t mode = 0; mode < kModeCount; ++mode)
                ttl << "        lv2:scalePoint [ rdfs:label \"" << kModeNames[mode] << "\" ; rdf:value "
                    << Number(static_cast<float>(mode)) << " ] ;\n";
        }
        ttl << "        lv2:default " << Number(info.mpdNeutralValue) << " ;\n"
            << "        lv2:minimum " << Number(info.mpdMinValue) << " ;\n"
            << "        lv2:maximum " << Number(info.mpdMaxValue) << " ;\n";
        break;
    }
    case lv2port::Latency:
        // Both limits are 0 because Run reports a latency of 0 frames.
        ttl << "        a lv2:OutputPort , lv2:ControlPort ;\n"
               "        lv2:designation lv2:latency ;\n"
               "        lv2:portProperty lv2:reportsLatency , lv2:integer ;\n"
               "        lv2:minimum 0 ;\n"
               "        lv2:maximum 0 ;\n";
        break;
    }
    // Control entries have a null name in kPorts, so theirs is taken from the parameter table;
    // p.name is read for the other kinds only.
    const std::string name = p.kind == lv2port::Control ? Label(kParamTable[p.param].info.szLabel) : p.name;
    ttl << "        lv2:index " << index << " ;\n"
        << "        lv2:symbol \"" << p.symbol << "\" ;\n"
        << "        lv2:name \"" << name << "\"\n"
        << "    ]" << (last ? " .\n" : " ,\n");
}

void WritePlugin(std::ostringstream& ttl, const char* uri, const char* name, int channels)
{
    // urid:map is listed as required because Instantiate returns null without it, while the log
    // and options features may be missing.
    ttl << "\n<" << uri << ">\n"
        << "    a lv2:Plugin , lv2:UtilityPlugin ;\n"
        << "    doap:name \"" << name << "\" ;\n"
        << "    rdfs:comment \"A MIDI-gated channel tool: one of eight channel modes while no note is held, "
           "another while one is, with a 200-frame crossfade.\" ;\n"
        << "    lv2:requiredFeature urid:map ;\n"
        << "    lv2:optionalFeature lv2:hardRTCapable , log:log , opts:options ;\n"
        << "    opts:supportedOption bufsz:maxBlockLength , bufsz:nominalBlockLength ;\n"
        << "    lv2:extensionData state:interface ;\n"
        << "    lv2:port\n";
    const uint32_t count = lv2port::PortCount(channels);
    for (uint32_t i = 0; i < lv2port::kPortCount; ++i) {
        const int32_t index = lv2port::IndexOf(i, channels);
        // The last port is found by its index in the variant: mono has 7 of the 9 table entries,
        // so latency, at place 8 in the table, has index 6 and closes the list.
        if (index >= 0) WritePort(ttl, lv2port::kPorts[i], index, static_cast<uint32_t>(index) + 1 == count);
    }
}

// Both plug-in descriptions share this one header; a term with a new prefix needs its line here or
// the file cannot be parsed.
const char* kPrefixes = "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
                        "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
                        "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
                        "@prefix log:   <http://lv2plug.in/ns/ext/log#> .\n"
                        "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                        "@prefix midi:  <http://lv2plug.in/ns/ext/midi#> .\n"
                        "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
                        "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                        "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                        "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                        "@prefix time:  <http://lv2plug.in/ns/ext/time#> .\n"
                        "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n";

bool WriteFile(const std::string& path, const std::string& text)
{
    // Binary mode keeps the line ends as written. The folder must exist already, as opening a file
    // does not create it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the test, so that an error in flushing the buffered text, such as a full disk,
    // is noticed too.
    out.close();
    if (!out) {
        std::fprintf(stderr, "nodrix-lv2-ttl: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: nodrix-lv2-ttl BUNDLE_FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];

    std::ostringstream manifest;
    manifest << "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
    for (const char* uri : {lv2port::kStereoUri, lv2port::kMonoUri})
        manifest << "\n<" << uri << ">\n    a lv2:Plugin ;\n    lv2:binary <" << lv2port::kBinaryName
                 << "> ;\n    rdfs:seeAlso <nodrix.ttl> .\n";

    std::ostringstream plugins;
    plugins << kPrefixes;
    // The channel count given here must match the one the URI's instantiate function passes, or
    // hosts would connect the wrong port numbers.
    WritePlugin(plugins, lv2port::kStereoUri, "Nodrix Gate", 2);
    WritePlugin(plugins, lv2port::kMonoUri, "Nodrix Gate (mono)", 1);

    // A failed manifest stops the second write; either failure exits with 1, a wrong argument
    // count with 2.
    return WriteFile(folder + "/manifest.ttl", manifest.str()) && WriteFile(folder + "/nodrix.ttl", plugins.str()) ? 0
                                                                                                                   : 1;
}
