// The module's class table: the gate filter (with the setup data the filter
// mapper records for it) and its property page. The entry, the class-object
// lookup and both registration functions read it.
#pragma once

#include "platform/dshow/ClassFactory.h"

extern const CFactoryTemplate g_Templates[];
extern const int g_cTemplates;

// The gate filter's mapper record: two pins that take any type.
extern const AMOVIESETUP_FILTER sudGateFilter;
