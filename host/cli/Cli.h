// What every nodrix command shares: the two kinds of failure and their exit
// codes, the option scanner, and the words that every --help repeats.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

constexpr int kExitFailed = 1; // the run failed: a file, the registry, the plug-in
constexpr int kExitUsage = 2;  // the command line is wrong

// Thrown by a command; main prints it after the command's name and exits
// with its code. Usage errors also point at the command's --help.
class Failure : public std::runtime_error {
public:
    Failure(int code, const std::string& message) : std::runtime_error(message), exitCode(code) {}
    int Code() const { return exitCode; }

private:
    int exitCode;
};

[[noreturn]] inline void UsageError(const std::string& message)
{
    throw Failure(kExitUsage, message);
}
[[noreturn]] inline void RunError(const std::string& message)
{
    throw Failure(kExitFailed, message);
}

struct OptionSpec {
    const char* name; // long name without the dashes, "midi"
    char shortName;   // 'm', or 0
    bool takesValue;
    bool repeatable;
};

// The command's arguments, scanned against its options. Long options take
// their value as "--name VALUE" or "--name=VALUE", short ones as "-m VALUE";
// "--" ends the options. An unknown option, a missing value, a value given
// to a switch and a second use of a single option are usage errors.
class Args {
public:
    Args(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs);

    bool Help() const { return help; }
    bool Has(const char* name) const;
    // The single value (empty when not given).
    std::string Value(const char* name) const;
    std::vector<std::string> Values(const char* name) const;
    const std::vector<std::string>& Positional() const { return positional; }

    // Integer option in [min, max]; `fallback` when not given.
    long long Integer(const char* name, long long min, long long max, long long fallback) const;

private:
    struct Given {
        std::string name;
        std::string value;
    };
    std::vector<Given> given;
    std::vector<std::string> positional;
    bool help = false;
};

// `text` broken at blanks into lines of at most 80 columns, every line
// after the first indented by `indent` blanks; ends in a newline.
std::string Wrapped(const std::string& text, size_t indent);

// The paragraph every command's --help ends with.
std::string RegistryHelp();
// The registry file in use, in words.
std::string RegistryWhere();

} // namespace cli

#include "host/player/ParamArgs.h"
#include "host/player/Plugin.h"

#include <memory>

namespace cli {

// The plug-in from `modulePath` (--module) or, when empty, the registry
// (registering the bundled module on first use, and saying so).
std::unique_ptr<CPlugin> OpenPlugin(const std::string& modulePath);
CParamCatalog CatalogOf(CPlugin& plugin);
// --set and --automate values; a bad one is a usage error.
std::vector<ParamSetting> ParseSettings(const CParamCatalog& catalog, const std::vector<std::string>& texts);
std::vector<ParamAutomation> ParseAutomations(const CParamCatalog& catalog, const std::vector<std::string>& texts);
// The help lines for --set and --module, shared by render, page and info.
std::string SetHelp();
std::string ModuleHelp();

// Commands: each takes the arguments after its name and returns the exit code.
int Render(const std::vector<std::string>& args);
int Demo(const std::vector<std::string>& args);
int Register(const std::vector<std::string>& args);
int Unregister(const std::vector<std::string>& args);
int List(const std::vector<std::string>& args);
int Info(const std::vector<std::string>& args);
int Page(const std::vector<std::string>& args);

// Messages that are not errors go to standard error with this prefix;
// warnings say "warning:" first. --quiet silences both.
void Note(const std::string& message);
void Warn(const std::string& message);
void SetQuiet(bool quiet);

// The program's version, as --version prints it.
extern const char* const kVersion;

int Modes(const std::vector<std::string>& args);

} // namespace cli
