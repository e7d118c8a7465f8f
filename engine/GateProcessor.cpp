// CGateProcessor: the state the gate keeps between calls, a Process call
// taken through its steps, the queue hooks and the stream resets. The format
// checks are in FormatChecks.cpp and the saved state in SavedState.cpp.
#include "engine/GateProcessor.h"

#include "engine/GateCore.h"
#include "engine/ProcessKernels.h"
#include "params/ParamStore.h"
#include "platform/framework/ModuleState.h"
#include "platform/framework/WinApp.h"
#include "platform/win32/MessagePresenter.h"
#include "synth/SynthBase.h"

#include <bit>
#include <cstring>

namespace {

// A parameter's value for this call: the store's, or the table's neutral
// value while there is no store.
float CurrentValue(CParamStore* store, ParamIndex index)
{
    return store ? store->EffectiveValue(index) : kParamTable[index].info.mpdNeutralValue;
}

// Enabled off: the input unchanged, as far as it fits the output.
void PassThrough(BufferRecord* output, const BufferPlan& plan)
{
    if (plan.writable == 0) return;
    if (plan.SameLayout()) {
        PrepareForWrites(output, plan, true);
        std::memmove(plan.out.at, plan.in.at, plan.readBytes);
    } else if (plan.floatFrames) {
        PrepareForWrites(output, plan, plan.denseFrames);
        CopyFrames(FramesOf(plan), plan.writable);
    }
}

} // namespace

CGateProcessor::CGateProcessor(CSynthBase* synthOwner) : synthOwner(synthOwner) {}

CGateProcessor::~CGateProcessor() = default;

HRESULT CGateProcessor::Initialize()
{
    fade = 0.0f;
    const uint64_t none[2] = {0, 0};
    SetHeld(none, 0);
    timedActive = 0;
    timedEnd = 0;
    modOverride = 0;
    modTarget = 0.0f;
    lastPosition = 0;
    // Records present now were admitted before the reset.
    cutPending = 1;
    return S_OK;
}

LONG CGateProcessor::Process(LONGLONG, BufferRecord* input, BufferRecord* outputs, DWORD outputCount, LONGLONG position,
                             ActiveEventList* activeEvents)
{
    CutHoldsAfterReset(activeEvents, position);
    if (!input) return 1;
    BufferRecord* output = outputCount > 0 && outputs ? &outputs[0] : nullptr;
    if (input->silent) {
        if (output) MarkSilent(output);
        return 0;
    }

    const BufferPlan plan = PlanBuffers(*input, output, inputFormat, outputFormat);
    if (!IsEnabledValue(CurrentValue(paramStore, Enabled))) {
        // Bypassed: no event is read and the fade stays.
        PassThrough(output, plan);
        return 0;
    }
    const float passiveValue = CurrentValue(paramStore, Passive);
    const float activeValue = CurrentValue(paramStore, Active);
    const MixKernels& kernels = KernelsForValues(passiveValue, activeValue);

    NoticeRestartedTimeline(position);
    UpdateNoteState(activeEvents, position);
    MixInto(output, plan, kernels);
    return 0;
}

// A stream reset cut the holds of every note-on record admitted before it;
// records admitted since then start at or after this position.
inline void CGateProcessor::CutHoldsAfterReset(ActiveEventList* events, LONGLONG position)
{
    if (!cutPending || !events) return;
    CutHoldsBefore(*events, position);
    cutPending = 0;
}

// The mode numbers follow from the values alone, so the kernels found for the
// last values serve as long as the values stay the same bit for bit.
inline const MixKernels& CGateProcessor::KernelsForValues(float passiveValue, float activeValue)
{
    const uint32_t bits[2] = {std::bit_cast<uint32_t>(passiveValue), std::bit_cast<uint32_t>(activeValue)};
    if (!modeKernels || bits[0] != modeValueBits[0] || bits[1] != modeValueBits[1]) {
        modeKernels = &KernelsFor(ModeFromValue(passiveValue), ModeFromValue(activeValue));
        modeValueBits[0] = bits[0];
        modeValueBits[1] = bits[1];
    }
    return *modeKernels;
}

