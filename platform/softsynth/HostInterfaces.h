// The services a soft-synth host implements and the module only calls:
// time converters, companion, notification sink, event and message lists.
#pragma once

#include "platform/com/Unknown.h"
#include "platform/softsynth/SynthEvent.h"

#include <cstddef>

struct IBaseFilter;

// One item of the host's short-message list.
struct ShortMessage {
    int32_t time;     // host time units
    uint32_t message; // status in the lowest byte, then data 1, then data 2
};
static_assert(sizeof(ShortMessage) == 8);
static_assert(offsetof(ShortMessage, message) == 4);

// Exchanged with the extended time converter.
struct HostTimeRecord {
    int32_t format; // 2 = samples, 3 = host time units
    uint8_t unused[4];
    int64_t value; // samples (all 64 bits) or host time (low 32 bits)
};
static_assert(sizeof(HostTimeRecord) == 16);
static_assert(offsetof(HostTimeRecord, value) == 8);

constexpr int32_t kTimeFormatSamples = 2;
constexpr int32_t kTimeFormatHost = 3;

// Pin-count announcement codes for IHostNotify::Notify.
constexpr int32_t kNotifyBeforePinCount = 1;
constexpr int32_t kNotifyAfterPinCount = 2;

constexpr IID IID_IHostTimeConverter = MakeGuid("{FF76F7C3-F166-11D1-A8E0-0000A0090DAF}");
constexpr IID IID_IHostTimeConverterEx = MakeGuid("{FF94ABA0-4DF9-4120-947D-5E303E49B81F}");
constexpr IID IID_IHostCompanion = MakeGuid("{FA1B1A27-8B1E-4C4C-9EAE-F8C60E05381D}");
constexpr IID IID_IHostNotify = MakeGuid("{439E1EF6-2CBA-48F8-A857-51C5724A4F6C}");

struct IHostTimeConverter : IUnknown {
    STDMETHOD_(LONG, HostTimeToMs)(LONG hostTime) = 0;
    STDMETHOD_(LONG, MsToHostTime)(LONG ms) = 0;
};

struct IHostTimeConverterEx : IUnknown {
    STDMETHOD(Convert)(HostTimeRecord* inOut, LONG targetFormat) = 0;
};

struct IHostCompanion : IUnknown {};

struct IHostNotify : IUnknown {
    STDMETHOD(Notify)(LONG code, IBaseFilter* filter, LONG value) = 0;
};

// The first method of both lists is never called by the module; its slot is
// kept so that the others sit where the host put them.
struct IHostEventList : IUnknown {
    STDMETHOD(Reserved)() = 0;
    STDMETHOD(GetCount)(LONG* count) = 0;
    STDMETHOD(GetEvent)(LONG index, SynthEvent* out) = 0; // writes the first 20 bytes
};

struct IHostMessageList : IUnknown {
    STDMETHOD(Reserved)() = 0;
    STDMETHOD(GetCount)(LONG* count) = 0;
    STDMETHOD(GetMessage)(LONG index, ShortMessage* out) = 0;
};
