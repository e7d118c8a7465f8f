// nodrix register [MODULE], nodrix unregister [MODULE], nodrix list
#include "host/cli/Cli.h"

#include "host/player/PluginModule.h"
#include "host/player/Text.h"
#include "host/services/SynthCatalog.h"

#include <sys/stat.h>

#include <cstdio>

namespace cli {

namespace {

// Registers and unregisters plug-in modules and lists the soft synths the registry holds. Register
// and Unregister load a module through ModuleFrom, have the module change the registry itself, and
// read the registry back through InstalledSynths to report what is there or what went. List reads
// the same records without loading a module. Failures leave through RunError or UsageError, and
// the code after such a call relies on it not returning.
std::vector<SoftSynthInfo> InstalledSynths()
{
    std::vector<SoftSynthInfo> synths;
    const HRESULT hr = ListSoftSynths(synths);
    // An unreadable registry ends the command here, so callers can take an empty list to mean that
    // no synths are installed.
    if (FAILED(hr)) RunError("cannot read the registry " + RegistryWhere() + " (" + HresultText(hr) + ")");
    return synths;
}

// Keeps the installed synths whose COM server path equals modulePath. The two are compared as
// text, so another spelling of the same file doesn't match.
std::vector<SoftSynthInfo> ServedBy(const std::string& modulePath)
{
    std::vector<SoftSynthInfo> served;
    for (const SoftSynthInfo& s : InstalledSynths())
        if (s.serverPath == modulePath) served.push_back(s);
    return served;
}

std::string Describe(const SoftSynthInfo& s)
{
    return GuidText(s.clsid) + "  " + (s.description.empty() ? "(no description)" : s.description);
}

// Loads the module the user named, or else the bundled one, and returns it only when it has its
// registration functions, so callers can go straight to Register or Unregister. The command word
// serves the error text alone.
std::unique_ptr<CPluginModule> ModuleFrom(const Args& args, const char* command)
{
    if (args.Positional().size() > 1) UsageError("one module at a time");
    std::string path;
    if (!args.Positional().empty()) {
        path = args.Positional()[0];
    } else {
        path = BundledModulePath();
        if (path.empty()) {
            std::string looked;
            // Joins the places tried with " and ", so two candidates A and B read "A and B".
            for (const std::string& c : BundledModuleCandidates()) looked += (looked.empty() ? "" : " and ") + c;
            RunError(std::string("no module given, and none is built with nodrix (looked for ") + looked +
                     "); name one: nodrix " + command + " MODULE");
        }
    }
    std::string error;
    std::unique_ptr<CPluginModule> module = CPluginModule::Load(path, &error);
    if (!module) RunError(error);
    if (!module->HasRegistration()) RunError(path + " exports no DllRegisterServer and DllUnregisterServer");
    return module;
}

// Where an installed nodrix finds its module, between the two other places.
#if defined(_WIN32)
constexpr const char* kInstalledPlace = "";
#else
// Fills a %s in the middle of the help text, so it brings its own newline; the empty Windows value
// leaves no blank line there.
constexpr const char* kInstalledPlace = "else in an installed tree's ../lib/nodrix/ from the program's folder,\n";
#endif

void ModuleHelpText(const char* command, const char* what)
{
    std::printf("usage: nodrix %s [MODULE]\n\n"
                "%s\n"
                "MODULE defaults to the %s built with nodrix: beside the program,\n"
                "%selse in the build tree's module folder (build/<flavour>/module/ beside\n"
                "build/<flavour>/host/nodrix). The module's own registration function writes the\n"
                "registry.\n\n%s",
                command, what, kModuleFileName, kInstalledPlace, RegistryHelp().c_str());
}

} // namespace

int Register(const std::vector<std::string>& argv)
{
    const Args args(argv, {});
    if (args.Help()) {
        ModuleHelpText("register", "Registers a plug-in module: its COM classes, its filter and the soft synths it\n"
                                   "offers (under MfxSoftSynths), by calling its DllRegisterServer.");
        return 0;
    }
    std::unique_ptr<CPluginModule> module = ModuleFrom(args, "register");
    const HRESULT hr = module->Register();
    if (FAILED(hr)) RunError("registering " + module->Path() + " failed (" + HresultText(hr) + ")");
    // Read after the registration, so that the list includes what the module has just written.
    const std::vector<SoftSynthInfo> served = ServedBy(module->Path());
    std::printf("registered %s in %s\n", module->Path().c_str(), RegistryWhere().c_str());
    for (const SoftSynthInfo& s : served) std::printf("  soft synth %s\n", Describe(s).c_str());
    if (served.empty()) std::printf("  (the module installs no soft synth)\n");
    return 0;
}

int Unregister(const std::vector<std::string>& argv)
{
    const Args args(argv, {});
    if (args.Help()) {
        ModuleHelpText("unregister", "Removes what a plug-in module registered, by calling its DllUnregisterServer.");
        return 0;
    }
    std::unique_ptr<CPluginModule> module = ModuleFrom(args, "unregister");
    // Taken before the module runs, because the entries it removes can't be described afterwards.
    const std::vector<SoftSynthInfo> before = InstalledSynths();
    const HRESULT hr = module->Unregister();
    if (FAILED(hr)) RunError("unregistering " + module->Path() + " failed (" + HresultText(hr) + ")");
    const std::vector<SoftSynthInfo> after = InstalledSynths();
    std::printf("unregistered %s from %s\n", module->Path().c_str(), RegistryWhere().c_str());
    // The module removes its classes whichever file the registry named for
    // them, so what went is told by comparing the lists.
    for (const SoftSynthInfo& s : before) {
        // A synth counts as kept when its class id is still listed, whatever its path: with A and
        // B before and B after, A alone is printed.
        bool kept = false;
        for (const SoftSynthInfo& a : after) kept = kept || a.clsid == s.clsid;
        if (!kept) std::printf("  removed soft synth %s\n", Describe(s).c_str());
    }
    return 0;
}

int List(const std::vector<std::string>& argv)
{
    const Args args(argv, {});
    if (args.Help()) {
        std::printf("usage: nodrix list\n\n"
                    "Lists the soft synths installed in the registry, as a host finds them: each key\n"
                    "under HKEY_CLASSES_ROOT\\MfxSoftSynths with its description and the module file\n"
                    "its COM class names. A module file that does not exist is marked (missing).\n\n%s",
                    RegistryHelp().c_str());
        return 0;
    }
    if (!args.Positional().empty()) UsageError("list takes no arguments");
    const std::vector<SoftSynthInfo> synths = InstalledSynths();
    if (synths.empty()) {
        std::printf("no soft synths are registered in %s (run 'nodrix register')\n", RegistryWhere().c_str());
        return 0;
    }
    std::printf("soft synths in %s:\n", RegistryWhere().c_str());
    for (const SoftSynthInfo& s : synths) {
        std::printf("  %s\n", Describe(s).c_str());
        struct stat st {};
        // The empty path is sorted out first, so stat is asked only about a class that names a
        // module file. Any stat failure is shown as missing.
        if (s.serverPath.empty()) std::printf("      module: (no COM server registered)\n");
        else if (::stat(s.serverPath.c_str(), &st) != 0)
            std::printf("      module: %s (missing)\n", s.serverPath.c_str());
        else std::printf("      module: %s\n", s.serverPath.c_str());
    }
    return 0;
}

} // namespace cli
