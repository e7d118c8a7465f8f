// CGateProcessor: the note state from the active events, the crossfade per
// frame, the mix of the Passive and Active modes, the format checks, the
// queue hooks and the data section of the saved state.
#include "engine/GateProcessor.h"

#include "engine/FadeRule.h"
#include "engine/ProcessKernels.h"
#include "params/ParamStore.h"
#include "platform/com/ComPtr.h"
#include "platform/win32/MessagePresenter.h"
#include "synth/SynthBase.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace {

// A note-on record whose hold an all-notes-off or a stream reset cut (the
// record's `reserved` word; intake leaves it 0).
constexpr int32_t kHoldCut = 1;

// Frames whose fades are collected before the mix of a moving fade runs.
constexpr DWORD kRampChunk = 256;

// The data section of the saved state: the count and five index/value pairs.
constexpr DWORD kStateSlots = 5;
constexpr DWORD kStateSize = 4 + kStateSlots * 8;

bool IsSoundingNoteOn(const SynthEvent& e)
{
    return e.kind == Note && e.duration == -1;
}

void CutHold(SynthEvent& e)
{
    if (IsSoundingNoteOn(e)) e.reserved = kHoldCut;
}

LONGLONG SaturatingAdd(LONGLONG a, LONGLONG b)
{
    LONGLONG sum;
    if (__builtin_add_overflow(a, b, &sum)) {
        return a > 0 ? std::numeric_limits<LONGLONG>::max() : std::numeric_limits<LONGLONG>::min();
    }
    return sum;
}

// Whole frames that fit in the sample between the record's offset and the
// end of its buffer.
DWORD Capacity(const BufferRecord& r, DWORD blockAlign)
{
    if (!r.sample || blockAlign == 0 || r.byteOffset < 0) return 0;
    const LONG size = r.sample->GetSize();
    if (size <= r.byteOffset) return 0;
    return static_cast<DWORD>(size - r.byteOffset) / blockAlign;
}

// A side whose frames the kernels can walk: 32-bit floats, the frame stride a
// whole number of floats holding at least the channels read.
bool FloatLayout(const WAVEFORMATEX& f, uint32_t* strideFloats)
{
    if (f.nChannels == 0 || f.nBlockAlign == 0 || f.nBlockAlign % sizeof(float) != 0) return false;
    const uint32_t used = f.nChannels >= 2 ? 2 : 1;
    if (f.nBlockAlign < used * sizeof(float)) return false;
    *strideFloats = f.nBlockAlign / sizeof(float);
    return true;
}

bool FloatAligned(const BYTE* p)
{
    return reinterpret_cast<uintptr_t>(p) % alignof(float) == 0;
}

BYTE* DataPointer(const BufferRecord& r)
{
    BYTE* data = nullptr;
    if (!r.sample || r.byteOffset < 0 || FAILED(r.sample->GetPointer(&data)) || !data) return nullptr;
    return data + r.byteOffset;
}

void MarkSilent(BufferRecord* r)
{
    r->silent = TRUE;
    if (!r->sample) return;
    ComPtr<ISilenceFlag> flag;
    if (SUCCEEDED(r->sample->QueryInterface(IID_ISilenceFlag, flag.PutVoid())) && flag) flag->SetSilent(1);
}

// The output is about to carry audio. WritableData leaves a sample that
// keeps its own silence flag flagged, which is right for a buffer that stays
// silent; one that gets written must stop saying so, or downstream would drop
// the audio. Whatever lies before this record's frames becomes real silence.
BYTE* WritableOutput(BufferRecord* r, DWORD blockAlign)
{
    const bool wasSilent = r->silent != 0;
    BYTE* data = WritableData(r, blockAlign);
    if (wasSilent && data) {
        ComPtr<ISilenceFlag> flag;
        if (SUCCEEDED(r->sample->QueryInterface(IID_ISilenceFlag, flag.PutVoid())) && flag) {
            flag->SetSilent(0);
            std::memset(data - r->byteOffset, 0, static_cast<size_t>(r->byteOffset));
        }
    }
    return data;
}

HRESULT WriteWord(IStream* stream, uint32_t v)
{
    // Little-endian whatever the machine.
    const BYTE bytes[4] = {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
    ULONG written = 0;
    const HRESULT hr = stream->Write(bytes, 4, &written);
    return FAILED(hr) || written != 4 ? E_FAIL : S_OK;
}

HRESULT ReadWord(IStream* stream, uint32_t* v)
{
    BYTE bytes[4] = {};
    ULONG read = 0;
    const HRESULT hr = stream->Read(bytes, 4, &read);
    if (FAILED(hr) || read != 4) return E_FAIL;
    *v = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return S_OK;
}

} // namespace

