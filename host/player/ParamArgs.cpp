// --set and --automate, read against the plug-in's own parameter list.
#include "host/player/ParamArgs.h"

#include "host/player/Text.h"
#include "platform/softsynth/ModeNames.h"

#include <cmath>
#include <functional>

namespace {

// Ties a word the user may type to its curve flag. ParseCurve reads the table from word to flag
// and CurveName from flag to word, so a curve added here is known to both. The list of curves in
// ParseCurve's error text and the form string in ParseAutomation are written out separately and
// have to be extended by hand.
struct CurveWord {
    const char* name;
    MP_CURVE_TYPE curve;
};
constexpr CurveWord kCurves[] = {
    {"jump", MP_CURVE_JUMP},           {"linear", MP_CURVE_LINEAR}, {"square", MP_CURVE_SQUARE},
    {"invsquare", MP_CURVE_INVSQUARE}, {"sine", MP_CURVE_SINE},
};

// Lower case without blanks and underscores, so that "Swap Channels",
// "swap_channels" and "SWAPCHANNELS" are one word.
std::string Folded(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == ' ' || c == '_' || c == '\t') continue;
        // Only the letters A to Z change; other bytes, hyphens and digits among them, stay as they
        // are.
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

// Lists the mode names in number order, parted by commas, for the error text of ParseValue.
std::string AllModeNames()
{
    std::string out;
    for (int m = 0; m < kModeCount; ++m) {
        if (m) out += ", ";
        out += ChannelModeName(m);
    }
    return out;
}

std::string Quoted(std::string_view text)
{
    return "'" + std::string(text) + "'";
}

// "A-B" where either side may itself hold a '-' (an exponent, a mode name
// typed with hyphens): the one split at which both sides read is taken.
bool SplitRange(std::string_view text, const std::function<bool(std::string_view)>& left,
                const std::function<bool(std::string_view)>& right, size_t* at)
{
    // Both sides are tried at each hyphen, and the count of matches tells a clear split from an
    // ambiguous one. For "-6--3" the split at index 2 reads as -6 and -3, while the one at index 3
    // fails because "-6-" is no number.
    size_t found = std::string_view::npos;
    int matches = 0;
    // Starting at 1 keeps a leading minus from being taken as the separator, and stopping before
    // the last character leaves at least one character on the right. Writing i + 1 on the left,
    // rather than size() - 1 on the right, keeps an empty text from wrapping around.
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] != '-') continue;
        if (left(text.substr(0, i)) && right(text.substr(i + 1))) {
            found = i;
            ++matches;
        }
    }
    // With no match or several, *at is left untouched and the caller words the error.
    if (matches != 1) return false;
    *at = found;
    return true;
}

} // namespace

// Asks for the count, then for each description in index order, so that an entry's place in the
// list equals its parameter index. The list is built aside and moved to *out at the end, so a
// failure halfway leaves *out as it was.
HRESULT ReadPluginParams(IMediaParamInfo* info, std::vector<PluginParam>* out, std::string* error)
{
    if (info == nullptr || out == nullptr) return E_POINTER;
    DWORD count = 0;
    HRESULT hr = info->GetParamCount(&count);
    if (FAILED(hr)) {
        *error = "the plug-in did not report its parameters (GetParamCount: " + HresultText(hr) + ")";
        return hr;
    }
    // Bounds the loop and the list by a limit of the host's own before any description is asked
    // for; 256 still passes, 257 is refused.
    if (count > 256) {
        *error = "the plug-in reports " + std::to_string(count) + " parameters, more than a host can list";
        return E_UNEXPECTED;
    }
    std::vector<PluginParam> params;
    for (DWORD i = 0; i < count; ++i) {
        MP_PARAMINFO p{};
        hr = info->GetParamInfo(i, &p);
        if (FAILED(hr)) {
            *error = "the plug-in did not describe parameter " + std::to_string(i) +
                     " (GetParamInfo: " + HresultText(hr) + ")";
            return hr;
        }
        PluginParam param;
        param.index = i;
        // 32 is the length of the fixed WCHAR arrays for label and unit in MP_PARAMINFO.
        param.label = Utf8FromUtf16(p.szLabel, 32);
        param.unit = Utf8FromUtf16(p.szUnitText, 32);
        param.type = p.mpType;
        param.caps = p.mopCaps;
        param.minValue = p.mpdMinValue;
        param.maxValue = p.mpdMaxValue;
        param.neutralValue = p.mpdNeutralValue;
        // Mode parameters are recognised by label alone, since the reported type does not tell
        // them apart from other parameters here. Everything that accepts or prints mode names
        // later depends on this flag.
        const std::string folded = Folded(param.label);
        param.takesModeNames = folded == "passive" || folded == "active";
        params.push_back(std::move(param));
    }
    *out = std::move(params);
    return S_OK;
}

