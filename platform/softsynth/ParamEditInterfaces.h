// The store's private edit interfaces: an editor reports user edits through
// IParamEditNotify, and the host registers its own IParamEditNotify through
// IParamEditHookup to see the same edits.
#pragma once

#include "platform/mediaparams/MediaParams.h"

constexpr IID IID_IParamEditHookup = MakeGuid("{F5011136-C416-48B9-8C35-E7C5F9AA6FDF}");
constexpr IID IID_IParamEditNotify = MakeGuid("{B8E0480A-E08D-4A5D-9228-248017032368}");

struct IParamEditNotify : IUnknown {
    STDMETHOD(BeginEdit)(DWORD* indices, DWORD count) = 0;
    // values[i] belongs to indices[i].
    STDMETHOD(EditValues)(DWORD* indices, DWORD count, MP_DATA* values) = 0;
    STDMETHOD(EndEdit)(DWORD* indices, DWORD count) = 0;
};

struct IParamEditHookup : IUnknown {
    // Keeps one reference on sink (null clears it).
    STDMETHOD(SetEditNotify)(IParamEditNotify* sink) = 0;
};
