#include "app/cli/commands.h"

namespace zn417::cli {

void addEfuseCommands(CLI::App& /*app*/, int& /*exitCode*/) {}

}  // namespace zn417::cli