// The event timeline was restarted while streaming: the timed notes end. The
// message goes to the runtime's presenter, which never blocks, so the filter
// lock held here is not kept waiting; its caption is the application's title,
// so the module's framework state is made current for it.
inline void CGateProcessor::NoticeRestartedTimeline(LONGLONG position)
{
    if (lastPosition > position) {
        timedEnd = 0;
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        AfxMessageBox("Looped!", MB_OK);
    }
    lastPosition = position;
}

// The note state at the start of this sub-block, from the active records.
inline void CGateProcessor::UpdateNoteState(ActiveEventList* events, LONGLONG position)
{
    if (events) {
        const NoteScan scan = ScanNotes(*events, timedEnd, [this](int32_t duration) { return NoteLength(duration); });
        timedEnd = scan.timedEnd;
        if (scan.modulated) {
            modOverride = 1;
            modTarget = scan.modTarget;
        }
        SetHeld(scan.held, scan.heldCount);
    }
    timedActive = timedEnd > position ? 1 : 0;
    // A sounding note takes the fade back from the modulation controller.
    if (timedActive + heldCount > 0) modOverride = 0;
}

// An output that cannot be walked as float frames is left silent; the fade
// still moves so the gate state stays consistent.
inline void CGateProcessor::MixInto(BufferRecord* output, const BufferPlan& plan, const MixKernels& kernels)
{
    const FadeRule rule = FadeRule::For(modOverride != 0, timedActive + heldCount > 0, modTarget);
    if (!plan.floatFrames) {
        fade = MixSubBlock(fade, rule, kernels, nullptr, plan.frames, 0);
        return;
    }
    PrepareForWrites(output, plan, plan.denseFrames);
    const FrameBlock block = FramesOf(plan);
    fade = MixSubBlock(fade, rule, kernels, &block, plan.frames, plan.writable);
}

int64_t CGateProcessor::NoteLength(int32_t duration)
{
    return synthOwner ? synthOwner->HostTimeToSamples(duration) : 0;
}

void CGateProcessor::SetHeld(const uint64_t mask[2], int32_t count)
{
    if (mask[0] != heldMask[0] || mask[1] != heldMask[1]) {
        for (int key = 0; key < 128; ++key) heldNotes[key] = uint8_t(mask[key >> 6] >> (key & 63) & 1);
        heldMask[0] = mask[0];
        heldMask[1] = mask[1];
    }
    heldCount = count;
}

LONG CGateProcessor::AcceptEvent(SynthEvent*)
{
    return 0;
}

LONG CGateProcessor::AdmitNote(SynthEvent*)
{
    return 0;
}

// A timed note leaves the active list after the last sub-block it can hold
// the gate for: once its end lies at or before `position` (the start of the
// next sub-block), every later sub-block starts at or after it, and timedEnd
// already holds whatever it contributed. Kept, such records would only pile
// up for the rest of the song, each converted again in every sub-block, so
// that a buffer would cost more the more timed notes had been played. After
// a restarted timeline they do not come back: they had ended. Held notes and
// closed records stay; the pairing looks after them.
LONG CGateProcessor::RetainNote(SynthEvent* event, LONG)
{
    if (!event || !synthOwner) return 1;
    const bool over = TimedNoteOver(*event, synthOwner->TimelinePosition(),
                                    [this](int32_t duration) { return NoteLength(duration); });
    return over ? 0 : 1;
}

// Only the note and position state: the fade and the modulation state carry
// over a stop and start.
HRESULT CGateProcessor::OnStreamStart()
{
    lastPosition = 0;
    const uint64_t none[2] = {0, 0};
    SetHeld(none, 0);
    timedActive = 0;
    timedEnd = 0;
    cutPending = 1;
    return S_OK;
}

HRESULT CGateProcessor::OnStreamStop()
{
    return OnStreamStart();
}