const char* ChannelModeName(int mode)
{
    return ModeName(mode);
}

// Compares folded forms on both sides, so the names in the mode table may be spelled with blanks
// or capitals as well.
int ChannelModeFromName(std::string_view name)
{
    const std::string folded = Folded(name);
    // A text of nothing but blanks and underscores folds to nothing and is answered before the
    // search.
    if (folded.empty()) return -1;
    for (int m = 0; m < kModeCount; ++m)
        if (Folded(ModeName(m)) == folded) return m;
    return -1;
}

// Matches the flag exactly, so zero or several flags combined give "unknown". The result is never
// null.
const char* CurveName(MP_CURVE_TYPE curve)
{
    for (const CurveWord& c : kCurves)
        if (c.curve == curve) return c.name;
    return "unknown";
}

// Blanks around the label are ignored, but unlike mode names, blanks and underscores inside it
// count. If two labels differ only in case, the first in the list wins. The pointer leads into
// params and is good only as long as the catalog keeps that list.
const PluginParam* CParamCatalog::Find(std::string_view label) const
{
    const std::string wanted = LowerAscii(TrimBlanks(label));
    for (const PluginParam& p : params)
        if (LowerAscii(p.label) == wanted) return &p;
    return nullptr;
}

std::string CParamCatalog::Labels() const
{
    std::string out;
    for (const PluginParam& p : params) {
        if (!out.empty()) out += ", ";
        out += p.label;
    }
    return out;
}

// Find with a message: *error is written only when the result is null, and it lists the labels so
// that the user can correct the name.
const PluginParam* CParamCatalog::FindOrExplain(std::string_view label, std::string* error) const
{
    const PluginParam* p = Find(label);
    if (p == nullptr)
        *error = "unknown parameter " + Quoted(TrimBlanks(label)) + "; the plug-in's parameters are " + Labels();
    return p;
}

// Tries the readings in order: number, then mode name, then switch word, each only if the one
// before did not succeed. *value is written only on success, which ParseValueRange relies on when
// it tries several splits.
bool CParamCatalog::ParseValue(const PluginParam& param, std::string_view text, float* value, std::string* error) const
{
    text = TrimBlanks(text);
    double v = 0;
    bool read = ParseFiniteNumber(text, &v);
    if (!read && param.takesModeNames) {
        const int mode = ChannelModeFromName(text);
        if (mode >= 0) {
            v = mode;
            read = true;
        }
    }
    if (!read && param.type == MPT_BOOL) {
        const std::string word = LowerAscii(text);
        if (word == "on" || word == "true" || word == "yes") {
            v = 1;
            read = true;
        }
        if (word == "off" || word == "false" || word == "no") {
            v = 0;
            read = true;
        }
    }
    if (!read) {
        std::string expected = "a number";
        if (param.takesModeNames) expected = "a number or a mode (" + AllModeNames() + ")";
        if (param.type == MPT_BOOL) expected = "on, off or a number";
        *error = Quoted(text) + " is not a value for " + param.label + "; expected " + expected;
        return false;
    }
    // Names and switch words pass through this check too, because they were turned into numbers
    // first. On a switch announced as 0 to 1, "on" becomes 1 and passes, while "2" reads as a
    // number but is refused. Both limits are included.
    if (v < param.minValue || v > param.maxValue) {
        *error = param.label + "=" + std::string(text) + " is outside its range " + ShortNumber(param.minValue) +
                 " to " + ShortNumber(param.maxValue);
        return false;
    }
    *value = static_cast<float>(v);
    return true;
}

