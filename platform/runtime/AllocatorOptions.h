// A private interface of the runtime's memory allocator: whether its samples
// offer ISilenceFlag. Host samples may or may not; a test host picks either.
#pragma once

#include "platform/com/Unknown.h"

constexpr IID IID_INdxAllocatorOptions = MakeGuid("{61A10B2A-840C-4005-A760-A38B6982C93C}");

struct INdxAllocatorOptions : IUnknown {
    // Applies to QueryInterface on every sample from now on (default: off).
    STDMETHOD(SetSilenceFlagOffered)(BOOL offered) = 0;
    STDMETHOD(GetSilenceFlagOffered)(BOOL* offered) = 0;
};
