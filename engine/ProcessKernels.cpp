// Kernels for every pair of channel modes, generated from the one definition
// of each mode in ChannelModes.h. The packed stereo loops work on vectors of
// floats: interleaved, a vector holds frames [L0 R0 L1 R1 ...] and each mode
// is a shuffle plus at most one operation; pairs that would need several
// kinds of shuffle split the frames into planar lefts and rights instead.
// Every lane does exactly the scalar operations in the same order, so the
// result is the same bit for bit (no fused multiply-add, nothing
// reassociated). Where the processor has AVX the settled-fade loop, which
// carries nearly all frames, runs on vectors twice as wide; the choice is
// made once, when the module loads. A moving fade is short (at most 201
// frames per swing) and uses the narrow loop.
#include "engine/ProcessKernels.h"

#include "engine/ChannelModes.h"

#include <array>
#include <atomic>
#include <cstring>
#include <utility>

#if defined(__x86_64__) && defined(__GNUC__)
#define NDX_HAVE_WIDE_KERNELS 1
#define NDX_WIDE __attribute__((target("avx")))
#endif

#define NDX_INLINE [[gnu::always_inline]] inline

void FrameBlock::Classify(size_t frames)
{
    const auto inBegin = reinterpret_cast<uintptr_t>(in);
    const auto outBegin = reinterpret_cast<uintptr_t>(out);
    const uintptr_t inEnd = inBegin + frames * inStride * sizeof(float);
    const uintptr_t outEnd = outBegin + frames * outStride * sizeof(float);
    const bool overlap = frames != 0 && inBegin < outEnd && outBegin < inEnd;
    const bool packed = inChannels == 2 && outChannels == 2 && inStride == 2 && outStride == 2;
    // The packed loop reads a frame before it writes the same frame, which is
    // safe in place; any other overlap needs the frame-by-frame loop.
    path = packed && (!overlap || in == out) ? Stereo : Strided;
    // In shared memory a frame-by-frame walk is exact when no write reaches
    // an input frame still to be read: first to last while each output frame
    // starts at or before its input frame, last to first while it starts at
    // or after it. Both sides of one sample at the same sub-block offset are
    // always one or the other; for layouts that cross over the output may be
    // wrong, but nothing outside the two ranges is touched.
    backward = overlap && (outBegin > inBegin || (outBegin == inBegin && outStride > inStride));
}

namespace {

// ---- one frame -------------------------------------------------------------

template <int32_t P, int32_t A>
NDX_INLINE void MixFrame(float l, float r, float fade, float* left, float* right)
{
    const ChannelPair<float> p = ModeChannels<ModeOf<P>>(l, r);
    const ChannelPair<float> a = ModeChannels<ModeOf<A>>(l, r);
    *left = MixChannel(fade, p.left, a.left);
    *right = MixChannel(fade, p.right, a.right);
}

template <int32_t P, int32_t A>
NDX_INLINE void MixStereoFrame(const float* src, float* dst, float fade)
{
    MixFrame<P, A>(src[0], src[1], fade, &dst[0], &dst[1]);
}

// ---- packed stereo ---------------------------------------------------------

#if defined(__SSE2__)

// W floats as one vector, with the shuffles the loops use. Every shuffle
// stays within its 128-bit half, so a wide vector behaves exactly like two
// narrow ones side by side (and needs no lane-crossing instruction).
template <size_t W>
struct Lanes {
    typedef float V __attribute__((vector_size(W * sizeof(float))));
    static constexpr size_t kFloats = W;
    static constexpr size_t kFrames = W / 2; // interleaved stereo frames per vector

