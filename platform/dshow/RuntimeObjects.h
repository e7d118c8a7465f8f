// Creation of the runtime's DirectShow objects from the base code: the memory
// allocator and the seeking pass-through. Both live in the per-process
// runtime and are reached through COM activation.
#pragma once

#include "platform/dshow/Interfaces.h"

// A new, uncommitted memory allocator (CLSID_MemoryAllocator).
HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator);

// A seeking pass-through aggregated by `outer` and bound to `pin` (the
// filter's input pin; not counted by the pass-through, so it must outlive
// it). On success *ppPassThru is the pass-through's non-delegating IUnknown,
// which the outer object owns and asks for IMediaSeeking / IMediaPosition.
HRESULT CreatePosPassThru(IUnknown* outer, BOOL renderer, IPin* pin, IUnknown** ppPassThru);
