// nodrix: the reference host. It finds the gate plug-in the way a soft-synth
// host does, drives it with audio and MIDI from files, and shows what a
// host sees of it.
#include "host/cli/Cli.h"

#include "host/files/TempCleanup.h"
#include "platform/com/Activation.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>&);
    const char* summary;
};

const Command kCommands[] = {
    {"render", cli::Render, "render an audio file through the plug-in, gated by a MIDI file"},
    {"demo", cli::Demo, "render a built-in example and say what the gate did"},
    {"info", cli::Info, "show what a host sees: class, parameters, pins, formats, names"},
    {"modes", cli::Modes, "list the channel modes and what each does to L and R"},
#if !defined(_WIN32)
    // The page's windows are the headless window system's; on Windows they
    // live in the DLL's own copy of it, which this program cannot draw.
    {"page", cli::Page, "draw the plug-in's property page as SVG"},
#endif
    {"list", cli::List, "list the soft synths installed in the registry"},
    {"register", cli::Register, "register a plug-in module (default: the one built with nodrix)"},
    {"unregister", cli::Unregister, "unregister a plug-in module"},
};

void Usage(FILE* to)
{
    std::fprintf(to, "usage: nodrix COMMAND [ARGS...]\n\ncommands:\n");
    for (const Command& c : kCommands) std::fprintf(to, "  %-11s %s\n", c.name, c.summary);
    std::fprintf(to,
                 "\n'nodrix COMMAND --help' describes a command; 'nodrix --version' prints the\n"
                 "version. Exit status: 0 done, 1 the run failed, 2 bad usage, 130 or 143 stopped\n"
                 "by SIGINT or SIGTERM.\n\n%s",
                 cli::RegistryHelp().c_str());
}

// COM for the whole run, as a host initialises it once on its thread.
class ComScope {
public:
    ComScope() { CoInitialize(nullptr); }
    ~ComScope() { CoUninitialize(); }
};

} // namespace

int main(int argc, char** argv)
{
    // Before any thread starts: they all inherit the blocked stop signals.
    hostfiles::StopCleanlyOnSignals();
    if (argc < 2) {
        Usage(stderr);
        return cli::kExitUsage;
    }
    std::string name = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (name == "--help" || name == "-h" || name == "help") {
        if (name == "help" && !args.empty()) {
            name = args[0];
            args = {"--help"};
        } else {
            Usage(stdout);
            return 0;
        }
    }
    if (name == "--version" || name == "version") {
        std::printf("nodrix %s\n", cli::kVersion);
        return 0;
    }
    const Command* command = nullptr;
    for (const Command& c : kCommands)
        if (name == c.name) command = &c;
    if (command == nullptr) {
        std::fprintf(stderr, "nodrix: unknown command '%s'\n\n", name.c_str());
        Usage(stderr);
        return cli::kExitUsage;
    }

    ComScope com;
    try {
        return command->run(args);
    } catch (const cli::Failure& f) {
        std::fprintf(stderr, "nodrix %s: %s\n", command->name, f.what());
        if (f.Code() == cli::kExitUsage) std::fprintf(stderr, "(see 'nodrix %s --help')\n", command->name);
        return f.Code();
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "nodrix %s: out of memory\n", command->name);
        return cli::kExitFailed;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "nodrix %s: %s\n", command->name, e.what());
        return cli::kExitFailed;
    }
}
