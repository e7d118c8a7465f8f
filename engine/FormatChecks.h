// The filter's media-type rules: which audio formats a pin accepts, how an
// input and an output type must agree, how a set type reaches the processor
// and the parameter store, and the one output type the filter proposes.
// They work on AM_MEDIA_TYPE with a WAVEFORMATEX format block and need only
// the processor, so the pins and the tests call them alike. The processor's
// own checks (CheckInputFormat and the rest) are defined with them.
#pragma once

#include "engine/GateProcessor.h"
#include "platform/dshow/MediaTypes.h"

class CParamStore;

// Direction codes of the format operations.
constexpr LONG kFormatInput = 0;
constexpr LONG kFormatOutput = 1;

// The wave format of a type that carries one, read without assuming the
// block is aligned; false when the type has no block of at least 18 bytes.
// A WAVE_FORMAT_EXTENSIBLE block of 32-bit IEEE float samples (subformat
// IEEE float, 32 valid bits) reads as WAVE_FORMAT_IEEE_FLOAT with cbSize 0:
// the same samples, accepted wherever the plain float format is.
bool ReadWaveFormat(const AM_MEDIA_TYPE* type, WAVEFORMATEX* out);

// S_OK for 32-bit float audio with one or two channels and a block
// alignment of channels x 4 bytes; E_POINTER for a null type,
// VFW_E_TYPE_NOT_ACCEPTED for anything else.
HRESULT CheckFormat(CGateProcessor& processor, LONG direction, const AM_MEDIA_TYPE* type);

// Both sides acceptable and at the same sample rate (the channel counts may
// differ); the failure of either side's check is handed back.
HRESULT CheckFormatPair(CGateProcessor& processor, const AM_MEDIA_TYPE* input, const AM_MEDIA_TYPE* output);

// Copies an acceptable type's format into the processor for the direction
// and tells the store (when there is one) the input's sample rate. The
// caller holds the filter lock.
HRESULT SetFormat(CGateProcessor& processor, CParamStore* store, LONG direction, const AM_MEDIA_TYPE* type);

// The output type at `position`: only position 0 exists, and it is the
// input connection's wave format written into the given type's format block
// (the rest of the type is left as it is). `inputType` is the input pin's
// connection type, or null while the input is not connected.
HRESULT ProposeOutputFormat(CGateProcessor& processor, const AM_MEDIA_TYPE* inputType, LONG position,
                            AM_MEDIA_TYPE* type);
