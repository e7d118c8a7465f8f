// Kernels for every pair of channel modes. The packed stereo loop is written
// with SSE on x86-64: a vector holds two frames [L0 R0 L1 R1], each mode is a
// shuffle plus at most one operation, and every lane does exactly the scalar
// operations of ChannelModes.h in the same order, so the result is the same
// bit for bit (no fused multiply-add, nothing reassociated). Pairs that would
// need several kinds of shuffle split the frames into planar lefts and rights
// instead. Where the processor has AVX the settled-fade loop, which carries
// nearly all frames, runs the same lane operations on twice as many frames at
// a time; the choice is made once, when the module loads. A moving fade is
// short (at most 201 frames per swing) and uses the SSE loop.
#include "engine/ProcessKernels.h"

#include "engine/ChannelModes.h"

#include <array>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define NDX_HAVE_AVX_KERNELS 1
#define NDX_AVX __attribute__((target("avx")))
#endif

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

// ---- packed stereo -------------------------------------------------------

#if defined(__SSE2__)

template <int32_t M>
inline __m128 ModeVec(__m128 v)
{
    const __m128 l = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 0, 0)); // L0 L0 L1 L1
    const __m128 r = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 1, 1)); // R0 R0 R1 R1
    if constexpr (M == Normal) return v;
    else if constexpr (M == LeftOnly) return l;
    else if constexpr (M == RightOnly) return r;
    else if constexpr (M == CenterCancel) return _mm_sub_ps(l, r);
    else if constexpr (M == SwapChannels) return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1));
    else if constexpr (M == AmpMod) return _mm_mul_ps(l, r);
    else if constexpr (M == Mono) return _mm_mul_ps(_mm_add_ps(l, r), _mm_set1_ps(0.5f));
    else return _mm_setzero_ps();
}

// (1 - f) * P + f * A, lane by lane; rest = 1 - f was computed as a float.
template <int32_t P, int32_t A>
inline __m128 MixVec(__m128 v, __m128 rest, __m128 fade)
{
    return _mm_add_ps(_mm_mul_ps(rest, ModeVec<P>(v)), _mm_mul_ps(fade, ModeVec<A>(v)));
}

// The planar form: l and r hold the left and the right samples of four
// frames. A mode needs no shuffle here, and a mode whose two outputs are
// equal computes them once.
template <int32_t M>
inline void PlanarMode(__m128 l, __m128 r, __m128* left, __m128* right)
{
    if constexpr (M == Normal) { *left = l; *right = r; }
    else if constexpr (M == LeftOnly) { *left = *right = l; }
    else if constexpr (M == RightOnly) { *left = *right = r; }
    else if constexpr (M == CenterCancel) { *left = *right = _mm_sub_ps(l, r); }
    else if constexpr (M == SwapChannels) { *left = r; *right = l; }
    else if constexpr (M == AmpMod) { *left = *right = _mm_mul_ps(l, r); }
    else if constexpr (M == Mono) { *left = *right = _mm_mul_ps(_mm_add_ps(l, r), _mm_set1_ps(0.5f)); }
    else { *left = *right = _mm_setzero_ps(); }
}

#endif

// Modes that the interleaved loop computes with a shuffle, per kind of
// shuffle: duplicated lefts, duplicated rights, swapped pairs. With at most
// one kind between the two modes the interleaved loop is the cheaper one;
// with more, splitting the frames into planar lefts and rights (two shuffles
// in, two out) costs less and lets equal outputs share their arithmetic.
constexpr int ShuffleKinds(int32_t p, int32_t a)
{
    auto uses = [&](auto pred) { return pred(p) || pred(a); };
    const bool dupLeft = uses([](int32_t m) { return m == LeftOnly || m == CenterCancel || m == AmpMod || m == Mono; });
    const bool dupRight = uses([](int32_t m) { return m == RightOnly || m == CenterCancel || m == AmpMod || m == Mono; });
    const bool swap = uses([](int32_t m) { return m == SwapChannels; });
    return int(dupLeft) + int(dupRight) + int(swap);
}

template <int32_t P, int32_t A>
inline constexpr bool kPlanar = ShuffleKinds(P, A) > 1;

template <int32_t P, int32_t A>
inline void MixFrame(const float* src, float* dst, float fade)
{
    const float l = src[0];
    const float r = src[1];
    const StereoPair p = ModePair<P>(l, r);
    const StereoPair a = ModePair<A>(l, r);
    dst[0] = MixChannel(fade, p.left, a.left);
    dst[1] = MixChannel(fade, p.right, a.right);
}

