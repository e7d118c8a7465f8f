// The runtime's two filter mappers: the second-generation one (IFilterMapper2)
// and the first-generation one (IFilterMapper). Both keep a filter's
// registration in HKEY_CLASSES_ROOT of the platform registry and nowhere else.
//
// Layout of one entry (all texts in the ANSI code page; every GUID in
// registry form, braces and upper-case digits):
//
//   HKEY_CLASSES_ROOT\CLSID\{category}\Instance\<instance>
//       "FriendlyName"       REG_SZ     the filter's name
//       "CLSID"              REG_SZ     the filter's class identifier
//       "Merit"              REG_DWORD  the filter's merit
//       Pins\<NNNN>                     one key per pin; NNNN is the pin's
//                                       index, decimal, at least four digits
//           "Name"              REG_SZ     pin name (absent for unnamed pins
//                                          of a version 2 record)
//           "Rendered"          REG_DWORD  0 or 1
//           "Output"            REG_DWORD  0 or 1
//           "ZeroInstances"     REG_DWORD  0 or 1
//           "ManyInstances"     REG_DWORD  0 or 1
//           "ConnectsToFilter"  REG_SZ     class identifier (named pins only)
//           "ConnectsToPin"     REG_SZ     pin name (named pins only)
//           "Instances"         REG_DWORD  version 2 records only
//           "Category"          REG_SZ     version 2 records that give one
//           Types\<NNNN>                   one key per media type
//               "MajorType"     REG_SZ
//               "SubType"       REG_SZ
//           Mediums\<NNNN>                 version 2 records only
//               "Medium"        REG_SZ
//               "Data1"         REG_DWORD
//               "Data2"         REG_DWORD
//
// <instance> is the instance name given to IFilterMapper2::RegisterFilter,
// or the filter's class identifier in registry form when none is given (the
// first-generation mapper always uses that). {category} is the default filter
// category CLSID_LegacyAmFilterCategory unless IFilterMapper2 names another;
// the first-generation mapper always uses the default one. A null GUID
// pointer in a setup record stands for the null GUID ("any type").
//
// Registering a filter replaces its whole entry, so registering twice leaves
// one entry. Removing the last entry of a category also removes the
// "Instance" key and the category key when the mapper left them empty (no
// values, no subkeys). A registration that fails part-way is removed again,
// so a failure never leaves a half-written entry behind.
//
// "Does not exist" is HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), 0x80070002,
// from every method that needs an existing entry or pin. An instance name
// that is empty or holds a backslash or a control character is E_INVALIDARG
// (it names a registry key, and must name exactly one). Neither mapper can be
// aggregated (CLASS_E_NOAGGREGATION).
#pragma once

#include "platform/dshow/Setup.h"

// Create a second-generation mapper (CLSID_FilterMapper2) or a first-generation
// one (CLSID_FilterMapper) and ask it for iid. Each call gives a new object.
NDX_EXPORT HRESULT NdxCreateFilterMapper2(IUnknown* outer, REFIID iid, void** ppv);
NDX_EXPORT HRESULT NdxCreateFilterMapper(IUnknown* outer, REFIID iid, void** ppv);
