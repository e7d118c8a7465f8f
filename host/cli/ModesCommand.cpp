// nodrix modes: the eight channel modes, one line each.
#include "host/cli/Cli.h"

#include <cstdio>

namespace cli {

// Prints the table behind nodrix modes, taking numbers and names from ChannelModeName and pairing
// each with a fixed row that says what the mode makes of the two sides.
int Modes(const std::vector<std::string>& argv)
{
    const Args args(argv, {});
    if (args.Help()) {
        std::printf("usage: nodrix modes\n\n"
                    "Lists the channel modes that Passive (no note held) and Active (a note held)\n"
                    "select, by number and name, with what each makes of the left (L) and right (R)\n"
                    "channel. A mono input is taken as L = R. --set and --automate take either the\n"
                    "number or the name, in any case.\n\n%s",
                    RegistryHelp().c_str());
        return 0;
    }
    if (!args.Positional().empty()) UsageError("modes takes no arguments");
    struct Line {
        const char* left;
        const char* right;
        const char* what;
    };
    // Rows are found by mode number, so their order must follow ChannelModeName: row 5 has to be
    // the mode that exchanges the sides.
    static const Line kLines[] = {
        {"L", "R", "the input unchanged"},
        {"0", "0", "silence"},
        {"L", "L", "the left channel on both sides"},
        {"R", "R", "the right channel on both sides"},
        {"L - R", "L - R", "what differs between the sides (not halved: up to 2.0)"},
        {"R", "L", "the sides exchanged"},
        {"L x R", "L x R", "each channel modulating the other"},
        {"(L+R)/2", "(L+R)/2", "the average of the sides"},
    };
    std::printf("  #  mode            left     right    \n");
    // The loop ends at the first number without a name, and at 8 in any case, since kLines has
    // eight rows and a ninth name would read past them.
    for (int m = 0; ChannelModeName(m) != nullptr && m < 8; ++m)
        std::printf("  %d  %-14s  %-7s  %-7s  %s\n", m, ChannelModeName(m), kLines[m].left, kLines[m].right,
                    kLines[m].what);
    std::printf("\nDefaults: Passive = 1 (Silence), Active = 0 (Normal): a gate.\n");
    return 0;
}

} // namespace cli