// Each step loads its frames before it stores them, so in == out is safe.
template <int32_t P, int32_t A>
void StereoConstant(const float* in, float* out, size_t n, float fade)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 f = _mm_set1_ps(fade);
    const __m128 rest = _mm_set1_ps(1.0f - fade);
    if constexpr (kPlanar<P, A>) {
        for (; i + 4 <= n; i += 4) {
            const __m128 v0 = _mm_loadu_ps(in + 2 * i);     // L0 R0 L1 R1
            const __m128 v1 = _mm_loadu_ps(in + 2 * i + 4); // L2 R2 L3 R3
            const __m128 l = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 r = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1));
            __m128 pl, pr, al, ar;
            PlanarMode<P>(l, r, &pl, &pr);
            PlanarMode<A>(l, r, &al, &ar);
            const __m128 ol = _mm_add_ps(_mm_mul_ps(rest, pl), _mm_mul_ps(f, al));
            const __m128 orr = _mm_add_ps(_mm_mul_ps(rest, pr), _mm_mul_ps(f, ar));
            _mm_storeu_ps(out + 2 * i, _mm_unpacklo_ps(ol, orr));
            _mm_storeu_ps(out + 2 * i + 4, _mm_unpackhi_ps(ol, orr));
        }
    }
    for (; i + 4 <= n; i += 4) {
        const __m128 v0 = _mm_loadu_ps(in + 2 * i);
        const __m128 v1 = _mm_loadu_ps(in + 2 * i + 4);
        const __m128 o0 = MixVec<P, A>(v0, rest, f);
        const __m128 o1 = MixVec<P, A>(v1, rest, f);
        _mm_storeu_ps(out + 2 * i, o0);
        _mm_storeu_ps(out + 2 * i + 4, o1);
    }
#endif
    for (; i < n; ++i) MixFrame<P, A>(in + 2 * i, out + 2 * i, fade);
}

template <int32_t P, int32_t A>
void StereoRamp(const float* in, float* out, size_t n, const float* fades)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 one = _mm_set1_ps(1.0f);
    for (; i + 4 <= n; i += 4) {
        const __m128 f4 = _mm_loadu_ps(fades + i);
        const __m128 f0 = _mm_unpacklo_ps(f4, f4); // f0 f0 f1 f1
        const __m128 f1 = _mm_unpackhi_ps(f4, f4); // f2 f2 f3 f3
        const __m128 v0 = _mm_loadu_ps(in + 2 * i);
        const __m128 v1 = _mm_loadu_ps(in + 2 * i + 4);
        const __m128 o0 = MixVec<P, A>(v0, _mm_sub_ps(one, f0), f0);
        const __m128 o1 = MixVec<P, A>(v1, _mm_sub_ps(one, f1), f1);
        _mm_storeu_ps(out + 2 * i, o0);
        _mm_storeu_ps(out + 2 * i + 4, o1);
    }
#endif
    for (; i < n; ++i) MixFrame<P, A>(in + 2 * i, out + 2 * i, fades[i]);
}

#if defined(NDX_HAVE_AVX_KERNELS)

// The same lane operations as ModeVec, on [L0 R0 L1 R1 | L2 R2 L3 R3]; the
// 256-bit shuffles work within each half, exactly like two SSE shuffles.
template <int32_t M>
NDX_AVX inline __m256 ModeVec8(__m256 v)
{
    const __m256 l = _mm256_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 0, 0));
    const __m256 r = _mm256_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 1, 1));
    if constexpr (M == Normal) return v;
    else if constexpr (M == LeftOnly) return l;
    else if constexpr (M == RightOnly) return r;
    else if constexpr (M == CenterCancel) return _mm256_sub_ps(l, r);
    else if constexpr (M == SwapChannels) return _mm256_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1));
    else if constexpr (M == AmpMod) return _mm256_mul_ps(l, r);
    else if constexpr (M == Mono) return _mm256_mul_ps(_mm256_add_ps(l, r), _mm256_set1_ps(0.5f));
    else return _mm256_setzero_ps();
}

template <int32_t P, int32_t A>
NDX_AVX inline __m256 MixVec8(__m256 v, __m256 rest, __m256 fade)
{
    return _mm256_add_ps(_mm256_mul_ps(rest, ModeVec8<P>(v)), _mm256_mul_ps(fade, ModeVec8<A>(v)));
}

