// Two's-complement wrapping arithmetic for values that come from the host.
// Host times and the samples a host converter answers can be anything; sums
// and differences of them wrap instead of overflowing into undefined
// behaviour.
#pragma once

#include <cstdint>

inline int64_t WrapAdd64(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

inline int64_t WrapSub64(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

// A 32-bit host-time difference, wrapped to 32 bits as the host's clock does.
inline int32_t WrapSub32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