    NDX_INLINE static V Load(const float* p)
    {
        V v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    NDX_INLINE static void Store(float* p, V v) { std::memcpy(p, &v, sizeof v); }

    // Lane i of the result takes lane Index(i) of a (below W) or of b.
    template <class Index, size_t... I>
    NDX_INLINE static V Shuffle(V a, V b, std::index_sequence<I...>)
    {
        return __builtin_shufflevector(a, b, Index::At(I)...);
    }
    template <class Index>
    NDX_INLINE static V Shuffle(V a, V b)
    {
        return Shuffle<Index>(a, b, std::make_index_sequence<W>{});
    }

    struct DupLeftIndex {
        static constexpr int At(size_t i) { return int(i & ~size_t(1)); }
    };
    struct DupRightIndex {
        static constexpr int At(size_t i) { return int(i | 1); }
    };
    struct SwapIndex {
        static constexpr int At(size_t i) { return int(i ^ 1); }
    };
    // Within each half: lanes 0, 2 of a's half, then lanes 0, 2 of b's (plus one: 1, 3).
    template <size_t Odd>
    struct EvenIndex {
        static constexpr int At(size_t i)
        {
            const size_t half = i / 4 * 4;
            const size_t j = i % 4;
            return int(j < 2 ? half + 2 * j + Odd : W + half + 2 * (j - 2) + Odd);
        }
    };
    // Within each half: a's and b's lanes alternating, from the low pair (or the high pair).
    template <size_t High>
    struct UnpackIndex {
        static constexpr int At(size_t i)
        {
            const size_t half = i / 4 * 4;
            const size_t j = i % 4;
            return int((j % 2 ? W : 0) + half + 2 * High + j / 2);
        }
    };

    NDX_INLINE static V DupLeft(V v) { return Shuffle<DupLeftIndex>(v, v); }   // L0 L0 L1 L1
    NDX_INLINE static V DupRight(V v) { return Shuffle<DupRightIndex>(v, v); } // R0 R0 R1 R1
    NDX_INLINE static V SwapPairs(V v) { return Shuffle<SwapIndex>(v, v); }    // R0 L0 R1 L1
    // Two vectors of interleaved frames as their lefts and their rights; in a
    // wide vector l = [L0 L1 L4 L5 | L2 L3 L6 L7].
    NDX_INLINE static V Lefts(V a, V b) { return Shuffle<EvenIndex<0>>(a, b); }
    NDX_INLINE static V Rights(V a, V b) { return Shuffle<EvenIndex<1>>(a, b); }
    // Lefts and rights back to interleaved frames, the first and the second
    // vector's worth, in order.
    NDX_INLINE static V LowFrames(V l, V r) { return Shuffle<UnpackIndex<0>>(l, r); }
    NDX_INLINE static V HighFrames(V l, V r) { return Shuffle<UnpackIndex<1>>(l, r); }
};

using Narrow = Lanes<4>;
using Wide = Lanes<8>;

// A mode on interleaved frames [L0 R0 L1 R1 ...]. Lanes gives the shuffles:
// a Shared mode reads duplicated lefts [L0 L0 L1 L1 ...] and duplicated
// rights, which puts its value in both channels of each frame.
template <class Mode, class Lanes, class V>
NDX_INLINE V ModeInterleaved(V v)
{
    if constexpr (Mode::kShape == ModeShape::Through) {
        return v;
    } else if constexpr (Mode::kShape == ModeShape::Crossed) {
        return Lanes::SwapPairs(v);
    } else {
        return Mode::Both(Lanes::DupLeft(v), Lanes::DupRight(v));
    }
}

// Which inputs a Shared mode's value reads, found by evaluating Both on this
// stand-in for a lane: the interleaved form needs one shuffle per input read.
struct ModeReads {
    bool left = false;
    bool right = false;

