#pragma once
// The subcommands of `zn417`. Each add* registers its subcommand(s) on the app and
// stores the exit code of the run in `exitCode` (0 ok, 1 device failure, 2 usage
// or input error).
#include <CLI/CLI.hpp>

namespace zn417::cli {

void addSimCommand(CLI::App& app, int& exitCode);
void addBurnCommand(CLI::App& app, int& exitCode);
void addPortsCommand(CLI::App& app, int& exitCode);
void addReadCommand(CLI::App& app, int& exitCode);
void addEfuseCommands(CLI::App& app, int& exitCode);  // key, efuse read, efuse write
void addTraceCommands(CLI::App& app, int& exitCode);  // trace summary
void addRestoreCommand(CLI::App& app, int& exitCode);
void addReportCommand(CLI::App& app, int& exitCode);
void addMacsCommands(CLI::App& app, int& exitCode);  // macs add, status, show, recover
void addDbCommands(CLI::App& app, int& exitCode);    // db prune

}  // namespace zn417::cli
