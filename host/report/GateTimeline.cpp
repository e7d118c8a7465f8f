// Reading the gate's runs and events back from its output.
#include "host/report/GateTimeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int kModes = 8;
// One bit per mode, 255 in all; a frame that fits all of them does not tell which mode is in
// force.
constexpr unsigned kAllModes = (1u << kModes) - 1;
// Mode runs shorter than this between two crossfades are coincidences (a
// frame where two modes happen to agree), not the gate at rest.
constexpr LONGLONG kShortestRest = 8;

} // namespace

// Frame compares these results with the output by ==, so the arithmetic must match the plug-in's
// to the last bit; a rounding difference would make frames at rest look like crossfades. Mode 1
// has no case of its own and gets the silence of the default.
void GateModeFrame(int mode, float l, float r, float* outL, float* outR)
{
    switch (mode) {
    case 0:
        *outL = l;
        *outR = r;
        break;
    case 2:
        *outL = l;
        *outR = l;
        break;
    case 3:
        *outL = r;
        *outR = r;
        break;
    case 4: *outL = *outR = l - r; break;
    case 5:
        *outL = r;
        *outR = l;
        break;
    case 6: *outL = *outR = l * r; break;
    case 7: *outL = *outR = (l + r) * 0.5f; break;
    default: *outL = *outR = 0.0f; break;
    }
}

namespace {

// A mode outside 0 to 7 gives no bit, so it matches no run, and the shift never gets a negative or
// too large count.
unsigned Bit(int mode)
{
    return mode >= 0 && mode < kModes ? 1u << mode : 0u;
}

WaveBin Merged(const WaveBin& a, const WaveBin& b)
{
    if (!b.used) return a;
    WaveBin m = a;
    for (int c = 0; c < 2; ++c) {
        m.inMin[c] = std::min(a.inMin[c], b.inMin[c]);
        m.inMax[c] = std::max(a.inMax[c], b.inMax[c]);
        m.outMin[c] = std::min(a.outMin[c], b.outMin[c]);
        m.outMax[c] = std::max(a.outMax[c], b.outMax[c]);
    }
    return m;
}

// NaN and infinities count as 0 in the bins and the peak, so one bad sample cannot spoil the scale
// of the plot.
float Finite(float v)
{
    return std::isfinite(v) ? v : 0.0f;
}

} // namespace

CGateTimeline::CGateTimeline(int channelCount, int passiveMode, int activeMode, size_t columnCount)
    : channels(channelCount >= 2 ? 2 : 1),
      passive(passiveMode),
      active(activeMode),
      columns(std::max<size_t>(columnCount, 16))
{}

void CGateTimeline::Input(const float* samples, size_t count)
{
    // The queue is compacted once its read half is the larger.
    if (queueHead > 0 && queueHead * 2 >= queue.size()) {
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(queueHead));
        queueHead = 0;
    }
    queue.insert(queue.end(), samples, samples + count * static_cast<size_t>(channels));
}

HRESULT CGateTimeline::Output(const float* samples, size_t count, std::string* error)
{
    const size_t width = static_cast<size_t>(channels);
    // The whole block is checked before its first frame is taken, so a refused call leaves the
    // timeline as it was. With 10 stereo samples queued and 4 read, 3 frames are waiting.
    if ((queue.size() - queueHead) / width < count) {
        *error = "the plug-in gave back more audio than it was given";
        return E_UNEXPECTED;
    }
    for (size_t i = 0; i < count; ++i) {
        Frame(queue.data() + queueHead, samples + i * width);
        queueHead += width;
    }
    return S_OK;
}

