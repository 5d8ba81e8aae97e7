#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "app/cli/commands.h"
#include "app/cli/process_text.h"

int main(int argc, char** argv) {
    zn417::cli::useUtf8Console();
    std::vector<std::string> args = zn417::cli::utf8Arguments(argc, argv);
    std::vector<char*> argPointers;
    for (std::string& arg : args) argPointers.push_back(arg.data());

    CLI::App app{"zn417: burn firmware into ZN417 chips, read their flash, burn their eFuse"};
    app.require_subcommand(1);
    int exitCode = 0;
    zn417::cli::addSimCommand(app, exitCode);
    zn417::cli::addBurnCommands(app, exitCode);
    zn417::cli::addEfuseCommands(app, exitCode);
    try {
        app.parse(static_cast<int>(argPointers.size()), argPointers.data());
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    return exitCode;
}
