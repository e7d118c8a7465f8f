// CGateProcessor: the note state from the active events, the crossfade per
// frame, the mix of the Passive and Active modes, the format checks, the
// queue hooks and the data section of the saved state.
#include "engine/GateProcessor.h"

#include "engine/FadeRule.h"
#include "engine/ProcessKernels.h"
#include "params/ParamStore.h"
#include "platform/com/ComPtr.h"
#include "platform/framework/ModuleState.h"
#include "platform/framework/WinApp.h"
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

// One record's buffer as the sample gives it: one GetPointer and one GetSize.
struct SampleSpan {
    BYTE* base = nullptr;   // the sample's data start
    size_t size = 0;        // bytes in the buffer
    BYTE* at = nullptr;     // the record's first frame; null when unusable
    size_t room = 0;        // bytes from there to the end of the buffer

    // How many of `wanted` frames fit; divides only when they do not all fit.
    DWORD Fit(DWORD wanted, DWORD blockAlign) const
    {
        if (!at || blockAlign == 0) return 0;
        if (uint64_t(wanted) * blockAlign <= room) return wanted;
        return static_cast<DWORD>(room / blockAlign);
    }
};

[[gnu::always_inline]] inline SampleSpan SpanOf(const BufferRecord& r)
{
    SampleSpan s;
    BYTE* data = nullptr;
    if (!r.sample || r.byteOffset < 0 || FAILED(r.sample->GetPointer(&data)) || !data) return s;
    const LONG size = r.sample->GetSize();
    if (size < r.byteOffset) return s;
    s.base = data;
    s.size = static_cast<size_t>(size);
    s.at = data + r.byteOffset;
    s.room = s.size - size_t(r.byteOffset);
    return s;
}

// The bytes the silent-buffer rule zero-fills for a record whose sample has no
// silence flag: from the sample's data start through the record's frames,
// never past the end of the buffer.
size_t FillBytes(const BufferRecord& r, const SampleSpan& s, DWORD blockAlign)
{
    const uint64_t wanted = uint64_t(r.byteOffset) + uint64_t(r.frameCount) * blockAlign;
    return static_cast<size_t>(std::min<uint64_t>(wanted, s.size));
}

// The silent-buffer rule. A silent record whose sample has no silence flag
// is zero-filled from the sample's data start through the record's own
// frames (so nothing before them is left unwritten), never past the end of
// the buffer. A sample that has the flag keeps saying "silent", which is
// right for a buffer that stays silent; one about to carry audio (`writing`)
// must stop saying so, or downstream would drop the audio, and whatever lies
// before the record's frames becomes real silence. The record stops being
// silent either way.
//
// `covered` says that the writes about to follow reach every byte the zero
// fill would, so the fill is dead work and is left out.
void ApplySilentRuleToSilent(BufferRecord* r, const SampleSpan& s, DWORD blockAlign, bool writing, bool covered)
{
    ComPtr<ISilenceFlag> flag;
    if (FAILED(r->sample->QueryInterface(IID_ISilenceFlag, flag.PutVoid())) || !flag) {
        if (!covered) std::memset(s.base, 0, FillBytes(*r, s, blockAlign));
    } else if (writing) {
        flag->SetSilent(0);
        std::memset(s.base, 0, static_cast<size_t>(r->byteOffset));
    }
    r->silent = FALSE;
}

inline void ApplySilentRule(BufferRecord* r, const SampleSpan& s, DWORD blockAlign, bool writing,
                            bool covered = false)
{
    if (r->silent) ApplySilentRuleToSilent(r, s, blockAlign, writing, covered);
}

// Whether writing `frames` frames of `stride` floats from the output record's
// first frame, `dense` when each write fills its frame's every byte, leaves
// no byte of the zero fill unwritten, and whether what the writes read (the
// `readBytes` at the input's first frame) lies clear of the fill: a fill
// over bytes still to be read would change what is read, so it stays then.
bool WritesCoverFill(const BufferRecord& r, const SampleSpan& out, DWORD blockAlign, DWORD frames, bool dense,
                     const SampleSpan& in, size_t readBytes)
{
    if (!dense || r.byteOffset != 0) return false;
    const size_t fill = FillBytes(r, out, blockAlign);
    if (fill > size_t(frames) * blockAlign) return false;
    const auto fillBegin = reinterpret_cast<uintptr_t>(out.base);
    const auto readBegin = reinterpret_cast<uintptr_t>(in.at);
    return fill == 0 || readBytes == 0 || readBegin + readBytes <= fillBegin || fillBegin + fill <= readBegin;
}

// A side whose frames the kernels can walk: 32-bit floats, the frame stride a
// whole number of floats holding at least the channels read, the data on a
// float boundary.
bool FloatLayout(const WAVEFORMATEX& f, const BYTE* data, uint32_t* strideFloats)
{
    if (f.nChannels == 0 || f.nBlockAlign == 0 || f.nBlockAlign % sizeof(float) != 0) return false;
    const uint32_t used = f.nChannels >= 2 ? 2 : 1;
    if (f.nBlockAlign < used * sizeof(float)) return false;
    if (reinterpret_cast<uintptr_t>(data) % alignof(float) != 0) return false;
    *strideFloats = f.nBlockAlign / sizeof(float);
    return true;
}

