// `zn417 ports [--json]`: the serial ports a burn may name, one per line, with what
// the system knows of each (adapter, socket, ids, serial); `--json` gives one object
// per line. A port of which nothing is known is its name alone.
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/cli/cli_output.h"
#include "app/cli/command_failure.h"
#include "app/cli/commands.h"
#include "app/cli/simulated_chips.h"
#include "device/failure_reason.h"
#include "device/port_list.h"
#include "sim/simulated_chip.h"

namespace zn417::cli {

namespace {

// Builds the line by appending only what is known. The pid has no test of its own and goes with
// the vid, and a description needs a vid and must differ from adapterName(port).
std::string textLine(const PortInfo& port) {
    std::string line = portEntryText(port);
    if (!port.vid.empty()) line += " · " + port.vid + ":" + port.pid;
    if (!port.serial.empty()) line += " · serial " + port.serial;
    if (!port.vid.empty() && !port.description.empty() && port.description != adapterName(port))
        line += " · " + port.description;
    return line;
}

nlohmann::json jsonOf(const PortInfo& port) {
    nlohmann::json object = {{"name", port.name},
                             {"location", port.location},
                             {"vid", port.vid},
                             {"pid", port.pid},
                             {"serial", port.serial},
                             {"description", port.description},
                             {"manufacturer", port.manufacturer},
                             {"product", port.product},
                             {"advice", port.advice}};
    // The other keys are present even when their value is empty; this one is left out when
    // unknown, while a known latency of 0 is still written.
    if (port.latencyMs) object["latency_ms"] = *port.latencyMs;
    return object;
}

int runPorts(int simulate, bool json) {
    // Declared outside the branch so that the simulated chips live until the listing is printed.
    std::unique_ptr<sim::SimFarm> farm;
    std::vector<PortInfo> ports;
    if (simulate > 0) {
        farm = std::make_unique<sim::SimFarm>(simulate);
        for (const auto& path : farm->paths()) {
            PortInfo port;
            port.name = path;
            ports.push_back(std::move(port));
        }
    } else {
        // A failed listing throws before the first line is printed, so no partial list comes out.
        if (std::string why = failureReason([&] { ports = listPortInfos(); }); !why.empty())
            throw CommandFailure(kExitDeviceFailure, why);
    }
    for (const auto& port : ports) {
        // An indent of -1 keeps each object on one line. With the default handler dump() throws on
        // invalid UTF-8; replace substitutes the bad bytes, so one odd descriptor cannot end the
        // listing.
        const std::string line =
            json ? jsonOf(port).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                 : textLine(port);
        std::printf("%s\n", line.c_str());
        // Text only: the JSON object already carries the advice, and an extra line would break one
        // object per line.
        if (!json && !port.advice.empty())
            std::printf("  %s: %s\n", port.name.c_str(), port.advice.c_str());
    }
    std::fflush(stdout);
    // An empty list prints nothing and still counts as success.
    return kExitOk;
}

}  // namespace

void addPortsCommand(CLI::App& app, int& exitCode) {
    // Parsing fills these after this function has returned, so the callback shares their
    // ownership. 0 stands for no --simulate, as the range check refuses it as a given value.
    auto simulate = std::make_shared<int>(0);
    auto json = std::make_shared<bool>(false);
    auto* ports = app.add_subcommand(
        "ports", "list the system's serial ports with their adapters and USB sockets");
    ports->add_option("--simulate", *simulate, "start N simulated chips and list them")
        ->check(CLI::Range(1, kMaxSimulated));
    ports->add_flag("--json", *json,
                    "one JSON object per port: name, location, vid, pid, serial, description");
    // exitCode is held by reference and must outlive the parse.
    ports->callback([simulate, json, &exitCode] { exitCode = runPorts(*simulate, *json); });
}

}  // namespace zn417::cli
