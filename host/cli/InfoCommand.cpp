// nodrix info [--module PATH]: what a host sees of the plug-in.
#include "host/cli/Cli.h"

#include "host/graph/AudioTypes.h"
#include "host/graph/FilterGraph.h"
#include "host/graph/SourceFilter.h"
#include "host/player/Text.h"
#include "platform/com/TaskMem.h"

#include <cstdio>

namespace cli {

namespace {

const char* TypeName(MP_TYPE type)
{
    switch (type) {
    case MPT_INT: return "int";
    case MPT_FLOAT: return "float";
    case MPT_BOOL: return "bool";
    case MPT_ENUM: return "enum";
    default: return "?";
    }
}

// The curve constants are single bits that match the curve bits of the caps, so each can be tested
// directly. The names come out in the order of the list, separated by blanks; no bit set gives
// "none".
std::string Curves(MP_CAPS caps)
{
    std::string out;
    for (MP_CURVE_TYPE c : {MP_CURVE_JUMP, MP_CURVE_LINEAR, MP_CURVE_SQUARE, MP_CURVE_INVSQUARE, MP_CURVE_SINE})
        if (caps & c) out += (out.empty() ? "" : " ") + std::string(CurveName(c));
    return out.empty() ? "none" : out;
}

// Gives, for example, "32-bit float, stereo, 44100 Hz". A tag that is neither float nor 1 is shown
// by its number.
std::string FormatWords(const WAVEFORMATEX& f)
{
    std::string kind = f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ? "float"
                       : f.wFormatTag == 1                    ? "PCM"
                                                              : "format " + std::to_string(f.wFormatTag);
    const std::string layout = f.nChannels == 1   ? "mono"
                               : f.nChannels == 2 ? "stereo"
                                                  : std::to_string(f.nChannels) + " channels";
    return std::to_string(f.wBitsPerSample) + "-bit " + kind + ", " + layout + ", " + std::to_string(f.nSamplesPerSec) +
           " Hz";
}

// The last two fields are derived and must agree with the others: 2 channels of 32 bits make a
// block of 8 bytes, and at 44100 Hz that is 352800 bytes a second. The zeroed start leaves cbSize
// at 0, meaning no extra format bytes follow.
WAVEFORMATEX Wave(WORD tag, WORD bits, WORD channels, DWORD rate)
{
    WAVEFORMATEX f{};
    f.wFormatTag = tag;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// Holds a counted reference to the pin. If the pin's info can't be read, the name stays empty and
// the direction stays input.
struct PinView {
    ComPtr<IPin> pin;
    std::string name;
    PIN_DIRECTION direction = PINDIR_INPUT;
};

// Returns the pins in the filter's own order, which decides what PrintPins takes as the first
// input and output. A filter that can't enumerate gives an empty list.
std::vector<PinView> Pins(IBaseFilter* filter)
{
    std::vector<PinView> pins;
    ComPtr<IEnumPins> e;
    if (FAILED(filter->EnumPins(e.Put()))) return pins;
    for (;;) {
        IPin* pin = nullptr;
        ULONG got = 0;
        if (e->Next(1, &pin, &got) != S_OK || got == 0 || pin == nullptr) break;
        PinView view;
        // Next returns a pin already counted for the caller; Attach takes over that count, so no
        // extra Release is due here.
        view.pin = ComPtr<IPin>::Attach(pin);
        PIN_INFO info{};
        if (SUCCEEDED(pin->QueryPinInfo(&info))) {
            view.name = Utf8FromUtf16(info.achName, 128);
            view.direction = info.dir;
            // QueryPinInfo adds a reference to the owning filter. Without this Release the filter
            // would leak once per pin.
            if (info.pFilter) info.pFilter->Release();
        }
        pins.push_back(std::move(view));
    }
    return pins;
}

// Takes over the caller's reference to list and releases it after printing, so the caller must not
// use the pointer again. A call that succeeds but gives no list is also reported as not offered.
void PrintList(const char* what, HRESULT hr, INameList* list)
{
    if (FAILED(hr) || list == nullptr) {
        std::printf("  %-17s (not offered: %s)\n", what, HresultText(hr).c_str());
        return;
    }
    // The zeroed buffer and counts keep the output defined if one of the three calls below fails,
    // as their results are not checked.
    char name[256] = {};
    INT size = 0, defined = 0;
    list->GetListName(name, sizeof name);
    list->GetSize(&size);
    list->GetDefinedCount(&defined);
    std::printf("  %-17s \"%s\", %d of %d named\n", what, name, defined, size);
    list->Release();
}

// Without an IInstrumentNames object only the reason is printed. Otherwise the instrument, the
// banks and five name lists follow, each fetched on its own, so a missing one doesn't stop the
// rest.
void PrintNames(ISoftSynth* synth)
{
    std::printf("\nNames (ISoftSynth::GetInstrumentNames):\n");
    ComPtr<IInstrumentNames> names;
    const HRESULT hr = synth->GetInstrumentNames(0, names.Put());
    if (FAILED(hr) || !names) {
        std::printf("  (none: %s)\n", HresultText(hr).c_str());
        return;
    }
    char instrument[256] = {};
    if (SUCCEEDED(names->GetInstrumentName(instrument, sizeof instrument)))
        std::printf("  %-17s %s\n", "instrument", instrument);
    INT* banks = nullptr;
    INT count = 0;
    if (SUCCEEDED(names->GetBanks(&banks, &count)) && banks) {
        std::string list;
        // Prints at most 64 banks, whatever count the plug-in reports.
        for (INT i = 0; i < count && i < 64; ++i) list += (i ? ", " : "") + std::to_string(banks[i]);
        std::printf("  %-17s %s\n", "banks", list.empty() ? "none" : list.c_str());
        // The array is allocated by the plug-in and belongs to the caller, so it is freed here
        // with the COM task allocator.
        CoTaskMemFree(banks);
    }
    // Each call first, then its list: the list is the call's output.
    INameList* list = nullptr;
    HRESULT got = names->GetPatchNames(0, &list);
    PrintList("patches, bank 0", got, list);
    // PrintList has released the previous list. Clearing the pointer makes the null test there
    // work if the next call sets nothing.
    list = nullptr;
    got = names->GetNoteNames(0, 0, &list);
    PrintList("notes, patch 0", got, list);
    list = nullptr;
    got = names->GetControllerNames(&list);
    PrintList("controllers", got, list);
    list = nullptr;
    got = names->GetRpnNames(&list);
    PrintList("RPNs", got, list);
    list = nullptr;
    got = names->GetNrpnNames(&list);
    PrintList("NRPNs", got, list);
}

// Works in three steps: list the pins, probe the unconnected input, then connect a source and ask
// the first output. Each later step needs the one before, so a missing pin or failed connection
// ends the section early without an error.
void PrintPins(CPlugin& plugin)
{
    std::printf("\nPins:\n");
    std::vector<PinView> pins = Pins(plugin.Filter());
    // Borrowed pointers: the references are held by pins, which has to stay alive and unchanged
    // while these are used.
    IPin* input = nullptr;
    IPin* output = nullptr;
    for (const PinView& p : pins) {
        std::printf("  %-10s %s\n", p.name.c_str(), p.direction == PINDIR_INPUT ? "input" : "output");
        if (p.direction == PINDIR_INPUT && !input) input = p.pin.Get();
        if (p.direction == PINDIR_OUTPUT && !output) output = p.pin.Get();
    }
    if (!input) return;

    std::printf("\nFormats the input pin accepts (QueryAccept):\n");
    // Varies one thing at a time around 32-bit float stereo at 44100 Hz: the channel count, the
    // rate, and then integer PCM at two widths.
    const WAVEFORMATEX probes[] = {
        Wave(WAVE_FORMAT_IEEE_FLOAT, 32, 1, 44100),
        Wave(WAVE_FORMAT_IEEE_FLOAT, 32, 2, 44100),
        Wave(WAVE_FORMAT_IEEE_FLOAT, 32, 2, 96000),
        Wave(WAVE_FORMAT_IEEE_FLOAT, 32, 3, 44100),
        Wave(1, 16, 2, 44100),
        Wave(1, 24, 2, 44100),
    };
    for (const WAVEFORMATEX& f : probes) {
        CMediaType type;
        if (FAILED(MakeWaveAudioType(f, &type))) continue;
        const HRESULT hr = input->QueryAccept(&type);
        // QueryAccept says no with S_FALSE, which is a success code, so the test must be for S_OK
        // and not SUCCEEDED.
        std::printf("  %-34s %s\n", FormatWords(f).c_str(), hr == S_OK ? "accepted" : "refused");
    }
    if (!output) return;

    // What the outputs offer once the input is connected, as a graph would
    // see it: a stereo source at 44100 Hz.
    ComPtr<CFilterGraph> graph = CFilterGraph::Create();
    ComPtr<CSourceFilter> source = CSourceFilter::Create(2, 44100);
    if (!graph || !source) return;
    // The order matters: both filters have to be in the graph before their pins are connected, and
    // the first failure skips the remaining calls.
    if (FAILED(graph->AddFilter(source.Get(), u"Source")) || FAILED(graph->AddFilter(plugin.Filter(), u"Nodrix")) ||
        FAILED(graph->ConnectDirect(source->Output(), input, nullptr))) {
        graph->Clear();
        return;
    }
    std::printf("\nWith %s on the input, the first output pin offers:\n",
                FormatWords(Wave(WAVE_FORMAT_IEEE_FLOAT, 32, 2, 44100)).c_str());
    ComPtr<IEnumMediaTypes> types;
    if (SUCCEEDED(output->EnumMediaTypes(types.Put())) && types) {
        AM_MEDIA_TYPE* mt = nullptr;
        ULONG got = 0;
        // Each type is allocated for the caller. f points into its format block, so the line is
        // printed before DeleteMediaType frees it.
        while (types->Next(1, &mt, &got) == S_OK && got == 1 && mt) {
            const WAVEFORMATEX* f = WaveFormatOf(*mt);
            std::printf("  %s\n", f ? FormatWords(*f).c_str() : "a type without a wave format");
            DeleteMediaType(mt);
            mt = nullptr;
        }
    }
    // Asks for a rate other than the connected 44100 Hz, to show whether the output would accept a
    // rate that differs from the input.
    CMediaType other;
    if (SUCCEEDED(MakeWaveAudioType(Wave(WAVE_FORMAT_IEEE_FLOAT, 32, 2, 48000), &other)))
        std::printf("  and %s an output at 48000 Hz\n", output->QueryAccept(&other) == S_OK ? "accepts" : "refuses");
    // The plug-in belongs to the caller, which goes on using it after this section, so the
    // temporary graph is emptied here as on the failure path above.
    graph->Clear();
}

} // namespace

// The plug-in is opened only after the arguments have been checked, so --help and usage errors
// work without one. A failure to open it leaves as an exception; sections the plug-in doesn't
// support are reported or left out, and the exit code is still 0.
int Info(const std::vector<std::string>& argv)
{
    const Args args(argv, {{"module", 0, true, false}});
    if (args.Help()) {
        std::printf("usage: nodrix info [--module PATH]\n\n"
                    "Shows what a host sees of the plug-in: its class and module, its parameters\n"
                    "with ranges, units, neutral values and curve shapes (IMediaParamInfo), its pins\n"
                    "and the formats they accept, its instrument names and its property page.\n\n%s\n%s",
                    ModuleHelp().c_str(), RegistryHelp().c_str());
        return 0;
    }
    if (!args.Positional().empty()) UsageError("info takes no arguments");
    std::unique_ptr<CPlugin> plugin = OpenPlugin(args.Value("module"));
    const CParamCatalog catalog = CatalogOf(*plugin);

    std::printf("%s\n", plugin->DisplayName().empty() ? "(no registered display name)" : plugin->DisplayName().c_str());
    std::printf("  class   %s\n", GuidText(CLSID_NodrixGateFilter).c_str());
    std::printf("  module  %s (%s)\n", plugin->ModulePath().c_str(),
                plugin->FromRegistry() ? ("registered in " + RegistryWhere()).c_str() : "given with --module");

    GUID timeFormat{};
    // The GUID is compared only if the call succeeded; a failure is shown as an unknown format.
    const bool referenceTime =
        SUCCEEDED(plugin->ParamInfo()->GetCurrentTimeFormat(&timeFormat, nullptr)) && timeFormat == GUID_TIME_REFERENCE;
    std::printf("\nParameters (IMediaParamInfo, %zu; envelope times in %s):\n", catalog.Params().size(),
                referenceTime ? "reference time, 100 ns units" : "an unknown time format");
    std::printf("  %-2s %-8s %-6s %-9s %-14s %-5s %s\n", "#", "label", "type", "range", "neutral", "unit", "curves");
    for (const PluginParam& p : catalog.Params()) {
        const std::string range = ShortNumber(p.minValue) + " .. " + ShortNumber(p.maxValue);
        // The neutral value goes through the catalog's Describe, while the range is printed as
        // plain numbers.
        std::printf("  %-2u %-8s %-6s %-9s %-14s %-5s %s\n", static_cast<unsigned>(p.index), p.label.c_str(),
                    TypeName(p.type), range.c_str(), catalog.Describe(p, p.neutralValue).c_str(),
                    p.unit.empty() ? "-" : p.unit.c_str(), Curves(p.caps).c_str());
    }
    std::string modes;
    // Relies on ChannelModeName returning null just past the last mode and on the modes being
    // numbered from 0 without gaps.
    for (int m = 0; ChannelModeName(m) != nullptr; ++m)
        modes += (m ? ", " : "") + std::to_string(m) + " " + ChannelModeName(m);
    // The two leading blanks indent the first line, and 4 indents the continuation lines. The text
    // is passed through "%s" so that a percent sign in it would not be read as a format.
    std::printf("%s",
                Wrapped("  Passive and Active select a channel mode: " + modes + " ('nodrix modes').", 4).c_str());
    std::string curves;
    // Lists all five curves without looking at any parameter's caps, unlike Curves, which shows
    // what each one announces.
    for (MP_CURVE_TYPE c : {MP_CURVE_JUMP, MP_CURVE_LINEAR, MP_CURVE_SQUARE, MP_CURVE_INVSQUARE, MP_CURVE_SINE})
        curves += (curves.empty() ? "" : ", ") + std::string(CurveName(c));
    std::printf("%s", Wrapped("  --automate takes every curve: " + curves +
                                  " (the plug-in evaluates sine though it does not announce it).",
                              4)
                          .c_str());

    PrintPins(*plugin);
    PrintNames(plugin->Synth());

    ComPtr<ISpecifyPropertyPages> specify;
    CAUUID pages{};
    // GetPages is reached only if the filter has the interface; if either call fails, the property
    // page line is left out.
    if (SUCCEEDED(plugin->Filter()->QueryInterface(IID_ISpecifyPropertyPages, specify.PutVoid())) &&
        SUCCEEDED(specify->GetPages(&pages))) {
        std::printf("\nProperty page%s:", pages.cElems == 1 ? "" : "s");
        for (ULONG i = 0; i < pages.cElems && pages.pElems; ++i) std::printf(" %s", GuidText(pages.pElems[i]).c_str());
        std::printf("\n");
        // GetPages allocates the array for the caller to free; CoTaskMemFree accepts null, so an
        // empty answer needs no special case.
        CoTaskMemFree(pages.pElems);
    }
    return 0;
}

} // namespace cli
