// Getting hold of the plug-in and reading the user's parameter words, for
// every command that needs them.
#include "host/cli/Cli.h"

#include <cstdio>

namespace cli {

// Opens the plug-in and turns the user's parameter words into parsed values for the commands. A
// command calls OpenPlugin first, builds a CParamCatalog from that plug-in with CatalogOf, and
// then has ParseSettings or ParseAutomations read its texts against the catalog. A plug-in that
// can't be opened or read ends in RunError, a word that can't be parsed in UsageError, so callers
// get finished results.
std::unique_ptr<CPlugin> OpenPlugin(const std::string& modulePath)
{
    PluginRequest request;
    request.modulePath = modulePath;
    std::unique_ptr<CPlugin> plugin;
    std::string error;
    if (FAILED(CPlugin::Create(
            request, [](const std::string& m) { Note(m); }, &plugin, &error)))
        RunError(error);
    return plugin;
}

CParamCatalog CatalogOf(CPlugin& plugin)
{
    std::vector<PluginParam> params;
    std::string error;
    if (FAILED(ReadPluginParams(plugin.ParamInfo(), &params, &error))) RunError(error);
    return CParamCatalog(std::move(params));
}

// Stops at the first text the catalog refuses. Repeats of one parameter are kept, in the order
// given.
std::vector<ParamSetting> ParseSettings(const CParamCatalog& catalog, const std::vector<std::string>& texts)
{
    std::vector<ParamSetting> settings;
    for (const std::string& text : texts) {
        ParamSetting s;
        std::string error;
        if (!catalog.ParseSetting(text, &s, &error)) UsageError(error);
        settings.push_back(s);
    }
    return settings;
}

// Gives one entry per text in the same order; WarnAboutRender relies on this to quote the text of
// entry i.
std::vector<ParamAutomation> ParseAutomations(const CParamCatalog& catalog, const std::vector<std::string>& texts)
{
    std::vector<ParamAutomation> automation;
    for (const std::string& text : texts) {
        ParamAutomation a;
        std::string error;
        if (!catalog.ParseAutomation(text, &a, &error)) UsageError(error);
        automation.push_back(a);
    }
    return automation;
}

std::string SetHelp()
{
    std::string modes;
    // Asks for names until there is none, so a newly named mode appears in the help by itself.
    for (int m = 0; ChannelModeName(m) != nullptr; ++m) {
        if (m) modes += ", ";
        modes += ChannelModeName(m);
    }
    return "  --set NAME=VALUE     set a parameter by its label (Enabled, Passive, Unused,\n"
           "                       Active; any case). Passive and Active also take a mode\n"
           "                       name, Enabled also on/off: --set Active=\"Swap Channels\".\n"
           "                       Values must lie in the range the plug-in announces.\n" +
           Wrapped("                       Modes: " + modes + " ('nodrix modes' says what they do).", 23);
}

std::string ModuleHelp()
{
    return "  --module PATH        use this plug-in module file instead of the registered\n"
           "                       one; the registry is then neither read nor written\n";
}

} // namespace cli