// Splits at the first '=', so a later one belongs to the value and is left to ParseValue to judge.
// *out is filled only when both name and value were accepted.
bool CParamCatalog::ParseSetting(std::string_view text, ParamSetting* out, std::string* error) const
{
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
        *error = "--set takes NAME=VALUE, not " + Quoted(text);
        return false;
    }
    const PluginParam* p = FindOrExplain(text.substr(0, eq), error);
    if (p == nullptr) return false;
    float value = 0;
    if (!ParseValue(*p, text.substr(eq + 1), &value, error)) return false;
    out->index = p->index;
    out->value = value;
    return true;
}

namespace {

// The fields of text between its colons.
std::vector<std::string_view> ColonFields(std::string_view text)
{
    // Empty fields are kept: "a::b" gives three and an empty text gives one, so the caller can
    // judge the form by the count alone. The views point into text, which must outlive them.
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) return parts;
        start = colon + 1;
    }
}

// START-END, in seconds.
bool ParseTimes(const PluginParam& p, std::string_view times, double* start, double* end, std::string* error)
{
    // The limits belong to the test for a side, so a split with a time beyond them does not count
    // as a match.
    auto time = [](std::string_view t, double* s) {
        return ParseFiniteNumber(t, s) && *s >= 0 && *s <= kMaxAutomationSeconds;
    };
    size_t dash = 0;
    if (!SplitRange(
            times, [&](std::string_view t) { return time(t, start); }, [&](std::string_view t) { return time(t, end); },
            &dash)) {
        *error = "--automate " + p.label + ": " + Quoted(times) + " is not START-END in seconds (0 to " +
                 ShortNumber(kMaxAutomationSeconds) + ")";
        return false;
    }
    // The trials in SplitRange wrote through start and end as they went, so the chosen split is
    // read once more to leave its own values there.
    time(times.substr(0, dash), start);
    time(times.substr(dash + 1), end);
    return true;
}

// Sets *curve to 0 first and uses it as the mark for "not found", which works because every curve
// flag is nonzero. The default the caller put there is therefore lost on failure.
bool ParseCurve(const PluginParam& p, std::string_view text, MP_CURVE_TYPE* curve, std::string* error)
{
    const std::string word = LowerAscii(TrimBlanks(text));
    *curve = 0;
    for (const CurveWord& c : kCurves)
        if (word == c.name) *curve = c.curve;
    if (*curve == 0) {
        *error = "--automate " + p.label + ": unknown curve " + Quoted(text) +
                 "; curves are jump, linear, square, invsquare, sine";
        return false;
    }
    return true;
}

// FROM-TO, each a value of the parameter (which may itself start with a minus).
bool ParseValueRange(const CParamCatalog& catalog, const PluginParam& p, std::string_view values, float* from,
                     float* to, std::string* error)
{
    // Messages from the trial splits land here and are dropped, since a failed trial at one hyphen
    // says nothing about the others.
    std::string valueError;
    size_t dash = 0;
    if (!SplitRange(
            values, [&](std::string_view v) { return catalog.ParseValue(p, v, from, &valueError); },
            [&](std::string_view v) { return catalog.ParseValue(p, v, to, &valueError); }, &dash)) {
        // Say what is wrong with the side that fails, when the split is clear.
        const size_t plain = values.find('-', 1);
        // Only one hyphen after the first character means only one possible split, so the message
        // for its failing side fits. For "-60-x" the hyphen at index 3 is the split, -60 is read
        // first, and if it is in range the user is told that 'x' is not a value. A side outside
        // the parameter's range is reported the same way.
        if (plain != std::string_view::npos && values.find('-', plain + 1) == std::string_view::npos) {
            if (!catalog.ParseValue(p, values.substr(0, plain), from, error)) return false;
            if (!catalog.ParseValue(p, values.substr(plain + 1), to, error)) return false;
        }
        *error = "--automate " + p.label + ": " + Quoted(values) + " is not FROM-TO";
        return false;
    }
    // Read again for the same reason as in ParseTimes; both sides succeeded at this split before,
    // so the results are not checked.
    catalog.ParseValue(p, values.substr(0, dash), from, &valueError);
    catalog.ParseValue(p, values.substr(dash + 1), to, &valueError);
    return true;
}

} // namespace

