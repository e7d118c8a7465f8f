// The soft-synth entries by which a host finds the plug-in:
// HKEY_CLASSES_ROOT\MfxSoftSynths\{clsid} with "Description" (the class's
// display name in the ANSI code page), "HelpFilePath" and "HelpFileTopic"
// (both empty), for every row of a class table that has filter setup data.
#pragma once

#include "platform/dshow/ClassFactory.h"

#include <string>

// "MfxSoftSynths\{clsid}".
std::string SoftSynthKeyName(REFCLSID clsid);

// Creates (or opens) the key of every row with setup data and sets its three
// values, rows in order. The first failure ends the work and is returned
// (HRESULT_FROM_WIN32 of the registry's error, E_OUTOFMEMORY); the keys
// written before it stay.
HRESULT WriteSoftSynthKeys(const CFactoryTemplate* templates, int count);

// Removes the tree HKEY_CLASSES_ROOT\MfxSoftSynths\{clsid} of every row
// (a row without one finds none, which is no error). Each removal stops at
// the first key of its tree that cannot be opened or deleted; the first such
// error is returned, after every row has been tried.
HRESULT RemoveSoftSynthKeys(const CFactoryTemplate* templates, int count);