void MarkSilent(BufferRecord* r)
{
    r->silent = TRUE;
    if (!r->sample) return;
    ComPtr<ISilenceFlag> flag;
    if (SUCCEEDED(r->sample->QueryInterface(IID_ISilenceFlag, flag.PutVoid())) && flag) flag->SetSilent(1);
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
    if (!record) return nullptr;
    const SampleSpan span = SpanOf(*record);
    if (!span.at) return nullptr;
    ApplySilentRule(record, span, blockAlign, false);
    return span.at;
}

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
    uint64_t held[2] = {0, 0};
    int32_t count = 0;
    size_t index = 0;
    size_t cutEnd = 0; // records before this one lost their holds
    for (SynthEvent& e : events) {
        const int32_t kind = e.kind;
        if (kind == Note) {
            const int32_t duration = e.duration;
            const uint8_t key = e.data1;
            if (duration == -1) {
                if (e.reserved != kHoldCut && key < 128) {
                    const uint64_t bit = uint64_t(1) << (key & 63);
                    if (!(held[key >> 6] & bit)) {
                        held[key >> 6] |= bit;
                        ++count;
                    }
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
                held[0] = held[1] = 0;
                count = 0;
                cutEnd = index;
            }
        }
        ++index;
    }
    for (size_t i = 0; i < cutEnd; ++i) CutHold(events[i]);
    SetHeld(held, count);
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

void CGateProcessor::RenderFrames(const MixKernels& kernels, const FrameBlock* block, DWORD frames, DWORD writable)
{
    const bool sounding = timedActive + heldCount > 0;
    const FadeRule rule{modOverride ? FadeRule::FollowTarget : sounding ? FadeRule::Rise : FadeRule::Fall,
                        modTarget};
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
    const SampleSpan in = SpanOf(*input);
    const SampleSpan out = output ? SpanOf(*output) : SampleSpan{};
    const DWORD frames = input->frameCount;
    const DWORD readable = in.Fit(frames, inAlign);
    const DWORD writable = output ? out.Fit(std::min(readable, output->frameCount), outAlign) : 0;

    uint32_t inStride = 0;
    uint32_t outStride = 0;
    const bool floatSides = writable > 0 && FloatLayout(inputFormat, in.at, &inStride) &&
                            FloatLayout(outputFormat, out.at, &outStride);
    // The frame loops write the first two channels of a frame: every byte
    // of it when the frame holds no more than those.
    const bool denseFrames = floatSides && outStride == (outputFormat.nChannels >= 2 ? 2u : 1u);
    const size_t readBytes = size_t(writable) * inAlign;
    auto frameBlock = [&] {
        FrameBlock block{reinterpret_cast<const float*>(in.at), reinterpret_cast<float*>(out.at), inStride, outStride,
                         inputFormat.nChannels, outputFormat.nChannels, FrameBlock::Strided, false};
        block.Classify(writable);
        return block;
    };

    const float enabled = paramStore ? paramStore->EffectiveValue(Enabled) : kParamTable[Enabled].info.mpdNeutralValue;
    if (!IsEnabledValue(enabled)) {
        // Bypass: the input unchanged; no event is read and the fade stays.
        if (writable == 0) return 0;
        const bool sameLayout =
            inputFormat.nChannels == outputFormat.nChannels && inputFormat.nBlockAlign == outputFormat.nBlockAlign;
        if (sameLayout) {
            ApplySilentRule(output, out, outAlign, true,
                            WritesCoverFill(*output, out, outAlign, writable, true, in, readBytes));
            std::memmove(out.at, in.at, readBytes);
        } else if (floatSides) {
            ApplySilentRule(output, out, outAlign, true,
                            WritesCoverFill(*output, out, outAlign, writable, denseFrames, in, readBytes));
            CopyFrames(frameBlock(), writable);
        }
        return 0;
    }

    const float passiveValue =
        paramStore ? paramStore->EffectiveValue(Passive) : kParamTable[Passive].info.mpdNeutralValue;
    const float activeValue = paramStore ? paramStore->EffectiveValue(Active) : kParamTable[Active].info.mpdNeutralValue;
    const MixKernels& kernels = KernelsForValues(passiveValue, activeValue);

    if (lastPosition > position) {
        // The event timeline was restarted while streaming. The message goes
        // to the runtime's presenter, which never blocks, so the filter lock
        // held here is not kept waiting; its caption is the application's
        // title, so the module's framework state is made current for it.
        timedEnd = 0;
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        AfxMessageBox("Looped!", MB_OK);
    }
    lastPosition = position;

    if (activeEvents) ApplyEvents(*activeEvents);
    timedActive = timedEnd > position ? 1 : 0;
    if (timedActive + heldCount > 0) modOverride = 0;

    // An output that cannot be walked as float frames is left silent; the
    // fade still moves so the gate state stays consistent.
    if (floatSides) {
        ApplySilentRule(output, out, outAlign, true,
                        WritesCoverFill(*output, out, outAlign, writable, denseFrames, in, readBytes));
        const FrameBlock block = frameBlock();
        RenderFrames(kernels, &block, frames, writable);
    } else {
        RenderFrames(kernels, nullptr, frames, 0);
    }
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
