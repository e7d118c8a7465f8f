// The eight channel modes, each written once: what it makes of a frame's
// first two channels. Every kernel in ProcessKernels is generated from these
// definitions (the scalar frame, the planar and the interleaved vector loops,
// narrow and wide), so all of them perform the same operations in the same
// order and give the same bits. The crossfade of the two modes' results is
// here too.
#pragma once

#include "params/ParamTable.h"

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

// How a mode's two outputs follow from the frame's left and right.
enum class ModeShape : uint8_t {
    Through, // left stays left and right stays right
    Crossed, // the two change places
    Shared,  // both channels carry one value, the mode's Both(l, r)
};

// A constant in every lane of V: a float, a vector of floats, or a class
// that takes a float. A vector of more than four lanes is built from two
// copies of its half: code that is compiled for the narrow vectors first and
// inlined into a wide function later keeps that a single broadcast, where a
// wide list of elements would become one insert per lane.
template <class V, int... I>
[[gnu::always_inline]] inline V SplatLanes(float x, std::integer_sequence<int, I...>)
{
    constexpr int kLanes = sizeof...(I);
    if constexpr (kLanes <= 4) {
        return V{((void)I, x)...};
    } else {
        typedef float Half __attribute__((vector_size(sizeof(V) / 2)));
        const Half half = SplatLanes<Half>(x, std::make_integer_sequence<int, kLanes / 2>{});
        return __builtin_shufflevector(half, half, I...);
    }
}

template <class V>
[[gnu::always_inline]] constexpr V Splat(float x)
{
    if constexpr (std::is_arithmetic_v<V> || std::is_class_v<V>) {
        return V(x);
    } else {
        return SplatLanes<V>(x, std::make_integer_sequence<int, int(sizeof(V) / sizeof(float))>{});
    }
}

// The modes. A Shared mode's Both(l, r) is written over any lane type V (a
// float or a vector of floats) with the plain operators, so every kernel
// computes it alike. Like every function here that takes or gives a vector,
// it is always inlined: the wide kernels are compiled for AVX and the
// functions around them are not, and only an inlined copy shares its
// caller's way of passing a wide vector (a call would not, even unoptimised).
namespace modes {

template <ChannelMode Number, ModeShape Shape>
struct Mode {
    static constexpr ChannelMode kNumber = Number;
    static constexpr ModeShape kShape = Shape;
};

struct Normal : Mode<::Normal, ModeShape::Through> {};

struct Silence : Mode<::Silence, ModeShape::Shared> {
    template <class V>
    [[gnu::always_inline]] static constexpr V Both(V, V)
    {
        return Splat<V>(0.0f);
    }
};

struct LeftOnly : Mode<::LeftOnly, ModeShape::Shared> {
    template <class V>
    [[gnu::always_inline]] static constexpr V Both(V l, V)
    {
        return l;
    }
};

struct RightOnly : Mode<::RightOnly, ModeShape::Shared> {
    template <class V>
    [[gnu::always_inline]] static constexpr V Both(V, V r)
    {
        return r;
    }
};

// The plain difference, not halved.
struct CenterCancel : Mode<::CenterCancel, ModeShape::Shared> {
    template <class V>
    [[gnu::always_inline]] static constexpr V Both(V l, V r)
    {
        return l - r;
    }
};

struct SwapChannels : Mode<::SwapChannels, ModeShape::Crossed> {};

// Each channel modulates the other.
struct AmpMod : Mode<::AmpMod, ModeShape::Shared> {
    template <class V>
    [[gnu::always_inline]] static constexpr V Both(V l, V r)
    {
        return l * r;
    }
};

struct Mono : Mode<::Mono, ModeShape::Shared> {
    template <class V>
    [[gnu::always_inline]] static constexpr V Both(V l, V r)
    {
        return (l + r) * Splat<V>(0.5f);
    }
};

// Indexed by mode number.
using Table = std::tuple<Normal, Silence, LeftOnly, RightOnly, CenterCancel, SwapChannels, AmpMod, Mono>;

} // namespace modes

static_assert(std::tuple_size_v<modes::Table> == kModeCount);
static_assert(
    []<size_t... M>(std::index_sequence<M...>) {
        return ((std::tuple_element_t<M, modes::Table>::kNumber == int32_t(M)) && ...);
    }(std::make_index_sequence<kModeCount>{}),
    "the table follows the mode numbers");

template <int32_t M>
using ModeOf = std::tuple_element_t<size_t(M), modes::Table>;

// Mode numbers outside 0..7 give silence, exactly like Silence itself, so the
// kernels fold every such number onto Silence.
constexpr int32_t KernelMode(int32_t mode)
{
    return mode >= 0 && mode < kModeCount ? mode : Silence;
}

template <class V>
struct ChannelPair {
    V left;
    V right;
};

// A mode on lefts and rights held apart: one frame's (l, r) as floats, or
// the lefts and the rights of several frames as vectors. A Shared mode
// computes its value once for both channels.
template <class Mode, class V>
[[gnu::always_inline]] constexpr ChannelPair<V> ModeChannels(V l, V r)
{
    if constexpr (Mode::kShape == ModeShape::Through) {
        return {l, r};
    } else if constexpr (Mode::kShape == ModeShape::Crossed) {
        return {r, l};
    } else {
        const V both = Mode::Both(l, r);
        return {both, both};
    }
}

// The crossfade: (1 - f) * P + f * A, with rest = 1 - f computed as a float.
// Written out in full even at a fade of exactly 0 or 1: dropping the 0*x term
// would change signed zeros and stop Inf and NaN from propagating.
template <class V>
[[gnu::always_inline]] inline V Crossfade(V rest, V fade, V passive, V active)
{
    return rest * passive + fade * active;
}

// The crossfade of one channel of one frame.
inline float MixChannel(float fade, float passive, float active)
{
    return Crossfade(1.0f - fade, fade, passive, active);
}
