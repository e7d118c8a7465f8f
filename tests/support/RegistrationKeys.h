// RegistrationKeys: the keys and values a filter's registration is expected
// to leave below HKEY_CLASSES_ROOT, as RegistryDump entries, for tests that
// compare a registration with what it should have written.
#pragma once

#include "tests/support/RegistryDump.h"

#include <string>

namespace testsupport {

// The filter category below CLSID where the mapper entries go.
constexpr char kFilterCategoryKey[] = "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}";
// A REG_SZ holding the null GUID, as a dump shows it.
constexpr char kNullGuidValue[] = "sz:{00000000-0000-0000-0000-000000000000}";

// A class key `classKey` ("CLSID\\{...}") named `name`, served in-process
// from `modulePath` with the "Both" threading model.
Dump InprocServerKeys(const std::string& classKey, const std::string& name, const std::string& modulePath);

// One pin of a mapper entry at `pin` (".../Pins\\000N") with one media type
// record of null major and sub types, neither rendered, zero nor many.
Dump MapperPinKeys(const std::string& pin, const char* name, bool output, const char* connectsTo);

} // namespace testsupport
