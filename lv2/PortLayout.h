// The LV2 face of the gate: the plug-in URIs, the port order and which
// module parameter each control port drives. The metadata writer and the
// plug-in both read this one table, so the TTL and the code cannot disagree
// about a port; the ranges, defaults and names come from the parameter table.
#pragma once

#include "params/ParamTable.h"

#include <cmath>
#include <cstdint>

namespace lv2port {

// Two plug-ins in one bundle: stereo (the main one) and mono.
constexpr const char* kStereoUri = "urn:nodrix:lv2:gate";
constexpr const char* kMonoUri = "urn:nodrix:lv2:gate-mono";
// The key under which the module's saved state is kept.
constexpr const char* kStateKey = "urn:nodrix:lv2:gate#state";

// The bundle's folder name, binary and the module it hosts.
constexpr const char* kBundleName = "nodrix.lv2";
constexpr const char* kBinaryName = "nodrix.so";

// Ports, in index order: audio ins, audio outs, the event input, the
// controls, the latency report. A mono plug-in has one audio port each way,
// so everything after the audio ports moves down by two.
enum Kind : uint8_t { AudioIn, AudioOut, EventIn, Control, Latency };

struct Port {
    Kind kind;
    const char* symbol;
    const char* name;
    DWORD param;     // the module parameter of a control port
    bool stereoOnly; // the second channel's ports
};

constexpr Port kPorts[] = {
    {AudioIn, "in_l", "In Left", 0, false},        {AudioIn, "in_r", "In Right", 0, true},
    {AudioOut, "out_l", "Out Left", 0, false},     {AudioOut, "out_r", "Out Right", 0, true},
    {EventIn, "midi_in", "MIDI In", 0, false},     {Control, "enabled", nullptr, Enabled, false},
    {Control, "passive", nullptr, Passive, false}, {Control, "active", nullptr, Active, false},
    {Latency, "latency", "Latency", 0, false},
};
constexpr uint32_t kPortCount = sizeof kPorts / sizeof kPorts[0];
constexpr uint32_t kControlCount = 3;

// Ports of the variant with `channels` (1 or 2), and the variant's index of
// kPorts[i] (or -1 when the variant has no such port).
constexpr uint32_t PortCount(int channels)
{
    return channels == 2 ? kPortCount : kPortCount - 2;
}
constexpr int32_t IndexOf(uint32_t i, int channels)
{
    int32_t index = 0;
    for (uint32_t k = 0; k < i; ++k)
        if (channels == 2 || !kPorts[k].stereoOnly) ++index;
    return channels == 2 || !kPorts[i].stereoOnly ? index : -1;
}

// The value a control port's input stands for: a switch is on or off, a
// mode is one of the eight (rounded, held in range; a value that is no
// number gives the parameter's default).
inline float ControlValue(DWORD param, float v)
{
    const MP_PARAMINFO& info = kParamTable[param].info;
    if (info.mpType == MPT_BOOL) return IsEnabledValue(v) ? 1.0f : 0.0f;
    if (!(v == v)) return info.mpdNeutralValue;
    if (v < info.mpdMinValue) v = info.mpdMinValue;
    if (v > info.mpdMaxValue) v = info.mpdMaxValue;
    return static_cast<float>(std::lround(v));
}

} // namespace lv2port
