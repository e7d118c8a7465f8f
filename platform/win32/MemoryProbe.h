// Memory probes for host buffers: they really probe, answering TRUE for
// unmapped or (for writes) read-only memory without faulting the process.
#pragma once

#include "platform/win32/Types.h"

#include <cstddef>

NDX_EXPORT BOOL NDX_WINAPI IsBadReadPtr(const void* p, UINT_PTR cb);
NDX_EXPORT BOOL NDX_WINAPI IsBadWritePtr(void* p, UINT_PTR cb);
