// The runtime's own COM classes (memory allocator, seeking pass-through,
// filter mappers). The runtime installs this table in activation when it is
// loaded, so CoCreateInstance asks here first, before the registry.
#pragma once

#include "platform/com/Unknown.h"

// Creates an instance of one of the runtime's classes; CLASS_E_CLASSNOTAVAILABLE
// when clsid is not one of them.
NDX_EXPORT HRESULT NdxCreateRuntimeInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** ppv);
