/*
 * Turns the port options of a command into opened, synchronised chips, and its stop signal into an
 * exit status. Names are resolved first, then the ports are opened at the rate from the settings,
 * and finalCode has the last word on the status.
 */
#include "app/cli/chip_ports.h"

#include <stdexcept>

#include "app/cli/cli_output.h"
#include "app/cli/port_names.h"
#include "app/cli/stop_signal.h"
#include "app/cli/up_front_checks.h"
#include "device/failure_reason.h"
#include "sim/simulated_chip.h"
#include "store/logging.h"

namespace zn417::cli {

void addPortOptions(CLI::App& cmd, PortOptions& opts, bool many) {
    if (many)
        cmd.add_option("--port", opts.ports,
                       "serial port of a chip (repeat for more chips, served in order)");
    else
        cmd.add_option("--port", opts.ports, "serial port of the chip")
            ->expected(1)
            ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    cmd.add_option(
           "--simulate", opts.simulate,
           "start N simulated chips in this process and use their ports when no --port is given")
        ->check(CLI::Range(1, 8));
}

PortSet::PortSet() = default;
// Defined here because the header only declares SimFarm, and deleting it through unique_ptr needs
// the complete type.
PortSet::~PortSet() = default;

bool PortSet::resolve(const PortOptions& opts) {
    names_ = opts.ports;
    // Given ports win over --simulate. The farm is kept as a member so that the simulated chips
    // last as long as their names are in use.
    if (names_.empty() && opts.simulate > 0) {
        farm_ = std::make_unique<sim::SimFarm>(opts.simulate);
        names_ = farm_->paths();
    }
    if (names_.empty()) {
        errorLine("no port given: use --port PATH or --simulate N");
        return false;
    }
    if (auto twice = repeatedPort(names_)) {
        errorLine(*twice + "; each chip is served once");
        return false;
    }
    return true;
}

Session::Session() {
    SetLoggingLevel(cfg);
}

std::string Session::problem() const {
    if (const Failure why = settingsProblem(cfg); why.failed()) return why.english();
    // The rate is worked out only to learn whether that fails; baudrate() does it again for the
    // value.
    return failureReason([this] { (void)workingBaudrate(cfg, std::nullopt); });
}

unsigned Session::baudrate() const {
    return workingBaudrate(cfg, std::nullopt);
}

std::optional<std::vector<EfuseChipPort>> openPorts(const std::vector<std::string>& names,
                                                    unsigned baudrate, MessageQueue& queue) {
    std::vector<EfuseChipPort> open = efuseChipPorts(names);
    // All ports must open before any is synchronised, so one bad name refuses the run with nothing
    // sent.
    if (!openEveryPort(serialPortsOf(open), names, baudrate)) return std::nullopt;
    startEfuseChipPorts(open, baudrate, queue);
    return open;
}

StopRequest stopOnSignal() {
    catchStopSignals();
    return [] { return stopSignal() != 0; };
}

int finalCode(int code) {
    if (int signal = stopSignal(); signal != 0) return exitCodeOfSignal(signal);
    return code;
}

}  // namespace zn417::cli
