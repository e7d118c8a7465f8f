// Between the host's layout (one array per channel) and the module's
// (interleaved frames): stereo is woven and unwoven four frames at a time
// with SSE2 shuffles, which move the bits unchanged. Mono needs no change.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace channellayout {

// to[2i] = left[i], to[2i+1] = right[i]. No argument may overlap another.
inline void Interleave(const float* __restrict left, const float* __restrict right, float* __restrict to,
                       size_t frames)
{
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= frames; i += 4) {
        const __m128 l = _mm_loadu_ps(left + i);
        const __m128 r = _mm_loadu_ps(right + i);
        _mm_storeu_ps(to + 2 * i, _mm_unpacklo_ps(l, r));
        _mm_storeu_ps(to + 2 * i + 4, _mm_unpackhi_ps(l, r));
    }
#endif
    for (float* frame = to + 2 * i; i < frames; ++i, frame += 2) {
        frame[0] = left[i];
        frame[1] = right[i];
    }
}

// left[i] = from[2i], right[i] = from[2i+1]. No argument may overlap another.
inline void Deinterleave(const float* __restrict from, float* __restrict left, float* __restrict right,
                         size_t frames)
{
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= frames; i += 4) {
        const __m128 a = _mm_loadu_ps(from + 2 * i);
        const __m128 b = _mm_loadu_ps(from + 2 * i + 4);
        _mm_storeu_ps(left + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(right + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
#endif
    for (const float* frame = from + 2 * i; i < frames; ++i, frame += 2) {
        left[i] = frame[0];
        right[i] = frame[1];
    }
}

} // namespace channellayout
