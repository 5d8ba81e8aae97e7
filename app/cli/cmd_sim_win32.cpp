// `zn417 sim` needs pseudo-terminals, which Windows does not have: the command is
// there so that scripts get a clear answer instead of an unknown command.
#include <cstdio>

#include "app/cli/commands.h"

namespace zn417::cli {

void addSimCommand(CLI::App& app, int& exitCode) {
    auto* sim = app.add_subcommand("sim", "simulated chips (Linux only)");
    sim->allow_extras();
    sim->callback([&exitCode] {
        std::fprintf(stderr,
                     "zn417: simulated chips need pseudo-terminals; run `zn417 sim` on Linux\n");
        exitCode = 2;
    });
}

}  // namespace zn417::cli
