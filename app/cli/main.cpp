#include <CLI/CLI.hpp>
#include <exception>
#include <string>
#include <vector>

#include "app/cli/cli_output.h"
#include "app/cli/command_failure.h"
#include "app/cli/commands.h"
#include "app/cli/process_text.h"
#include "app/cli/suggest.h"

int main(int argc, char** argv) {
    zn417::cli::useUtf8Console();
    zn417::cli::keepRunningWhenOutputCloses();
    std::vector<std::string> args = zn417::cli::utf8Arguments(argc, argv);
    std::vector<char*> argPointers;
    for (std::string& arg : args) argPointers.push_back(arg.data());

    CLI::App app{
        "zn417: burn firmware into ZN417 chips, read their flash, burn their eFuse.\n"
        "Works in the current folder: settings come from download_cfg.ini (read, never "
        "written), results are added to record.txt. Results go to standard output; "
        "warnings and errors to standard error, one line each."};
    app.require_subcommand(1);
    app.set_version_flag("--version", "zn417 " ZN417_VERSION);
    bool verbose = false;
    app.add_flag("-v,--verbose", verbose,
                 "show the tool's console lines (what it sends and gets) on standard error; they "
                 "are shown anyway when standard error is not a terminal");
    app.fallthrough();  // -v works after the subcommand too
    app.parse_complete_callback([&verbose] { zn417::cli::routeConsoleLines(verbose); });
    int exitCode = 0;
    zn417::cli::addSimCommand(app, exitCode);
    zn417::cli::addBurnCommand(app, exitCode);
    zn417::cli::addPortsCommand(app, exitCode);
    zn417::cli::addReadCommand(app, exitCode);
    zn417::cli::addEfuseCommands(app, exitCode);
    zn417::cli::addTraceCommands(app, exitCode);
    zn417::cli::addRestoreCommand(app, exitCode);
    zn417::cli::addReportCommand(app, exitCode);
    zn417::cli::addMacsCommands(app, exitCode);
    zn417::cli::addDbCommands(app, exitCode);
    try {
        app.parse(static_cast<int>(argPointers.size()), argPointers.data());
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        if (code == 0) return 0;
        if (auto hint = zn417::cli::suggestionFor(app, static_cast<int>(argPointers.size()),
                                                  argPointers.data()))
            zn417::cli::errorLine(*hint);
        return zn417::cli::kExitUsage;
    } catch (const zn417::cli::CommandFailure& failure) {
        // Every command ends early this one way: its line, its exit code.
        return zn417::cli::reportCommandFailure(failure);
    } catch (const std::exception& e) {
        // A failure from below that no command expects ends the run with its text
        // rather than ending the program.
        zn417::cli::errorLine(e.what());
        return zn417::cli::kExitDeviceFailure;
    }
    return exitCode;
}
