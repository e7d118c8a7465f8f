// The base layer's registration routine: makes every class of a module's
// template table a COM in-process server in the registry and tells the
// filter mapper about every filter with setup data, or undoes both.
//
//   NDX_EXPORT HRESULT DllRegisterServer()
//   { return AMovieDllRegisterServer2(TRUE, g_Templates, g_cTemplates); }
//
// Keys written for each row, below HKEY_CLASSES_ROOT:
//   CLSID\{clsid}                  default = the row's display name (ANSI)
//   CLSID\{clsid}\InprocServer32   default = full path of the module file,
//                                  "ThreadingModel" = "Both"
#pragma once

#include "platform/dshow/ClassFactory.h"

// Register (TRUE) or unregister (FALSE) the count rows of templates.
//
// module is the module whose file the servers point at; null means the
// handle the module entry stored at process attach (DShowModuleHandle).
// Without either there is no module to register: E_UNEXPECTED, and nothing
// is written.
//
// Register: the COM keys of every row in order (the first failure ends it
// and is returned), then, with COM initialised on this thread (or already
// initialised for the multithreaded apartment), for each row
// with setup data the mapper entry is removed and written again (the
// second-generation mapper when it can be created, else the first-generation
// one; "no such entry" counts as success; the first failure ends the loop).
// Returns the mapper's last result.
//
// Unregister: the mapper entry of each row with setup data is removed ("no
// such entry" counts as success); only when all of that succeeded are the
// CLSID\{clsid} trees of every row removed, ignoring errors (a missing key
// is already removed). Returns the mapper's last result.
//
// Failures of the module path or of COM activation come back as HRESULTs;
// a malformed table (rows but no array, a negative count, a row without a
// class identifier) is E_POINTER or E_INVALIDARG before anything is written.
HRESULT AMovieDllRegisterServer2(BOOL bRegister, const CFactoryTemplate* templates, int count, void* module = nullptr);
