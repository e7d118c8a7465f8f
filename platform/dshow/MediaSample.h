// IMediaSample in published order, and the host's ISilenceFlag on samples.
#pragma once

#include "platform/dshow/MediaTypes.h"

constexpr IID IID_IMediaSample = MakeGuid("{56A8689A-0AD4-11CE-B03A-0020AF0BA770}");
constexpr IID IID_ISilenceFlag = MakeGuid("{447DA113-4AC8-4833-849A-2BA285E1E52B}");

struct IMediaSample : IUnknown {
    STDMETHOD(GetPointer)(BYTE** ppBuffer) = 0;
    STDMETHOD_(LONG, GetSize)() = 0;
    STDMETHOD(GetTime)(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    STDMETHOD(SetTime)(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
    STDMETHOD(IsSyncPoint)() = 0;
    STDMETHOD(SetSyncPoint)(BOOL sync) = 0;
    STDMETHOD(IsPreroll)() = 0;
    STDMETHOD(SetPreroll)(BOOL preroll) = 0;
    STDMETHOD_(LONG, GetActualDataLength)() = 0;
    STDMETHOD(SetActualDataLength)(LONG length) = 0;
    STDMETHOD(GetMediaType)(AM_MEDIA_TYPE** type) = 0;
    STDMETHOD(SetMediaType)(AM_MEDIA_TYPE* type) = 0;
    STDMETHOD(IsDiscontinuity)() = 0;
    STDMETHOD(SetDiscontinuity)(BOOL discontinuity) = 0;
    STDMETHOD(GetMediaTime)(LONGLONG* start, LONGLONG* end) = 0;
    STDMETHOD(SetMediaTime)(LONGLONG* start, LONGLONG* end) = 0;
};

// Offered by some host samples: the buffer's content is to be taken as silence.
struct ISilenceFlag : IUnknown {
    STDMETHOD_(LONG, GetSilent)() = 0;
    STDMETHOD(SetSilent)(LONG silent) = 0;
};