    constexpr ModeReads(bool l, bool r) : left(l), right(r) {}
    constexpr explicit ModeReads(float) {} // a constant reads nothing
    friend constexpr ModeReads operator+(ModeReads a, ModeReads b) { return {a.left || b.left, a.right || b.right}; }
    friend constexpr ModeReads operator-(ModeReads a, ModeReads b) { return a + b; }
    friend constexpr ModeReads operator*(ModeReads a, ModeReads b) { return a + b; }
};

template <class Mode>
constexpr ModeReads ReadsOf()
{
    if constexpr (Mode::kShape == ModeShape::Shared) {
        return Mode::Both(ModeReads{true, false}, ModeReads{false, true});
    } else {
        return {false, false};
    }
}

// The kinds of shuffle the interleaved form of a mode pair needs: duplicated
// lefts, duplicated rights, swapped pairs. With at most one kind between the
// two modes the interleaved loop is the cheaper one; with more, splitting the
// frames into planar lefts and rights (two shuffles in, two out) costs less
// and lets equal outputs share their arithmetic.
template <class P, class A>
constexpr int InterleavedShuffleKinds()
{
    constexpr ModeReads p = ReadsOf<P>();
    constexpr ModeReads a = ReadsOf<A>();
    const bool swap = P::kShape == ModeShape::Crossed || A::kShape == ModeShape::Crossed;
    return int(p.left || a.left) + int(p.right || a.right) + int(swap);
}

template <class P, class A>
inline constexpr bool kPlanarPair = InterleavedShuffleKinds<P, A>() > 1;

template <class L, int32_t P, int32_t A>
NDX_INLINE typename L::V MixInterleaved(typename L::V v, typename L::V rest, typename L::V fade)
{
    return Crossfade(rest, fade, ModeInterleaved<ModeOf<P>, L>(v), ModeInterleaved<ModeOf<A>, L>(v));
}

// One planar step: two vectors of frames split into lefts and rights, both
// modes and the crossfade on each, and back.
template <class L, int32_t P, int32_t A>
NDX_INLINE void MixPlanar(const float* in, float* out, typename L::V rest, typename L::V fade)
{
    using V = typename L::V;
    const V v0 = L::Load(in);
    const V v1 = L::Load(in + L::kFloats);
    const V l = L::Lefts(v0, v1);
    const V r = L::Rights(v0, v1);
    const ChannelPair<V> p = ModeChannels<ModeOf<P>>(l, r);
    const ChannelPair<V> a = ModeChannels<ModeOf<A>>(l, r);
    const V left = Crossfade(rest, fade, p.left, a.left);
    const V right = Crossfade(rest, fade, p.right, a.right);
    L::Store(out, L::LowFrames(left, right));
    L::Store(out + L::kFloats, L::HighFrames(left, right));
}

// The settled-fade loop's steps. A planar step is two vectors split into
// lefts and rights; an interleaved step is one vector. Run does K of them:
// the interleaved ones all loaded, then mixed, then stored. Each step loads
// its frames before it stores them, so in == out is safe.
template <class L, int32_t P, int32_t A>
struct PlanarStep {
    using V = typename L::V;
    static constexpr size_t kFrames = L::kFloats;
    template <size_t... K>
    NDX_INLINE static void Run(const float* in, float* out, V rest, V fade, std::index_sequence<K...>)
    {
        (MixPlanar<L, P, A>(in + 2 * K * kFrames, out + 2 * K * kFrames, rest, fade), ...);
    }
};

template <class L, int32_t P, int32_t A>
struct InterleavedStep {
    using V = typename L::V;
    static constexpr size_t kFrames = L::kFrames;
    template <size_t... K>
    NDX_INLINE static void Run(const float* in, float* out, V rest, V fade, std::index_sequence<K...>)
    {
        const V v[] = {L::Load(in + K * L::kFloats)...};
        const V o[] = {MixInterleaved<L, P, A>(v[K], rest, fade)...};
        (L::Store(out + K * L::kFloats, o[K]), ...);
    }
};

// Rounds of U steps while they fit, for each U of the list in turn; returns
// the first frame not done.
template <class Step, size_t U, size_t... More>
NDX_INLINE size_t RunRounds(const float* in, float* out, size_t i, size_t n, typename Step::V rest,
                            typename Step::V fade, std::index_sequence<U, More...>)
{
    constexpr size_t frames = U * Step::kFrames;
    for (; n - i >= frames; i += frames) Step::Run(in + 2 * i, out + 2 * i, rest, fade, std::make_index_sequence<U>{});
    if constexpr (sizeof...(More) > 0) {
        return RunRounds<Step>(in, out, i, n, rest, fade, std::index_sequence<More...>{});
    } else {
        return i;
    }
}

// How the settled-fade loop of a lane width is unrolled: steps per round,
// widest first. The wide loop takes four interleaved vectors a round so that
// its own counting and branching stays below the one store per vector that
// bounds it.
template <class L>
struct Unrolling;
template <>
struct Unrolling<Narrow> {
    using Planar = std::index_sequence<1>;
    using Interleaved = std::index_sequence<2>;
};
template <>
struct Unrolling<Wide> {
    using Planar = std::index_sequence<2, 1>;
    using Interleaved = std::index_sequence<4, 2, 1>;
};

// n packed stereo frames at one fade.
template <class L, int32_t P, int32_t A>
NDX_INLINE void SettledStereo(const float* in, float* out, size_t n, float fade)
{
    using V = typename L::V;
    const V f = Splat<V>(fade);
    const V rest = Splat<V>(1.0f - fade);
    size_t i = 0;
    if constexpr (kPlanarPair<ModeOf<P>, ModeOf<A>>) {
        i = RunRounds<PlanarStep<L, P, A>>(in, out, i, n, rest, f, typename Unrolling<L>::Planar{});
    }
    i = RunRounds<InterleavedStep<L, P, A>>(in, out, i, n, rest, f, typename Unrolling<L>::Interleaved{});
    for (; i < n; ++i) MixStereoFrame<P, A>(in + 2 * i, out + 2 * i, fade);
}

// n packed stereo frames, frame k at fades[k]: two vectors of two frames a
// step, each frame's fade in both its lanes.
template <int32_t P, int32_t A>
void MovingStereo(const float* in, float* out, size_t n, const float* fades)
{
    using V = Narrow::V;
    const V one = Splat<V>(1.0f);
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const V f4 = Narrow::Load(fades + i);
        const V f0 = Narrow::LowFrames(f4, f4);  // f0 f0 f1 f1
        const V f1 = Narrow::HighFrames(f4, f4); // f2 f2 f3 f3
        const V v0 = Narrow::Load(in + 2 * i);
        const V v1 = Narrow::Load(in + 2 * i + 4);
        const V o0 = MixInterleaved<Narrow, P, A>(v0, one - f0, f0);
        const V o1 = MixInterleaved<Narrow, P, A>(v1, one - f1, f1);
        Narrow::Store(out + 2 * i, o0);
        Narrow::Store(out + 2 * i + 4, o1);
    }
    for (; i < n; ++i) MixStereoFrame<P, A>(in + 2 * i, out + 2 * i, fades[i]);
}

#else

// Without vectors: frame by frame.
template <class, int32_t P, int32_t A>
void SettledStereo(const float* in, float* out, size_t n, float fade)
{
    for (size_t i = 0; i < n; ++i) MixStereoFrame<P, A>(in + 2 * i, out + 2 * i, fade);
}

template <int32_t P, int32_t A>
void MovingStereo(const float* in, float* out, size_t n, const float* fades)
{
    for (size_t i = 0; i < n; ++i) MixStereoFrame<P, A>(in + 2 * i, out + 2 * i, fades[i]);
}

struct Narrow {};

#endif

// ---- any other layout ------------------------------------------------------

template <int32_t P, int32_t A, class FadeAt>
NDX_INLINE void StridedMix(const FrameBlock& b, size_t first, size_t n, FadeAt fadeAt)
{
    const bool inPair = b.inChannels >= 2;
    const bool outPair = b.outChannels >= 2;
    auto frame = [&](size_t k) {
        const float* src = b.in + (first + k) * b.inStride;
        // Both channels are read before anything of the frame is written.
        const float l = src[0];
        const float r = inPair ? src[1] : l;
        float left, right;
        MixFrame<P, A>(l, r, fadeAt(k), &left, &right);
        float* dst = b.out + (first + k) * b.outStride;
        dst[0] = left;
        if (outPair) dst[1] = right;
    };
    if (b.backward) {
        for (size_t k = n; k-- > 0;) frame(k);
    } else {
        for (size_t k = 0; k < n; ++k) frame(k);
    }
}

// ---- the kernels of a pair ---------------------------------------------------

template <class L, int32_t P, int32_t A>
NDX_INLINE void MixConstantWith(const FrameBlock& b, size_t first, size_t n, float fade)
{
    if (b.path == FrameBlock::Stereo) {
        SettledStereo<L, P, A>(b.in + 2 * first, b.out + 2 * first, n, fade);
    } else {
        StridedMix<P, A>(b, first, n, [fade](size_t) { return fade; });
    }
}

template <int32_t P, int32_t A>
void MixRamp(const FrameBlock& b, size_t first, size_t n, const float* fades)
{
    if (b.path == FrameBlock::Stereo) {
        MovingStereo<P, A>(b.in + 2 * first, b.out + 2 * first, n, fades);
    } else {
        StridedMix<P, A>(b, first, n, [fades](size_t k) { return fades[k]; });
    }
}

template <int32_t P, int32_t A>
struct NarrowKernels {
    static void Constant(const FrameBlock& b, size_t first, size_t n, float fade)
    {
        MixConstantWith<Narrow, P, A>(b, first, n, fade);
    }
};

#if defined(NDX_HAVE_WIDE_KERNELS)
// The same with the wide loop: everything below this entry is inlined into
// it and so compiled for AVX. The entry hands no vector to a function of the
// default target (that would be a call across two ABIs); it passes on the
// frames and the fade. The scalar code of the strided path compiled for AVX
// performs the same operations (AVX brings no fused multiply-add).
template <int32_t P, int32_t A>
struct WideKernels {
    NDX_WIDE static void Constant(const FrameBlock& b, size_t first, size_t n, float fade)
    {
        MixConstantWith<Wide, P, A>(b, first, n, fade);
    }
};

bool DetectAvx()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}
#endif

