// The expected registry entries of a filter registration.
#include "tests/support/RegistrationKeys.h"

namespace testsupport {

Dump InprocServerKeys(const std::string& classKey, const std::string& name, const std::string& modulePath)
{
    // A dump holds each key as an entry of its own besides its values, so the bare keys must be
    // listed too or a comparison of whole maps fails.
    return {
        {classKey, ""},
        {classKey + "|@", "sz:" + name},
        {classKey + "\\InprocServer32", ""},
        {classKey + "\\InprocServer32|@", "sz:" + modulePath},
        {classKey + "\\InprocServer32|ThreadingModel", "sz:Both"},
    };
}

// `name` and `connectsTo` are appended to a std::string, so neither may be null. An empty one
// gives "sz:", which is also how a dump shows a string value holding only its terminating zero.
Dump MapperPinKeys(const std::string& pin, const char* name, bool output, const char* connectsTo)
{
    return {
        {pin, ""},
        {pin + "|Name", std::string("sz:") + name},
        {pin + "|Rendered", "dword:0"},
        {pin + "|Output", output ? "dword:1" : "dword:0"},
        {pin + "|ZeroInstances", "dword:0"},
        {pin + "|ManyInstances", "dword:0"},
        {pin + "|ConnectsToFilter", kNullGuidValue},
        {pin + "|ConnectsToPin", std::string("sz:") + connectsTo},
        {pin + "\\Types", ""},
        {pin + "\\Types\\0000", ""},
        {pin + "\\Types\\0000|MajorType", kNullGuidValue},
        {pin + "\\Types\\0000|SubType", kNullGuidValue},
    };
}

} // namespace testsupport