// Collects the modes that explain this frame, then extends the last run or starts another. For
// input 0.5, 0.25 and the same output only mode 0 fits, so fits is 1. Mono input stands for both
// sides, and only the left result is compared.
void CGateTimeline::Frame(const float* in, const float* out)
{
    const float l = in[0];
    const float r = channels == 2 ? in[1] : l;
    unsigned fits = 0;
    for (int m = 0; m < kModes; ++m) {
        float ml = 0, mr = 0;
        GateModeFrame(m, l, r, &ml, &mr);
        if (ml == out[0] && (channels == 1 || mr == out[1])) fits |= 1u << m;
    }
    if (!runs.empty()) {
        GateRun& run = runs.back();
        // A run keeps the modes that fit all its frames, so the set can only shrink. A frame
        // sharing none of them starts a new run even without a crossfade; that is how a plain mode
        // change shows up.
        if (!run.crossfade && (run.modes & fits) != 0) {
            run.modes &= fits;
            ++run.end;
            run.unclear = fits == kAllModes ? run.unclear + 1 : 0;
        } else if (run.crossfade && fits == 0) {
            ++run.end;
        } else if (!run.crossfade && fits == 0 && run.unclear > 0) {
            // A crossfade may have begun anywhere in the silent frames: it
            // is taken to begin with them.
            const LONGLONG from = run.end - run.unclear;
            // The whole run was unclear, so it becomes the crossfade itself. This can leave two
            // crossfades side by side, which Finish joins.
            if (from == run.start) {
                run = GateRun{from, frames + 1, true, 0, 0};
            } else {
                run.end = from;
                run.unclear = 0;
                runs.push_back(GateRun{from, frames + 1, true, 0, 0});
            }
        } else {
            runs.push_back(GateRun{frames, frames + 1, fits == 0, fits, fits == kAllModes ? 1 : 0});
        }
    } else {
        runs.push_back(GateRun{frames, frames + 1, fits == 0, fits, fits == kAllModes ? 1 : 0});
    }
    Bin(in, out);
    ++frames;
}

// Runs before frames is incremented, so frames is the number of frames already binned.
void CGateTimeline::Bin(const float* in, const float* out)
{
    if (bins.empty() || inBin == binFrames) {
        // Halves the bins by doubling their length. With 16 columns, 32 bins of 1 frame become 16
        // of 2, and inBin is 32 - 15 * 2 = 2: the last bin is full, which is why the test below is
        // made again.
        if (bins.size() >= 2 * columns) {
            std::vector<WaveBin> merged;
            merged.reserve(columns + 1);
            for (size_t i = 0; i < bins.size(); i += 2)
                merged.push_back(i + 1 < bins.size() ? Merged(bins[i], bins[i + 1]) : bins[i]);
            bins = std::move(merged);
            binFrames *= 2;
            inBin = frames - static_cast<LONGLONG>(bins.size() - 1) * binFrames;
        }
        if (bins.empty() || inBin == binFrames) {
            bins.emplace_back();
            inBin = 0;
        }
    }
    WaveBin& b = bins.back();
    for (int c = 0; c < 2; ++c) {
        // In mono both sides of the bin are filled from the one channel.
        const int k = c < channels ? c : 0;
        const float vi = Finite(in[k]);
        const float vo = Finite(out[k]);
        // The first frame sets the bounds; starting from the default zeros would stretch every bin
        // to include 0.
        if (!b.used) {
            b.inMin[c] = b.inMax[c] = vi;
            b.outMin[c] = b.outMax[c] = vo;
        } else {
            b.inMin[c] = std::min(b.inMin[c], vi);
            b.inMax[c] = std::max(b.inMax[c], vi);
            b.outMin[c] = std::min(b.outMin[c], vo);
            b.outMax[c] = std::max(b.outMax[c], vo);
        }
        peak = std::max({peak, std::fabs(vi), std::fabs(vo)});
    }
    b.used = true;
    ++inBin;
}

// Preferring the expected mode keeps ambiguous frames from reading as mode changes. If left equals
// right at 0.5, modes 0, 2, 3, 5 and 7 all fit: with 3 expected the answer is 3, with 4 expected
// it is 0.
int CGateTimeline::ModeOf(const GateRun& run, int expected) const
{
    if (run.crossfade) return -1;
    if (run.modes & Bit(expected)) return expected;
    // A frame of silence is every mode at once: Silence is tried first.
    static const int order[] = {1, 0, 5, 2, 3, 4, 6, 7};
    for (int m : order)
        if (run.modes & Bit(m)) return m;
    return -1;
}

