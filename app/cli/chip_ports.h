#pragma once
// The chips a command works on outside a burn (zn417 key, efuse, macs recover): the
// options that name them (--port, or --simulate N), the ports they resolve to, the
// settings the window has (read only), and the ports opened and synchronised.
#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/message_queue.h"
#include "efuse/efuse_chip_port.h"
#include "efuse/efuse_flow.h"
#include "store/dltcfg.h"

namespace zn417::sim {
class SimFarm;
}

namespace zn417::cli {

// The ports, or simulated chips.
struct PortOptions {
    std::vector<std::string> ports;
    int simulate = 0;
};

// --port (once, or `many` times: chips served in order) and --simulate N.
void addPortOptions(CLI::App& cmd, PortOptions& opts, bool many);

// The chips and ports a run works on; owns the simulated chips, if any.
class PortSet {
  public:
    PortSet();
    ~PortSet();
    // Returns false (after saying why) when there is no port to work on.
    bool resolve(const PortOptions& opts);
    const std::vector<std::string>& names() const { return names_; }

  private:
    std::unique_ptr<sim::SimFarm> farm_;
    std::vector<std::string> names_;
};

// The settings as the window has them (read only, never written here).
struct Session {
    DLTCFG cfg{DLTCFG::LoadOnly{}};
    MessageQueue queue;

    Session();
    // Why the settings cannot be used ("" when they can): a broken file or a rate
    // that is no number must not silently turn into the defaults.
    std::string problem() const;
    // Only after problem() found none.
    unsigned baudrate() const;
};

// Opens every port first, sending nothing: a port that does not open is the
// operator's mistake and refuses the run (nullopt, said on standard error). Then
// synchronises them all at once.
std::optional<std::vector<EfuseChipPort>> openPorts(const std::vector<std::string>& names,
                                                    unsigned baudrate, MessageQueue& queue);

// Ctrl-C or SIGTERM: the flow stops at its next step, switches the supply off and
// reports what it programmed; the run then exits 128 + the signal's number.
StopRequest stopOnSignal();

// The exit status of a run, once its results are out.
int finalCode(int code);

}  // namespace zn417::cli