template <template <int32_t, int32_t> class Kernels, size_t... I>
constexpr std::array<MixKernels, sizeof...(I)> MakeTable(std::index_sequence<I...>)
{
    return {
        {MixKernels{&Kernels<I / kModeCount, I % kModeCount>::Constant, &MixRamp<I / kModeCount, I % kModeCount>}...}};
}

// Indexed by passive * 8 + active.
constexpr auto kNarrowTable = MakeTable<NarrowKernels>(std::make_index_sequence<kModeCount * kModeCount>{});
#if defined(NDX_HAVE_WIDE_KERNELS)
constexpr auto kWideTable = MakeTable<WideKernels>(std::make_index_sequence<kModeCount * kModeCount>{});
#endif

#if defined(NDX_HAVE_WIDE_KERNELS)
// Found once, when the module loads.
const bool kWideAvailable = DetectAvx();
#else
constexpr bool kWideAvailable = false;
#endif

// Whether KernelsFor hands out the wide loop: where the processor has it,
// unless a test or benchmark comparing the two loops turned it off through
// UseWideKernels. Atomic, so that switching it from another thread is no data
// race.
std::atomic<bool> wideLoopSelected{kWideAvailable};

} // namespace

bool WideKernelsAvailable()
{
    return kWideAvailable;
}

bool UseWideKernels(bool on)
{
    return wideLoopSelected.exchange(on && kWideAvailable, std::memory_order_relaxed);
}

const MixKernels& KernelsFor(int32_t passiveMode, int32_t activeMode)
{
    const size_t index = size_t(KernelMode(passiveMode)) * kModeCount + size_t(KernelMode(activeMode));
#if defined(NDX_HAVE_WIDE_KERNELS)
    if (wideLoopSelected.load(std::memory_order_relaxed)) return kWideTable[index];
#endif
    return kNarrowTable[index];
}

void CopyFrames(const FrameBlock& b, size_t frames)
{
    const bool inPair = b.inChannels >= 2;
    const bool outPair = b.outChannels >= 2;
    auto frame = [&](size_t i) {
        const float* src = b.in + i * b.inStride;
        const float l = src[0];
        const float r = inPair ? src[1] : l;
        float* dst = b.out + i * b.outStride;
        dst[0] = l;
        if (outPair) dst[1] = r;
    };
    if (b.backward) {
        for (size_t i = frames; i-- > 0;) frame(i);
    } else {
        for (size_t i = 0; i < frames; ++i) frame(i);
    }
}
