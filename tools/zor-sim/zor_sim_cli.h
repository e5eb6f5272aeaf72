// The command line of the zor-sim program, read into the settings it starts
// the server with; kept apart from main so that tests read the same flags.
#ifndef ZOR_SIM_CLI_H
#define ZOR_SIM_CLI_H

#include <string>

#include "zor_sim.h"

namespace zorsim {

struct CommandLineSettings {
    Options options;
    Faults faults;
    long silentAfter = -1;   // negative: answers without limit
    bool discovery = false;
    bool demo = false;
    bool help = false;       // --help: print HelpText and start nothing
};

// The text of --help.
extern const char* const kHelpText;

// Reads argv[1..argc-1] into `settings` (which keeps its defaults for what
// is not given). False, with the reason in `error`, for an unknown option, a
// missing value or one out of range.
bool ParseCommandLine(int argc, const char* const* argv, CommandLineSettings* settings, std::string* error);

} // namespace zorsim

#endif