BYTE* WritableData(BufferRecord* record, DWORD blockAlign)
{
    if (!record || !record->sample || record->byteOffset < 0) return nullptr;
    BYTE* data = nullptr;
    if (FAILED(record->sample->GetPointer(&data)) || !data) return nullptr;
    if (record->silent) {
        ComPtr<ISilenceFlag> flag;
        if (FAILED(record->sample->QueryInterface(IID_ISilenceFlag, flag.PutVoid())) || !flag) {
            // Counted from the sample's data start through the record's own
            // frames, so nothing before them is left unwritten; never past
            // the end of the buffer.
            const LONG size = record->sample->GetSize();
            const uint64_t wanted = uint64_t(record->byteOffset) + uint64_t(record->frameCount) * blockAlign;
            const uint64_t limit = size > 0 ? uint64_t(size) : 0;
            std::memset(data, 0, static_cast<size_t>(std::min(wanted, limit)));
        }
        record->silent = FALSE;
    }
    return data + record->byteOffset;
}

CGateProcessor::CGateProcessor(CSynthBase* synthOwner) : synthOwner(synthOwner) {}

CGateProcessor::~CGateProcessor() = default;

HRESULT CGateProcessor::Initialize()
{
    fade = 0.0f;
    std::memset(heldNotes, 0, sizeof heldNotes);
    heldCount = 0;
    timedActive = 0;
    timedEnd = 0;
    modOverride = 0;
    modTarget = 0.0f;
    lastPosition = 0;
    // Records present now were admitted before the reset.
    cutPending = 1;
    return S_OK;
}

