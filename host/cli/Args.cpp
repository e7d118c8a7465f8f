// The option scanner shared by the commands.
#include "host/cli/Cli.h"

#include "host/player/Plugin.h"
#include "host/player/Text.h"

#include <algorithm>
#include <cstdio>

namespace cli {

namespace {

// Compares text, not pointers, because name is a std::string. The result points into specs, so it
// is valid only as long as that vector is.
const OptionSpec* FindLong(const std::vector<OptionSpec>& specs, const std::string& name)
{
    for (const OptionSpec& s : specs)
        if (name == s.name) return &s;
    return nullptr;
}

// A shortName of 0 marks an option without a short form and never matches, whatever c is.
const OptionSpec* FindShort(const std::vector<OptionSpec>& specs, char c)
{
    for (const OptionSpec& s : specs)
        if (s.shortName != 0 && s.shortName == c) return &s;
    return nullptr;
}

std::string Spelling(const OptionSpec& s)
{
    return std::string("--") + s.name;
}

} // namespace

// One pass over args. Each option is stored under its long name, so -o and --output end up as the
// same entry for Has and Value. UsageError throws, so the code after each check can rely on it
// having passed.
Args::Args(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs)
{
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" and an empty argument count as positional. The size test also guarantees that
        // a[1] exists below.
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        // Handled before the specs are searched, so no command has to list help among its options.
        if (a == "--help" || a == "-h") {
            help = true;
            continue;
        }
        const OptionSpec* spec = nullptr;
        std::string value;
        bool hasValue = false;
        if (a[1] == '-') {
            const size_t eq = a.find('=');
            // For "--module=x" eq is 8, so the name is the 6 characters from index 2, "module",
            // and the value starts at index 9.
            const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            spec = FindLong(specs, name);
            if (spec == nullptr) UsageError("unknown option --" + name);
            if (eq != std::string::npos) {
                if (!spec->takesValue) UsageError(Spelling(*spec) + " takes no value");
                value = a.substr(eq + 1);
                hasValue = true;
            }
        } else {
            if (a.size() != 2) UsageError("unknown option " + a + " (long options start with --)");
            spec = FindShort(specs, a[1]);
            if (spec == nullptr) UsageError("unknown option " + a);
        }
        if (spec->takesValue && !hasValue) {
            if (i + 1 >= args.size()) UsageError(Spelling(*spec) + " needs a value");
            // The next argument is taken as it stands, even if it starts with a dash, and the
            // increment keeps the loop from scanning it again.
            value = args[++i];
        }
        // Must come before the push_back, or every option would find itself and be refused.
        if (!spec->repeatable && Has(spec->name)) UsageError(Spelling(*spec) + " is given more than once");
        given.push_back(Given{spec->name, value});
    }
}

bool Args::Has(const char* name) const
{
    for (const Given& g : given)
        if (g.name == name) return true;
    return false;
}

// Gives the first match, which is the only one for an option that is not repeatable. "--output="
// also yields an empty string; Has tells that from an option not given.
std::string Args::Value(const char* name) const
{
    for (const Given& g : given)
        if (g.name == name) return g.value;
    return {};
}

std::vector<std::string> Args::Values(const char* name) const
{
    std::vector<std::string> values;
    for (const Given& g : given)
        if (g.name == name) values.push_back(g.value);
    return values;
}

// The range applies to a typed value only; fallback is returned unchecked.
long long Args::Integer(const char* name, long long min, long long max, long long fallback) const
{
    if (!Has(name)) return fallback;
    long long v = 0;
    if (!ParseInteger(Value(name), min, max, &v))
        UsageError(std::string("--") + name + " takes a whole number from " + std::to_string(min) + " to " +
                   std::to_string(max) + ", not '" + Value(name) + "'");
    return v;
}

// Words are never split, so one longer than a line overruns the 80 columns.
std::string Wrapped(const std::string& text, size_t indent)
{
    constexpr size_t kColumns = 80;
    // The text's own leading spaces are the first line's indent.
    size_t start = std::min(text.find_first_not_of(' '), text.size());
    std::string out, line = text.substr(0, start);
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        // The 1 is the blank before the word: a line of 75 takes a word of 4 (80 in all), but a
        // word of 5 makes 81 and wraps.
        if (!line.empty() && line.size() + 1 + word.size() > kColumns) {
            out += line + "\n";
            line = std::string(indent, ' ');
        } else if (!line.empty() && line.find_first_not_of(' ') != std::string::npos) {
            line += ' ';
        }
        line += word;
        start = end + 1;
    }
    return out + line + "\n";
}

std::string RegistryHelp()
{
#if defined(_WIN32)
    return Wrapped("The plug-in is found through the system's registry (HKEY_CLASSES_ROOT).", 0);
#endif
    return Wrapped("The plug-in is found through the registry file named by the environment variable "
                   "NODRIX_REGISTRY, else $XDG_DATA_HOME/nodrix/registry.reg, else "
                   "~/.local/share/nodrix/registry.reg (now: " +
                       RegistryFilePath() + ").",
                   0);
}

std::string RegistryWhere()
{
    return RegistryFilePath();
}

namespace {
// One flag for the whole process, read by Note and Warn at each call, so SetQuiet affects only the
// messages after it.
bool quietRun = false;
}

void SetQuiet(bool quiet)
{
    quietRun = quiet;
}

void Note(const std::string& message)
{
    if (!quietRun) std::fprintf(stderr, "nodrix: %s\n", message.c_str());
}

void Warn(const std::string& message)
{
    if (!quietRun) std::fprintf(stderr, "nodrix: warning: %s\n", message.c_str());
}

// The extern declaration in Cli.h gives this constant external linkage; without it, a const at
// namespace scope would be local to this file.
const char* const kVersion = NODRIX_VERSION;

} // namespace cli
