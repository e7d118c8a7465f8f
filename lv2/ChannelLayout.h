// Between the host's layout (one array per channel) and the module's
// (interleaved frames): stereo is woven and unwoven eight frames at a time
// with AVX shuffles where the processor has them, else four at a time with
// SSE2. Shuffles move the bits unchanged. Mono needs no change.
#pragma once

#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define NDX_LAYOUT_X86 1
#endif

namespace channellayout {

namespace detail {

// Frames [from, frames) one at a time.
inline void InterleaveTail(const float* left, const float* right, float* to, size_t i, size_t frames)
{
    for (float* frame = to + 2 * i; i < frames; ++i, frame += 2) {
        frame[0] = left[i];
        frame[1] = right[i];
    }
}

inline void DeinterleaveTail(const float* from, float* left, float* right, size_t i, size_t frames)
{
    for (const float* frame = from + 2 * i; i < frames; ++i, frame += 2) {
        left[i] = frame[0];
        right[i] = frame[1];
    }
}

#if NDX_LAYOUT_X86
__attribute__((target("avx"))) inline size_t InterleaveAvx(const float* __restrict left, const float* __restrict right,
                                                           float* __restrict to, size_t frames)
{
    size_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        const __m256 l = _mm256_loadu_ps(left + i);
        const __m256 r = _mm256_loadu_ps(right + i);
        const __m256 low = _mm256_unpacklo_ps(l, r);  // l0 r0 l1 r1 | l4 r4 l5 r5
        const __m256 high = _mm256_unpackhi_ps(l, r); // l2 r2 l3 r3 | l6 r6 l7 r7
        _mm256_storeu_ps(to + 2 * i, _mm256_permute2f128_ps(low, high, 0x20));
        _mm256_storeu_ps(to + 2 * i + 8, _mm256_permute2f128_ps(low, high, 0x31));
    }
    return i;
}

__attribute__((target("avx"))) inline size_t DeinterleaveAvx(const float* __restrict from, float* __restrict left,
                                                             float* __restrict right, size_t frames)
{
    size_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        const __m256 a = _mm256_loadu_ps(from + 2 * i);         // frames 0-3
        const __m256 b = _mm256_loadu_ps(from + 2 * i + 8);     // frames 4-7
        const __m256 low = _mm256_permute2f128_ps(a, b, 0x20);  // l0 r0 l1 r1 | l4 r4 l5 r5
        const __m256 high = _mm256_permute2f128_ps(a, b, 0x31); // l2 r2 l3 r3 | l6 r6 l7 r7
        _mm256_storeu_ps(left + i, _mm256_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm256_storeu_ps(right + i, _mm256_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    return i;
}

inline size_t InterleaveSse(const float* __restrict left, const float* __restrict right, float* __restrict to,
                            size_t frames)
{
    size_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        const __m128 l = _mm_loadu_ps(left + i);
        const __m128 r = _mm_loadu_ps(right + i);
        _mm_storeu_ps(to + 2 * i, _mm_unpacklo_ps(l, r));
        _mm_storeu_ps(to + 2 * i + 4, _mm_unpackhi_ps(l, r));
    }
    return i;
}

inline size_t DeinterleaveSse(const float* __restrict from, float* __restrict left, float* __restrict right,
                              size_t frames)
{
    size_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        const __m128 a = _mm_loadu_ps(from + 2 * i);
        const __m128 b = _mm_loadu_ps(from + 2 * i + 4);
        _mm_storeu_ps(left + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(right + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    return i;
}

inline bool HasAvx()
{
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
}
#endif

} // namespace detail

// to[2i] = left[i], to[2i+1] = right[i]. No argument may overlap another.
inline void Interleave(const float* left, const float* right, float* to, size_t frames)
{
    size_t done = 0;
#if NDX_LAYOUT_X86
    done = detail::HasAvx() ? detail::InterleaveAvx(left, right, to, frames)
                            : detail::InterleaveSse(left, right, to, frames);
#endif
    detail::InterleaveTail(left, right, to, done, frames);
}

// left[i] = from[2i], right[i] = from[2i+1]. No argument may overlap another.
inline void Deinterleave(const float* from, float* left, float* right, size_t frames)
{
    size_t done = 0;
#if NDX_LAYOUT_X86
    done = detail::HasAvx() ? detail::DeinterleaveAvx(from, left, right, frames)
                            : detail::DeinterleaveSse(from, left, right, frames);
#endif
    detail::DeinterleaveTail(from, left, right, done, frames);
}

} // namespace channellayout