// Works in two passes: first the runs are cleaned up, so that no two crossfades are neighbours,
// then they are walked in order with the gate's state to produce the events.
void CGateTimeline::Finish()
{
    // Fold coincidences inside crossfades into them.
    std::vector<GateRun> folded;
    for (size_t i = 0; i < runs.size(); ++i) {
        const GateRun& run = runs[i];
        const bool between = !run.crossfade && !folded.empty() && folded.back().crossfade && i + 1 < runs.size() &&
                             runs[i + 1].crossfade;
        if (between && (run.end - run.start < kShortestRest || run.modes == kAllModes)) {
            // Takes in the short run and the crossfade after it; the result stays last in folded,
            // so a chain of such coincidences collapses into one crossfade.
            folded.back().end = runs[i + 1].end;
            ++i;
            continue;
        }
        if (run.crossfade && !folded.empty() && folded.back().crossfade) {
            folded.back().end = run.end;
            continue;
        }
        folded.push_back(run);
    }
    runs = std::move(folded);

    events.clear();
    openDuring.assign(runs.size(), false);
    modeDuring.assign(runs.size(), -1);
    bool open = false;
    // The modes in force while closed and while open. They follow the changes found on the way,
    // and the members keep the starting values.
    int p = passive, a = active;
    GateEvent start;
    start.kind = GateEvent::Start;
    start.to = runs.empty() || runs[0].crossfade ? p : ModeOf(runs[0], p);
    events.push_back(start);
    for (size_t i = 0; i < runs.size(); ++i) {
        const GateRun& run = runs[i];
        if (!run.crossfade) {
            // A reference, so that storing the new mode below also changes what later runs are
            // compared with.
            int& expected = open ? a : p;
            if ((run.modes & Bit(expected)) == 0) {
                const int now = ModeOf(run, expected);
                // A differing mode in the very first run is no change, so it corrects the start
                // event instead of adding one.
                if (i > 0) {
                    GateEvent e;
                    e.kind = open ? GateEvent::ActiveChanges : GateEvent::PassiveChanges;
                    e.frame = run.start;
                    e.from = expected;
                    e.to = now;
                    e.open = open;
                    events.push_back(e);
                } else {
                    events[0].to = now;
                }
                expected = now;
            }
            openDuring[i] = open;
            modeDuring[i] = expected;
            continue;
        }
        const GateRun* next = i + 1 < runs.size() ? &runs[i + 1] : nullptr;
        int& from = open ? a : p;
        int& to = open ? p : a;
        GateEvent e;
        e.frame = run.start;
        e.length = run.end - run.start;
        e.from = from;
        // With passive 0 and active 2, a following run that fits only 0 means the gate never got
        // through. A run that fits both, such as silence, counts as a completed fade, and so does
        // a crossfade at the end of the audio.
        if (next && (next->modes & Bit(from)) && !(next->modes & Bit(to))) {
            // Back where it started: the fade turned before it was through.
            e.kind = GateEvent::OpensAndCloses;
            e.to = from;
            e.open = open;
        } else {
            // The target mode changed during the fade. Storing it through the reference makes the
            // next run fit its expected mode, so no separate change event follows.
            if (next && (next->modes & Bit(to)) == 0) to = ModeOf(*next, to);
            e.kind = open ? GateEvent::Closes : GateEvent::Opens;
            e.to = to;
            open = !open;
            e.open = open;
        }
        // A crossfade is marked with the state it leads to; its modeDuring stays -1.
        openDuring[i] = open;
        events.push_back(e);
    }
    GateEvent end;
    end.kind = GateEvent::End;
    end.frame = frames;
    end.open = open;
    events.push_back(end);
}
