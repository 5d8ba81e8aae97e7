// `zn417 ports`: the serial ports a burn may name, one per line.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/cli/cli_output.h"
#include "app/cli/commands.h"
#include "app/cli/simulated_chips.h"
#include "device/serial_port.h"
#include "sim/simulated_chip.h"

namespace zn417::cli {

namespace {

// Prints one port path per line, taken either from a farm of simulated chips or from the system's
// own listing, and hands the exit code back through the subcommand's callback.
int runPorts(int simulate) {
    // Declared outside the branch so that the simulated chips live until their paths are printed.
    std::unique_ptr<sim::SimFarm> farm;
    std::vector<std::string> names;
    if (simulate > 0) {
        farm = std::make_unique<sim::SimFarm>(simulate);
        names = farm->paths();
    } else {
        try {
            names = SerialPort::listPorts();
        } catch (const std::exception& e) {
            errorLine(e.what());
            return kExitDeviceFailure;
        }
    }
    for (const auto& n : names) std::printf("%s\n", n.c_str());
    std::fflush(stdout);
    return kExitOk;
}

}  // namespace

void addPortsCommand(CLI::App& app, int& exitCode) {
    // The callback runs after this function has returned, so it shares ownership of the value the
    // option fills.
    auto simulate = std::make_shared<int>(0);
    auto* ports = app.add_subcommand("ports", "list the system's serial ports");
    ports->add_option("--simulate", *simulate, "start N simulated chips and list them")
        ->check(CLI::Range(1, kMaxSimulated));
    ports->callback([simulate, &exitCode] { exitCode = runPorts(*simulate); });
}

}  // namespace zn417::cli
