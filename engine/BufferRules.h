// The buffer records of a Process call and the rules for their samples: how
// much of a buffer a record may use, whether the kernels can walk both sides
// as float frames, and the silent-buffer rule. What every call runs is inline
// here; the silent-buffer rule itself is in BufferRules.cpp.
#pragma once

#include "engine/ProcessKernels.h"
#include "platform/dshow/MediaSample.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// One audio buffer of one Process call.
struct BufferRecord {
    DWORD frameCount;     // frames this call covers
    LONG byteOffset;      // offset of the first of them from the sample's data start
    LONG pinId;           // output pin identifier; 0 for the input
    IMediaSample* sample; // holds the data
    BOOL silent;          // content is silence and may not have been written
};

// Obtains the writable data of a record: the data pointer plus byteOffset,
// zero-filled first when the record is silent and the sample has no silence
// flag. Clears `silent`. Also used by the scheduler's delivery.
BYTE* WritableData(BufferRecord* record, DWORD blockAlign);

// Marks a record silent, and its sample too where the sample has the flag.
void MarkSilent(BufferRecord* record);

// One record's buffer as the sample gives it: one GetPointer and one GetSize.
struct SampleSpan {
    BYTE* base = nullptr; // the sample's data start
    size_t size = 0;      // bytes in the buffer
    BYTE* at = nullptr;   // the record's first frame; null when unusable
    size_t room = 0;      // bytes from there to the end of the buffer

    // How many of `wanted` frames fit; divides only when they do not all fit.
    DWORD Fit(DWORD wanted, DWORD blockAlign) const
    {
        if (!at || blockAlign == 0) return 0;
        if (uint64_t(wanted) * blockAlign <= room) return wanted;
        return static_cast<DWORD>(room / blockAlign);
    }
};

// Unusable (at null) when the record has no sample, a negative offset, no
// data or an offset beyond the buffer.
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

// A side whose frames the kernels can walk: 32-bit floats, the frame stride a
// whole number of floats holding at least the channels read, the data on a
// float boundary.
inline bool FloatLayout(const WAVEFORMATEX& f, const BYTE* data, uint32_t* strideFloats)
{
    if (f.nChannels == 0 || f.nBlockAlign == 0 || f.nBlockAlign % sizeof(float) != 0) return false;
    const uint32_t used = f.nChannels >= 2 ? 2 : 1;
    if (f.nBlockAlign < used * sizeof(float)) return false;
    if (reinterpret_cast<uintptr_t>(data) % alignof(float) != 0) return false;
    *strideFloats = f.nBlockAlign / sizeof(float);
    return true;
}

// What one Process call may read and write of its input and first output
// record, found once per call. PlanBuffers sets every field.
struct BufferPlan {
    const WAVEFORMATEX* inFormat;
    const WAVEFORMATEX* outFormat;
    SampleSpan in;
    SampleSpan out;
    DWORD frames;     // the input's frames: the fade moves over all of them
    DWORD writable;   // frames that are both read and written
    size_t readBytes; // bytes those frames take at the input's first frame
    // Both sides can be walked as float frames (only when frames are written).
    bool floatFrames;
    uint32_t inStride; // floats per frame, when floatFrames
    uint32_t outStride;
    // The frame loops write the first two channels of a frame: every byte of
    // it when the frame holds no more than those.
    bool denseFrames;

    // One channel count and frame size on both sides.
    bool SameLayout() const
    {
        return inFormat->nChannels == outFormat->nChannels && inFormat->nBlockAlign == outFormat->nBlockAlign;
    }
};

// `output` may be null (no output pin connected).
[[gnu::always_inline]] inline BufferPlan PlanBuffers(const BufferRecord& input, const BufferRecord* output,
                                                     const WAVEFORMATEX& inFormat, const WAVEFORMATEX& outFormat)
{
    BufferPlan plan;
    plan.inFormat = &inFormat;
    plan.outFormat = &outFormat;
    plan.in = SpanOf(input);
    plan.out = output ? SpanOf(*output) : SampleSpan{};
    plan.frames = input.frameCount;
    const DWORD readable = plan.in.Fit(plan.frames, inFormat.nBlockAlign);
    plan.writable = output ? plan.out.Fit(std::min(readable, output->frameCount), outFormat.nBlockAlign) : 0;
    plan.readBytes = size_t(plan.writable) * inFormat.nBlockAlign;
    plan.inStride = 0;
    plan.outStride = 0;
    plan.floatFrames = plan.writable > 0 && FloatLayout(inFormat, plan.in.at, &plan.inStride) &&
                       FloatLayout(outFormat, plan.out.at, &plan.outStride);
    plan.denseFrames = plan.floatFrames && plan.outStride == (outFormat.nChannels >= 2 ? 2u : 1u);
    return plan;
}

// The frames of a plan with floatFrames as the kernels see them.
inline FrameBlock FramesOf(const BufferPlan& plan)
{
    FrameBlock block{reinterpret_cast<const float*>(plan.in.at),
                     reinterpret_cast<float*>(plan.out.at),
                     plan.inStride,
                     plan.outStride,
                     plan.inFormat->nChannels,
                     plan.outFormat->nChannels,
                     FrameBlock::Strided,
                     false};
    block.Classify(plan.writable);
    return block;
}

// The silent-buffer rule for a silent output record whose first `frames`
// frames are about to be written, `dense` when each write fills every byte of
// its frame; the writes read `readBytes` at the input's first frame.
void PrepareSilentForWrites(BufferRecord* output, const SampleSpan& out, DWORD outAlign, DWORD frames, bool dense,
                            const SampleSpan& in, size_t readBytes);

inline void PrepareForWrites(BufferRecord* output, const BufferPlan& plan, bool dense)
{
    if (output->silent) {
        PrepareSilentForWrites(output, plan.out, plan.outFormat->nBlockAlign, plan.writable, dense, plan.in,
                               plan.readBytes);
    }
}