// Checks the fields from left to right and stops at the first fault, filling *out only at the end.
// For a mode parameter that admits both modes, "Active:0-2.5:Normal-Mono" has three fields, so the
// curve is a jump, the times become 0 and 25000000, and the values 0 and 7.
bool CParamCatalog::ParseAutomation(std::string_view text, ParamAutomation* out, std::string* error) const
{
    const std::string form = "NAME:START-END:FROM-TO[:jump|linear|square|invsquare|sine]";
    const std::vector<std::string_view> parts = ColonFields(text);
    if (parts.size() != 3 && parts.size() != 4) {
        *error = "--automate takes " + form + ", not " + Quoted(text);
        return false;
    }
    const PluginParam* p = FindOrExplain(parts[0], error);
    if (p == nullptr) return false;

    double start = 0, end = 0;
    const std::string_view times = TrimBlanks(parts[1]);
    if (!ParseTimes(*p, times, &start, &end, error)) return false;
    // A mode moves in steps: a sweep from Normal to Mono would pass through
    // every mode between them, so mode parameters jump unless told otherwise.
    MP_CURVE_TYPE curve = p->takesModeNames ? MP_CURVE_JUMP : MP_CURVE_LINEAR;
    // The curve is read before the times are compared, because whether start may equal end depends
    // on it.
    if (parts.size() == 4 && !ParseCurve(*p, parts[3], &curve, error)) return false;
    // A jump holds FROM until END, so it may be instant; any other curve
    // needs time to move.
    if (end < start || (end == start && curve != MP_CURVE_JUMP)) {
        *error = "--automate " + p->label + ": the segment " + std::string(times) + " ends " +
                 (end < start ? "before it starts" : "where it starts (only a jump may be instant)");
        return false;
    }
    float from = 0, to = 0;
    if (!ParseValueRange(*this, *p, TrimBlanks(parts[2]), &from, &to, error)) return false;

    out->index = p->index;
    out->segment = MP_ENVELOPE_SEGMENT{};
    // REFERENCE_TIME counts units of 100 ns, so seconds are multiplied by 1e7. Rounding rather
    // than truncating keeps a product that lands just under a whole unit from losing it.
    out->segment.rtStart = static_cast<REFERENCE_TIME>(std::llround(start * 1e7));
    out->segment.rtEnd = static_cast<REFERENCE_TIME>(std::llround(end * 1e7));
    out->segment.valStart = from;
    out->segment.valEnd = to;
    out->segment.iCurve = curve;
    // The standard flag makes the segment begin at valStart, not at the parameter's current or
    // neutral value.
    out->segment.flags = MPF_ENVLP_STANDARD;
    return true;
}

// The number comes first, with a word behind it where one applies: 7 on a mode parameter gives "7
// (Mono)".
std::string CParamCatalog::Describe(const PluginParam& param, float value) const
{
    std::string text = ShortNumber(value);
    // A value between two modes, such as 2.5, has no name and stays a bare number, as does a whole
    // number outside the mode table.
    if (param.takesModeNames && value == std::trunc(value)) {
        if (const char* name = ChannelModeName(static_cast<int>(value))) text += " (" + std::string(name) + ")";
    }
    // From 0.5 upwards a switch counts as on.
    if (param.type == MPT_BOOL) text += value >= 0.5f ? " (on)" : " (off)";
    return text;
}