HRESULT CGateProcessor::CheckInputFormat(const WAVEFORMATEX* format)
{
    if (!format) return E_POINTER;
    return format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CGateProcessor::CheckOutputFormat(const WAVEFORMATEX* format)
{
    return CheckInputFormat(format);
}

HRESULT CGateProcessor::CheckFormats(const WAVEFORMATEX* input, const WAVEFORMATEX* output)
{
    if (!input || !output) return E_POINTER;
    return input->wFormatTag == WAVE_FORMAT_IEEE_FLOAT && output->wFormatTag == WAVE_FORMAT_IEEE_FLOAT
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

// The output format stays a copy of the input format.
HRESULT CGateProcessor::AdjustOutputFormat(WAVEFORMATEX*)
{
    return S_OK;
}

WAVEFORMATEX* CGateProcessor::GetInputFormat()
{
    return &inputFormat;
}

WAVEFORMATEX* CGateProcessor::GetOutputFormat()
{
    return &outputFormat;
}

// Which keys count as held is derived afresh from the note records on every
// call instead of being counted up and down: a key is held exactly while a
// sounding note-on record of it (duration -1) sits in the queue and no
// all-notes-off or stream reset has cut that record's hold. With the records
// intact this is the same as counting note-ons and releases, but the gate can
// no longer stick: records that vanish without a release (the queue emptied
// by a relocation or a loop) simply stop counting, a key never counts twice
// and the count never goes negative.
//
// An all-notes-off record stays in the queue for one sub-block only, while
// the note-ons it cut stay until their note-offs close them, so the cut is
// remembered in each of those records (`reserved` = kHoldCut). A note-on that
// arrives after the all-notes-off is a new record and counts again.
void CGateProcessor::ApplyEvents(std::deque<SynthEvent>& events)
{
    uint8_t held[128] = {};
    int32_t count = 0;
    size_t index = 0;
    size_t cutEnd = 0; // records before this one lost their holds
    for (SynthEvent& e : events) {
        const int32_t kind = e.kind;
        if (kind == Note) {
            const int32_t duration = e.duration;
            const uint8_t key = e.data1;
            if (duration == -1) {
                if (e.reserved != kHoldCut && key < 128 && !held[key]) {
                    held[key] = 1;
                    ++count;
                }
            } else if (duration != 0) {
                // A timed note keeps the gate open until its own end sample;
                // a later note with an earlier end does not shorten it.
                const LONGLONG length = synthOwner ? synthOwner->HostTimeToSamples(duration) : 0;
                const LONGLONG end = SaturatingAdd(length, e.sampleTime);
                if (end > timedEnd) timedEnd = end;
            }
            // duration 0: a record closed by its note-off; not counting it is
            // the release.
        } else if (kind == Controller) {
            const uint8_t controller = e.data1;
            if (controller == 1) {
                // Modulation turns the gate into a manual crossfader.
                modOverride = 1;
                modTarget = static_cast<float>(e.data2) * 0.0078125f;
            } else if (controller == 123) {
                std::memset(held, 0, sizeof held);
                count = 0;
                cutEnd = index;
            }
        }
        ++index;
    }
    for (size_t i = 0; i < cutEnd; ++i) CutHold(events[i]);
    std::memcpy(heldNotes, held, sizeof heldNotes);
    heldCount = count;
}

void CGateProcessor::RenderFrames(int32_t passiveMode, int32_t activeMode, const FrameBlock* block, DWORD frames,
                                  DWORD writable)
{
    const bool sounding = timedActive + heldCount > 0;
    const FadeRule rule{modOverride ? FadeRule::FollowTarget : sounding ? FadeRule::Rise : FadeRule::Fall,
                        modTarget};
    const MixKernels& kernels = KernelsFor(passiveMode, activeMode);
    if (!block) writable = 0;

    if (writable && block->backward) {
        // Output ahead of the input in shared memory: write from the last
        // chunk to the first, recomputing each chunk's starting fade from the
        // fade at frame 0 (the recurrence is cheap and settles quickly).
        for (DWORD end = writable; end > 0;) {
            const DWORD first = (end - 1) / kRampChunk * kRampChunk;
            float f = fade;
            for (DWORD i = 0; i < first; ++i) {
                const float next = rule.Next(f);
                if (FadeRule::Same(next, f)) break;
                f = next;
            }
            float fades[kRampChunk];
            for (DWORD k = 0; k < end - first; ++k) fades[k] = f = rule.Next(f);
            kernels.ramp(*block, first, end - first, fades);
            end = first;
        }
        writable = 0; // written; what follows only moves the fade
    }

    float fades[kRampChunk];
    DWORD i = 0;
    while (i < frames) {
        // Collect the frames over which the fade moves.
        DWORD k = 0;
        const DWORD room = std::min(kRampChunk, frames - i);
        while (k < room) {
            const float next = rule.Next(fade);
            if (FadeRule::Same(next, fade)) break;
            fade = next;
            fades[k++] = next;
        }
        if (k == 0) {
            // The fade has settled: every remaining frame has this fade.
            if (i < writable) kernels.constant(*block, i, writable - i, fade);
            break;
        }
        if (i < writable) kernels.ramp(*block, i, std::min(k, writable - i), fades);
        i += k;
    }
}

LONG CGateProcessor::Process(LONGLONG, BufferRecord* input, BufferRecord* outputs, DWORD outputCount,
                             LONGLONG position, std::deque<SynthEvent>* activeEvents)
{
    // A stream reset cut the holds of every note-on record admitted before
    // it; records admitted since then start at or after this position.
    if (cutPending && activeEvents) {
        for (SynthEvent& e : *activeEvents) {
            if (e.sampleTime < position) CutHold(e);
        }
        cutPending = 0;
    }

    if (!input) return 1;
    BufferRecord* output = outputCount > 0 && outputs ? &outputs[0] : nullptr;

    if (input->silent) {
        if (output) MarkSilent(output);
        return 0;
    }

    const DWORD inAlign = inputFormat.nBlockAlign;
    const DWORD outAlign = outputFormat.nBlockAlign;
    BYTE* in = WritableData(input, inAlign);
    const DWORD frames = input->frameCount;
    const DWORD readable = in ? std::min(frames, Capacity(*input, inAlign)) : 0;
    const DWORD writable = output ? std::min({readable, output->frameCount, Capacity(*output, outAlign)}) : 0;

    uint32_t inStride = 0;
    uint32_t outStride = 0;
    const bool floatSides = FloatLayout(inputFormat, &inStride) && FloatLayout(outputFormat, &outStride) &&
                            FloatAligned(in) && writable > 0 && FloatAligned(DataPointer(*output));

    const float enabled = paramStore ? paramStore->EffectiveValue(Enabled) : kParamTable[Enabled].info.mpdNeutralValue;
    if (!IsEnabledValue(enabled)) {
        // Bypass: the input unchanged; no event is read and the fade stays.
        if (writable == 0) return 0;
        const bool sameLayout =
            inputFormat.nChannels == outputFormat.nChannels && inputFormat.nBlockAlign == outputFormat.nBlockAlign;
        if (sameLayout) {
            BYTE* out = WritableOutput(output, outAlign);
            if (out) std::memmove(out, in, size_t(writable) * inAlign);
        } else if (floatSides) {
            BYTE* out = WritableOutput(output, outAlign);
            if (out) {
                FrameBlock block{reinterpret_cast<const float*>(in), reinterpret_cast<float*>(out), inStride,
                                 outStride, inputFormat.nChannels, outputFormat.nChannels, FrameBlock::Strided,
                                 false};
                block.Classify(writable);
                CopyFrames(block, writable);
            }
        }
        return 0;
    }

    const float passiveValue =
        paramStore ? paramStore->EffectiveValue(Passive) : kParamTable[Passive].info.mpdNeutralValue;
    const float activeValue = paramStore ? paramStore->EffectiveValue(Active) : kParamTable[Active].info.mpdNeutralValue;
    const int32_t passiveMode = ModeFromValue(passiveValue);
    const int32_t activeMode = ModeFromValue(activeValue);

    if (lastPosition > position) {
        // The event timeline was restarted while streaming. The presenter
        // never blocks, so the filter lock held here is not kept waiting.
        timedEnd = 0;
        NdxPresentMessage("Looped!", kApplicationTitle, MB_OK);
    }
    lastPosition = position;

    if (activeEvents) ApplyEvents(*activeEvents);
    timedActive = timedEnd > position ? 1 : 0;
    if (timedActive + heldCount > 0) modOverride = 0;

    // An output that cannot be walked as float frames is left silent; the
    // fade still moves so the gate state stays consistent.
    FrameBlock block{};
    const FrameBlock* target = nullptr;
    if (floatSides) {
        BYTE* out = WritableOutput(output, outAlign);
        if (out) {
            block = FrameBlock{reinterpret_cast<const float*>(in), reinterpret_cast<float*>(out), inStride, outStride,
                               inputFormat.nChannels, outputFormat.nChannels, FrameBlock::Strided, false};
            block.Classify(writable);
            target = &block;
        }
    }
    RenderFrames(passiveMode, activeMode, target, frames, target ? writable : 0);
    return 0;
}

LONG CGateProcessor::AcceptEvent(SynthEvent*)
{
    return 0;
}

LONG CGateProcessor::AdmitNote(SynthEvent*)
{
    return 0;
}

LONG CGateProcessor::RetainNote(SynthEvent*, LONG)
{
    return 1;
}

// Only the note and position state: the fade and the modulation state carry
// over a stop and start.
HRESULT CGateProcessor::OnStreamStart()
{
    lastPosition = 0;
    std::memset(heldNotes, 0, sizeof heldNotes);
    heldCount = 0;
    timedActive = 0;
    timedEnd = 0;
    cutPending = 1;
    return S_OK;
}

HRESULT CGateProcessor::OnStreamStop()
{
    return OnStreamStart();
}

DWORD CGateProcessor::GetStateSize()
{
    return kStateSize;
}

HRESULT CGateProcessor::SaveState(IStream* stream)
{
    if (!stream) return E_POINTER;
    if (FAILED(WriteWord(stream, kStateSlots))) return E_FAIL;
    for (DWORD i = 0; i < kStateSlots; ++i) {
        MP_DATA value = 0.0f;
        if (paramStore && FAILED(paramStore->GetParam(i, &value))) value = 0.0f;
        if (FAILED(WriteWord(stream, i)) || FAILED(WriteWord(stream, std::bit_cast<uint32_t>(value)))) return E_FAIL;
    }
    return S_OK;
}

HRESULT CGateProcessor::LoadState(IStream* stream)
{
    if (!stream) return E_POINTER;
    uint32_t count = 0;
    if (FAILED(ReadWord(stream, &count))) return E_FAIL;
    for (uint32_t n = 0; n < count; ++n) {
        uint32_t index = 0;
        uint32_t bits = 0;
        if (FAILED(ReadWord(stream, &index)) || FAILED(ReadWord(stream, &bits))) return E_FAIL;
        // A slot the store refuses is skipped; loading goes on.
        if (paramStore) paramStore->SetParam(index, std::bit_cast<float>(bits));
    }
    return S_OK;
}
