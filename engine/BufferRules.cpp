// The buffer rules' slower half: the silent-buffer rule and what it may
// leave out.
#include "engine/BufferRules.h"

#include "platform/com/ComPtr.h"

#include <algorithm>
#include <cstring>

namespace {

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

// Whether writing `frames` frames from the output record's first frame,
// `dense` when each write fills its frame's every byte, leaves no byte of the
// zero fill unwritten, and whether what the writes read (the `readBytes` at
// the input's first frame) lies clear of the fill: a fill over bytes still to
// be read would change what is read, so it stays then.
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

} // namespace

BYTE* WritableData(BufferRecord* record, DWORD blockAlign)
{
    if (!record) return nullptr;
    const SampleSpan span = SpanOf(*record);
    if (!span.at) return nullptr;
    if (record->silent) ApplySilentRuleToSilent(record, span, blockAlign, false, false);
    return span.at;
}

void MarkSilent(BufferRecord* r)
{
    r->silent = TRUE;
    if (!r->sample) return;
    ComPtr<ISilenceFlag> flag;
    if (SUCCEEDED(r->sample->QueryInterface(IID_ISilenceFlag, flag.PutVoid())) && flag) flag->SetSilent(1);
}

void PrepareSilentForWrites(BufferRecord* output, const SampleSpan& out, DWORD outAlign, DWORD frames, bool dense,
                            const SampleSpan& in, size_t readBytes)
{
    const bool covered = WritesCoverFill(*output, out, outAlign, frames, dense, in, readBytes);
    ApplySilentRuleToSilent(output, out, outAlign, true, covered);
}
