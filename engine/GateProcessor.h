// CGateProcessor: the audio heart. Tracks held and timed notes from the
// active events, moves the crossfade per frame and writes the mix of the
// Passive and Active channel modes. The work itself is done on plain types
// by the gate core (GateCore.h) and the buffer rules (BufferRules.h); the
// processor holds the state between calls and takes a call through its steps.
#pragma once

#include "engine/BufferRules.h"
#include "platform/com/Stream.h"
#include "platform/dshow/MediaSample.h"
#include "platform/win32/CritSec.h"
#include "synth/EventQueues.h"

#include <deque>

class CSynthBase;
class CParamStore;
struct MixKernels;

class CGateProcessor {
public:
    explicit CGateProcessor(CSynthBase* synthOwner);

    virtual HRESULT Initialize();
    virtual HRESULT CheckInputFormat(const WAVEFORMATEX* format);
    virtual HRESULT CheckOutputFormat(const WAVEFORMATEX* format);
    virtual HRESULT CheckFormats(const WAVEFORMATEX* input, const WAVEFORMATEX* output);
    virtual HRESULT AdjustOutputFormat(WAVEFORMATEX* format);
    virtual WAVEFORMATEX* GetInputFormat();
    virtual WAVEFORMATEX* GetOutputFormat();
    // Returns 1 at end of stream (no input record), else 0.
    virtual LONG Process(LONGLONG changePoint, BufferRecord* input, BufferRecord* outputs, DWORD outputCount,
                         LONGLONG position, ActiveEventList* activeEvents);
    virtual LONG AcceptEvent(SynthEvent* event);
    virtual LONG AdmitNote(SynthEvent* event);
    virtual LONG RetainNote(SynthEvent* event, LONG flushing);
    virtual HRESULT OnStreamStart();
    virtual HRESULT OnStreamStop();
    virtual DWORD GetStateSize();
    virtual HRESULT LoadState(IStream* stream);
    virtual HRESULT SaveState(IStream* stream);
    virtual ~CGateProcessor();

    CCritSec lock;

protected:
    CSynthBase* synthOwner;
    WAVEFORMATEX inputFormat{};
    WAVEFORMATEX outputFormat{};
    CParamStore* paramStore = nullptr;
    float fade = 0.0f;
    uint8_t heldNotes[128]{};
    int32_t timedActive = 0;
    int32_t heldCount = 0;
    int64_t timedEnd = 0; // 64-bit: a 32-bit end sample overflows after hours of stream
    float modTarget = 0.0f;
    uint8_t modOverride = 0;
    int64_t lastPosition = 0;
    // Set by the stream resets, which cannot reach the event queue: the next
    // Process cuts the holds of every note-on record admitted before it.
    uint8_t cutPending = 0;
    // heldNotes as a bit mask, so an unchanged held set costs no byte writes.
    uint64_t heldMask[2]{};
    // The kernels of the mode values last read, while those values stay the same.
    uint32_t modeValueBits[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    const MixKernels* modeKernels = nullptr;

private:
    // The steps of Process, in their order.
    void CutHoldsAfterReset(ActiveEventList* events, LONGLONG position);
    const MixKernels& KernelsForValues(float passiveValue, float activeValue);
    void NoticeRestartedTimeline(LONGLONG position);
    void UpdateNoteState(ActiveEventList* events, LONGLONG position);
    void MixInto(BufferRecord* output, const BufferPlan& plan, const MixKernels& kernels);

    void SetHeld(const uint64_t mask[2], int32_t count);
    // A timed note's length in samples, converted by the synth base.
    int64_t NoteLength(int32_t duration);
};