template <int32_t M>
NDX_AVX inline void PlanarMode8(__m256 l, __m256 r, __m256* left, __m256* right)
{
    if constexpr (M == Normal) { *left = l; *right = r; }
    else if constexpr (M == LeftOnly) { *left = *right = l; }
    else if constexpr (M == RightOnly) { *left = *right = r; }
    else if constexpr (M == CenterCancel) { *left = *right = _mm256_sub_ps(l, r); }
    else if constexpr (M == SwapChannels) { *left = r; *right = l; }
    else if constexpr (M == AmpMod) { *left = *right = _mm256_mul_ps(l, r); }
    else if constexpr (M == Mono) { *left = *right = _mm256_mul_ps(_mm256_add_ps(l, r), _mm256_set1_ps(0.5f)); }
    else { *left = *right = _mm256_setzero_ps(); }
}

// Eight frames in planar form. The shuffles work within each 128-bit half:
// l = [L0 L1 L4 L5 | L2 L3 L6 L7], and unpacking the results restores
// frames 0-3 and 4-7 in order.
template <int32_t P, int32_t A>
NDX_AVX inline void MixPlanar8(const float* in, float* out, __m256 rest, __m256 f)
{
    const __m256 v0 = _mm256_loadu_ps(in);
    const __m256 v1 = _mm256_loadu_ps(in + 8);
    const __m256 l = _mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 r = _mm256_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1));
    __m256 pl, pr, al, ar;
    PlanarMode8<P>(l, r, &pl, &pr);
    PlanarMode8<A>(l, r, &al, &ar);
    const __m256 ol = _mm256_add_ps(_mm256_mul_ps(rest, pl), _mm256_mul_ps(f, al));
    const __m256 orr = _mm256_add_ps(_mm256_mul_ps(rest, pr), _mm256_mul_ps(f, ar));
    _mm256_storeu_ps(out, _mm256_unpacklo_ps(ol, orr));
    _mm256_storeu_ps(out + 8, _mm256_unpackhi_ps(ol, orr));
}

template <int32_t P, int32_t A>
NDX_AVX void StereoConstantAvx(const float* in, float* out, size_t n, float fade)
{
    const __m256 f = _mm256_set1_ps(fade);
    const __m256 rest = _mm256_set1_ps(1.0f - fade);
    size_t i = 0;
    if constexpr (kPlanar<P, A>) {
        for (; i + 16 <= n; i += 16) {
            MixPlanar8<P, A>(in + 2 * i, out + 2 * i, rest, f);
            MixPlanar8<P, A>(in + 2 * i + 16, out + 2 * i + 16, rest, f);
        }
        for (; i + 8 <= n; i += 8) MixPlanar8<P, A>(in + 2 * i, out + 2 * i, rest, f);
    }
    // Four vectors a step: the loop's own counting and branching then stays
    // below the one store per vector that bounds it.
    for (; i + 16 <= n; i += 16) {
        const __m256 v0 = _mm256_loadu_ps(in + 2 * i);
        const __m256 v1 = _mm256_loadu_ps(in + 2 * i + 8);
        const __m256 v2 = _mm256_loadu_ps(in + 2 * i + 16);
        const __m256 v3 = _mm256_loadu_ps(in + 2 * i + 24);
        const __m256 o0 = MixVec8<P, A>(v0, rest, f);
        const __m256 o1 = MixVec8<P, A>(v1, rest, f);
        const __m256 o2 = MixVec8<P, A>(v2, rest, f);
        const __m256 o3 = MixVec8<P, A>(v3, rest, f);
        _mm256_storeu_ps(out + 2 * i, o0);
        _mm256_storeu_ps(out + 2 * i + 8, o1);
        _mm256_storeu_ps(out + 2 * i + 16, o2);
        _mm256_storeu_ps(out + 2 * i + 24, o3);
    }
    for (; i + 8 <= n; i += 8) {
        const __m256 v0 = _mm256_loadu_ps(in + 2 * i);
        const __m256 v1 = _mm256_loadu_ps(in + 2 * i + 8);
        const __m256 o0 = MixVec8<P, A>(v0, rest, f);
        const __m256 o1 = MixVec8<P, A>(v1, rest, f);
        _mm256_storeu_ps(out + 2 * i, o0);
        _mm256_storeu_ps(out + 2 * i + 8, o1);
    }
    for (; i + 4 <= n; i += 4) {
        _mm256_storeu_ps(out + 2 * i, MixVec8<P, A>(_mm256_loadu_ps(in + 2 * i), rest, f));
    }
    for (; i < n; ++i) MixFrame<P, A>(in + 2 * i, out + 2 * i, fade);
}

