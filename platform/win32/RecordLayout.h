// Sizes and offsets of the records the module and the system hand each
// other, for the target being built (they follow from the pointer size).
// One set of numbers holds both sides to the same layout: our declarations
// assert them beside each record, and on Windows the back end asserts them
// for the system's own headers (platform/windows/LayoutChecks.cpp), so a
// declaration that drifts from the system's fails the build on that target.
// Plain C++ only: this header is included on both sides of that line.
#pragma once

#include <cstddef>

namespace ndx::layout {

constexpr size_t kPtr = sizeof(void*);
constexpr bool k64 = kPtr == 8;

namespace am_media_type {
constexpr size_t size = k64 ? 88 : 72, formattype = 44, pUnk = k64 ? 64 : 60, cbFormat = k64 ? 72 : 64,
                 pbFormat = k64 ? 80 : 68;
}
namespace pin_info {
constexpr size_t size = k64 ? 272 : 264, dir = kPtr, achName = kPtr + 4;
}
namespace filter_info {
constexpr size_t size = 256 + kPtr, pGraph = 256;
}
namespace regfilter2 {
constexpr size_t size = k64 ? 24 : 16, cPins = 8, rgPins = k64 ? 16 : 12;
}
namespace regfilterpins {
constexpr size_t size = k64 ? 56 : 36, clsConnectsToFilter = k64 ? 24 : 20, strConnectsToPin = k64 ? 32 : 24,
                 nMediaTypes = k64 ? 40 : 28, lpMediaType = k64 ? 48 : 32;
}
namespace regpintypes {
constexpr size_t size = 2 * kPtr;
}
namespace proppageinfo {
constexpr size_t size = k64 ? 48 : 28, pszTitle = kPtr, sizeField = 2 * kPtr, pszDocString = 2 * kPtr + 8,
                 dwHelpContext = 4 * kPtr + 8;
}
namespace cauuid {
constexpr size_t size = 2 * kPtr, pElems = kPtr;
}
namespace quality {
constexpr size_t size = 24, Late = 8, TimeStamp = 16;
}
namespace msg {
constexpr size_t size = k64 ? 48 : 28, time = 4 * kPtr, pt = 4 * kPtr + 4;
}
namespace waveformatextensible {
constexpr size_t size = 40, Samples = 18, dwChannelMask = 20, SubFormat = 24;
}
namespace critical_section {
constexpr size_t size = k64 ? 40 : 24;
}

} // namespace ndx::layout
