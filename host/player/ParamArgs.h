// The user's words for parameters: `--set NAME=VALUE` and
// `--automate NAME:START-END:FROM-TO[:CURVE]`, read against the parameter
// list the plug-in itself reports through IMediaParamInfo. Names are the
// plug-in's labels (any case); a mode parameter also takes a channel-mode
// name, a switch also takes on/off. Values outside the range the plug-in
// announces are refused rather than sent, since the plug-in does not clamp.
#pragma once

#include "platform/mediaparams/MediaParams.h"

#include <string>
#include <string_view>
#include <vector>

struct PluginParam {
    DWORD index = 0;
    std::string label;
    std::string unit;
    MP_TYPE type = MPT_FLOAT;
    MP_CAPS caps = 0;
    float minValue = 0;
    float maxValue = 0;
    float neutralValue = 0;
    // Passive and Active select channel modes; their values may be given
    // as mode names.
    bool takesModeNames = false;
};

struct ParamSetting {
    DWORD index = 0;
    float value = 0;
};

struct ParamAutomation {
    DWORD index = 0;
    MP_ENVELOPE_SEGMENT segment{};
};

// Reads every parameter the plug-in describes. A failure of the plug-in is
// handed back with a sentence in *error.
HRESULT ReadPluginParams(IMediaParamInfo* info, std::vector<PluginParam>* out, std::string* error);

// "Normal" ... "Mono" for 0..7, null otherwise.
const char* ChannelModeName(int mode);
// Mode number for a name, ignoring case, blanks and underscores
// ("Swap Channels", "swapchannels", "SWAP_CHANNELS"); -1 when none matches.
int ChannelModeFromName(std::string_view name);

// Curve names of --automate: jump, linear, square, invsquare, sine.
const char* CurveName(MP_CURVE_TYPE curve);

class CParamCatalog {
public:
    CParamCatalog() = default;
    explicit CParamCatalog(std::vector<PluginParam> params) : params(std::move(params)) {}

    const std::vector<PluginParam>& Params() const { return params; }
    // By label, ignoring case; null when the plug-in has no such parameter.
    const PluginParam* Find(std::string_view label) const;
    // "Enabled, Passive, Unused, Active".
    std::string Labels() const;

    // Each fills *error with a sentence for the user and answers false on
    // bad input; nothing is sent to the plug-in here.
    bool ParseValue(const PluginParam& param, std::string_view text, float* value, std::string* error) const;
    bool ParseSetting(std::string_view text, ParamSetting* out, std::string* error) const;
    bool ParseAutomation(std::string_view text, ParamAutomation* out, std::string* error) const;

    // The value in the user's words: a mode name where there is one.
    std::string Describe(const PluginParam& param, float value) const;

private:
    const PluginParam* FindOrExplain(std::string_view label, std::string* error) const;

    std::vector<PluginParam> params;
};

// Longest automation a user can ask for (about 11.5 days); keeps every
// segment time far inside REFERENCE_TIME.
constexpr double kMaxAutomationSeconds = 1.0e6;