bool DetectAvx()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx");
}

const bool kHasAvx = DetectAvx();
bool kUseAvx = kHasAvx;

#endif

// ---- any other layout ----------------------------------------------------

template <int32_t P, int32_t A, class FadeAt>
void StridedMix(const FrameBlock& b, size_t first, size_t n, FadeAt fadeAt)
{
    const bool inPair = b.inChannels >= 2;
    const bool outPair = b.outChannels >= 2;
    auto frame = [&](size_t k) {
        const float* src = b.in + (first + k) * b.inStride;
        // Both channels are read before anything of the frame is written.
        const float l = src[0];
        const float r = inPair ? src[1] : l;
        const float f = fadeAt(k);
        const StereoPair p = ModePair<P>(l, r);
        const StereoPair a = ModePair<A>(l, r);
        const float left = MixChannel(f, p.left, a.left);
        const float right = MixChannel(f, p.right, a.right);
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

template <int32_t P, int32_t A>
void MixConstant(const FrameBlock& b, size_t first, size_t n, float fade)
{
    if (b.path == FrameBlock::Stereo) {
        StereoConstant<P, A>(b.in + 2 * first, b.out + 2 * first, n, fade);
    } else {
        StridedMix<P, A>(b, first, n, [fade](size_t) { return fade; });
    }
}

#if defined(NDX_HAVE_AVX_KERNELS)
// The same with the wide loop. The scalar code of the strided path compiled
// for AVX performs the same operations (AVX brings no fused multiply-add).
template <int32_t P, int32_t A>
NDX_AVX void MixConstantAvx(const FrameBlock& b, size_t first, size_t n, float fade)
{
    if (b.path == FrameBlock::Stereo) {
        StereoConstantAvx<P, A>(b.in + 2 * first, b.out + 2 * first, n, fade);
    } else {
        StridedMix<P, A>(b, first, n, [fade](size_t) { return fade; });
    }
}
#endif

template <int32_t P, int32_t A>
void MixRamp(const FrameBlock& b, size_t first, size_t n, const float* fades)
{
    if (b.path == FrameBlock::Stereo) {
        StereoRamp<P, A>(b.in + 2 * first, b.out + 2 * first, n, fades);
    } else {
        StridedMix<P, A>(b, first, n, [fades](size_t k) { return fades[k]; });
    }
}

template <size_t... I>
constexpr std::array<MixKernels, sizeof...(I)> MakeTable(std::index_sequence<I...>)
{
    return {{MixKernels{&MixConstant<I / kModeCount, I % kModeCount>, &MixRamp<I / kModeCount, I % kModeCount>}...}};
}

// Indexed by passive * 8 + active.
constexpr auto kKernelTable = MakeTable(std::make_index_sequence<kModeCount * kModeCount>{});

#if defined(NDX_HAVE_AVX_KERNELS)
template <size_t... I>
constexpr std::array<MixKernels, sizeof...(I)> MakeWideTable(std::index_sequence<I...>)
{
    return {{MixKernels{&MixConstantAvx<I / kModeCount, I % kModeCount>, &MixRamp<I / kModeCount, I % kModeCount>}...}};
}

constexpr auto kWideKernelTable = MakeWideTable(std::make_index_sequence<kModeCount * kModeCount>{});
#endif

} // namespace

bool UseWideKernels(bool on)
{
#if defined(NDX_HAVE_AVX_KERNELS)
    const bool previous = kUseAvx;
    kUseAvx = on && kHasAvx;
    return previous;
#else
    (void)on;
    return false;
#endif
}

bool WideKernelsAvailable()
{
#if defined(NDX_HAVE_AVX_KERNELS)
    return kHasAvx;
#else
    return false;
#endif
}

const MixKernels& KernelsFor(int32_t passiveMode, int32_t activeMode)
{
    const size_t index = size_t(KernelMode(passiveMode) * kModeCount + KernelMode(activeMode));
#if defined(NDX_HAVE_AVX_KERNELS)
    if (kUseAvx) return kWideKernelTable[index];
#endif
    return kKernelTable[index];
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
