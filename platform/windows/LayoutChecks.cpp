// The records whose layout our own headers give, checked against the
// system's headers on every Windows target. Our side asserts the same
// numbers beside each declaration (RecordLayout.h), so a declaration that
// drifts from the system's fails one of the two.
#include "platform/win32/RecordLayout.h"

#include <windows.h>

#include <dshow.h>
#include <ks.h>
#include <ksmedia.h>
#include <medparam.h>
#include <mmreg.h>
#include <ocidl.h>

// Compares the sizes and field offsets of the system's records with the constants in ndx::layout
// while compiling; nothing here runs. Each record has a namespace of constants there, which the
// two macros read. A mismatch stops the build and names the type or field. Records with pointers
// change with the pointer width, so their constants must suit the target being built.
#define NDX_CHECK_SIZE(type, ns) static_assert(sizeof(type) == ndx::layout::ns::size, #type)
// The constant's name is a separate argument because it can differ from the field's. The message
// is joined from both parts, as in "PIN_INFO.dir".
#define NDX_CHECK_FIELD(type, field, ns, name)                                                                         \
    static_assert(offsetof(type, field) == ndx::layout::ns::name, #type "." #field)

NDX_CHECK_SIZE(AM_MEDIA_TYPE, am_media_type);
NDX_CHECK_FIELD(AM_MEDIA_TYPE, formattype, am_media_type, formattype);
// Padding shows here: formattype ends at byte 60, so pUnk sits at 60 with 4-byte pointers but at
// 64 with 8-byte ones.
NDX_CHECK_FIELD(AM_MEDIA_TYPE, pUnk, am_media_type, pUnk);
NDX_CHECK_FIELD(AM_MEDIA_TYPE, cbFormat, am_media_type, cbFormat);
NDX_CHECK_FIELD(AM_MEDIA_TYPE, pbFormat, am_media_type, pbFormat);

NDX_CHECK_SIZE(PIN_INFO, pin_info);
NDX_CHECK_FIELD(PIN_INFO, dir, pin_info, dir);
NDX_CHECK_FIELD(PIN_INFO, achName, pin_info, achName);
NDX_CHECK_SIZE(FILTER_INFO, filter_info);
NDX_CHECK_FIELD(FILTER_INFO, pGraph, filter_info, pGraph);

NDX_CHECK_SIZE(REGFILTER2, regfilter2);
NDX_CHECK_FIELD(REGFILTER2, cPins, regfilter2, cPins);
NDX_CHECK_FIELD(REGFILTER2, rgPins, regfilter2, rgPins);
NDX_CHECK_SIZE(REGFILTERPINS, regfilterpins);
NDX_CHECK_FIELD(REGFILTERPINS, clsConnectsToFilter, regfilterpins, clsConnectsToFilter);
NDX_CHECK_FIELD(REGFILTERPINS, strConnectsToPin, regfilterpins, strConnectsToPin);
NDX_CHECK_FIELD(REGFILTERPINS, nMediaTypes, regfilterpins, nMediaTypes);
NDX_CHECK_FIELD(REGFILTERPINS, lpMediaType, regfilterpins, lpMediaType);
NDX_CHECK_SIZE(REGPINTYPES, regpintypes);

NDX_CHECK_SIZE(PROPPAGEINFO, proppageinfo);
NDX_CHECK_FIELD(PROPPAGEINFO, pszTitle, proppageinfo, pszTitle);
// The plain name size already stands for the size of the whole record.
NDX_CHECK_FIELD(PROPPAGEINFO, size, proppageinfo, sizeField);
NDX_CHECK_FIELD(PROPPAGEINFO, pszDocString, proppageinfo, pszDocString);
NDX_CHECK_FIELD(PROPPAGEINFO, dwHelpContext, proppageinfo, dwHelpContext);
NDX_CHECK_SIZE(CAUUID, cauuid);
NDX_CHECK_FIELD(CAUUID, pElems, cauuid, pElems);

NDX_CHECK_SIZE(Quality, quality);
NDX_CHECK_FIELD(Quality, Late, quality, Late);
NDX_CHECK_FIELD(Quality, TimeStamp, quality, TimeStamp);

NDX_CHECK_SIZE(MSG, msg);
NDX_CHECK_FIELD(MSG, time, msg, time);
NDX_CHECK_FIELD(MSG, pt, msg, pt);

NDX_CHECK_SIZE(WAVEFORMATEXTENSIBLE, waveformatextensible);
// WAVEFORMATEX is packed to 18 bytes, so Samples starts at 18, the channel mask at 20 and
// SubFormat at 24.
NDX_CHECK_FIELD(WAVEFORMATEXTENSIBLE, Samples, waveformatextensible, Samples);
NDX_CHECK_FIELD(WAVEFORMATEXTENSIBLE, dwChannelMask, waveformatextensible, dwChannelMask);
NDX_CHECK_FIELD(WAVEFORMATEXTENSIBLE, SubFormat, waveformatextensible, SubFormat);

NDX_CHECK_SIZE(CRITICAL_SECTION, critical_section);
// Size does not prove alignment: a byte array of equal size would pass the check above.
static_assert(alignof(CRITICAL_SECTION) == alignof(void*));

// These two the system's headers declare with the same fixed numbers as ours.
static_assert(sizeof(WAVEFORMATEX) == 18 && sizeof(ALLOCATOR_PROPERTIES) == 16);
// Five 4-byte fields and 32 two-byte characters of unit text put szLabel at 20 + 64 = 84; its own
// 64 bytes end at 148.
static_assert(sizeof(MP_PARAMINFO) == 148 && offsetof(MP_PARAMINFO, szLabel) == 84);
static_assert(sizeof(MP_ENVELOPE_SEGMENT) == 32 && offsetof(MP_ENVELOPE_SEGMENT, iCurve) == 24);
