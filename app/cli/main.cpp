#include <CLI/CLI.hpp>

#include "app/cli/commands.h"

int main(int argc, char** argv) {
    CLI::App app{"zn417: burn firmware into ZN417 chips, read their flash, burn their eFuse"};
    app.require_subcommand(1);
    int exitCode = 0;
    zn417::cli::addSimCommand(app, exitCode);
    zn417::cli::addBurnCommands(app, exitCode);
    zn417::cli::addEfuseCommands(app, exitCode);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    return exitCode;
}
