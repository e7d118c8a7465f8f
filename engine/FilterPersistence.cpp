// The filter's saved state: the framing base writes the version, and these
// hooks hand the data section to the processor under the filter lock, so a
// load waits for a buffer in progress and every sub-block sees either the
// old values or the new ones.
#include "engine/GateFilter.h"

HRESULT CGateFilter::WriteToStream(IStream* stream)
{
    CAutoLock guard(FilterLock());
    return SaveState(stream);
}

HRESULT CGateFilter::ReadFromStream(IStream* stream)
{
    CAutoLock guard(FilterLock());
    return LoadState(stream);
}

int CGateFilter::SizeMax()
{
    CAutoLock guard(FilterLock());
    return int(GetStateSize());
}
