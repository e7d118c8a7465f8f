// The soft synths installed on this machine, found the way a soft-synth
// host finds them: one key per instrument under
// HKEY_CLASSES_ROOT\MfxSoftSynths, named by its class identifier, with a
// "Description"; the module that serves the class is the one its COM server
// key names. An instrument is created by class identifier alone, through COM.
#pragma once

#include "platform/com/Unknown.h"

#include <string>
#include <vector>

struct SoftSynthInfo {
    CLSID clsid{};
    std::string description; // "Description"; empty when absent or not text
    std::string serverPath;  // CLSID\{clsid}\InprocServer32's default; empty when not registered
};

// The installed soft synths, in the registry's key order. A missing
// MfxSoftSynths key is an empty list. Keys whose name is not a class
// identifier in registry form are not instruments and are left out. A
// registry that cannot be read gives its error (HRESULT_FROM_WIN32) and an
// empty list.
HRESULT ListSoftSynths(std::vector<SoftSynthInfo>& synths);

// Creates the instrument of class clsid through CoCreateInstance as an
// in-process server and asks it for iid.
HRESULT CreateSoftSynth(REFCLSID clsid, REFIID iid, void** ppv);

// Parses the registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (either
// case). FALSE for anything else; clsid is then left alone.
BOOL ClassIdFromText(const char* text, CLSID* clsid);
