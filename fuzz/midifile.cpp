// Feeds any bytes to the MIDI file reader; when they parse, runs what the
// host does next with a file (tick/second conversions through the tempo map,
// note pairing) and checks the promises the reader makes about its result.
#include "host/files/MidiFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CMidiFile file;
    FileError error;
    HRESULT hr = CMidiFile::Parse(data, size, &file, &error);
    if (FAILED(hr)) {
        // A refusal always says what and, for malformed content, where.
        Check(!error.message.empty());
        Check(hr != VFW_E_INVALID_FILE_FORMAT || (error.offset >= 0 && static_cast<size_t>(error.offset) <= size));
        return 0;
    }
    Check(file.Ppq() > 0 && file.Ppq() <= 0x7FFF);
    // Every event costs at least two bytes of the file.
    Check(file.Events().size() <= size / 2);
    for (size_t i = 1; i < file.Events().size(); ++i) Check(file.Events()[i - 1].tick <= file.Events()[i].tick);

    const CMidiTempoMap& map = file.TempoMap();
    Check(!map.Changes().empty() && map.Changes().front().tick == 0);
    LONGLONG probes[] = {0, 1, file.LastTick() / 2, file.LastTick(), file.LastTick() + 1, -1};
    for (LONGLONG t : probes) {
        double s = file.TicksToSeconds(t);
        Check(file.SecondsToTicks(s) - t <= 1 && t - file.SecondsToTicks(s) <= 1);
        LONGLONG us = map.TicksToMicros(t);
        Check(map.MicrosToTicks(us) <= t);
    }
    for (const MidiTempo& c : map.Changes()) (void)map.TicksToSeconds(c.tick);

    std::vector<MidiNote> notes;
    Check(SUCCEEDED(file.PairNotes(&notes)));
    for (const MidiNote& n : notes) Check(n.startTick <= n.endTick && n.endTick <= file.LastTick());
    return 0;
}
