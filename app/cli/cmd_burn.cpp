// `zn417 burn`: the window's burn for scripts. Works in the current folder like the
// window: download_cfg.ini is read (never created or saved), quad_enable.ini is read
// by each link, and every burn result goes to record.txt. Production scripts depend
// on the options, the result lines and the exit codes (0 all ports succeeded, 1 a
// device operation failed, 2 usage or input error, with nothing sent to any chip).
#include <memory>
#include <string>
#include <vector>

#include "app/cli/burn_checks.h"
#include "app/cli/burn_on_ports.h"
#include "app/cli/burn_start_settling.h"
#include "app/cli/cli_output.h"
#include "app/cli/commands.h"
#include "app/cli/simulated_chips.h"
#include "app/cli/stop_signal.h"
#include "app/cli/up_front_checks.h"
#include "device/serial_port.h"
#include "sim/simulated_chip.h"
#include "store/chip_name.h"
#include "store/dltcfg.h"
#include "store/logging.h"
#include "store/mac_address.h"
#include "store/tool_record.h"

namespace zn417::cli {

namespace {

// Goes from the checks to the first chip in a fixed order: options, simulated address, ports,
// record.txt, then leftover reservations and the burn. A check that fails before the settling
// returns kExitUsage, and moving a device operation above one of them would break the promise of
// exit code 2.
int runBurn(const BurnOptions& o) {
    ResultOutput io;
    // Everything is checked before any port is opened.
    const auto burn = checkBurn(o);
    if (!burn) return kExitUsage;
    // The checked burn is dereferenced from here on, so the null test above has to stay first.
    SetLoggingLevel(*burn->settings);
    catchStopSignals();

    // Declared before the ports and therefore destroyed after them, so the simulated chips outlive
    // the links opened to their paths. Stays null when ports are named.
    std::unique_ptr<sim::SimFarm> farm;
    std::vector<std::string> names = o.ports;
    // Named ports win: with --port given this block is skipped and no farm is made.
    if (names.empty()) {
        sim::ChipConfig chips;
        // Continuous burning needs an operator who swaps the chips: a simulated one.
        if (o.continuous) chips.swap = {.awayMs = 2000, .spreadMs = 1000, .idleMs = 800};
        // Each its own, as from the factory: socket i's first chip FIRST + i, and each
        // chip put in after it o.simulate more.
        chips.wifiMac1 = sim::ChipConfig::kFactoryWifiMac1;
        // The step equals the number of sockets, so the sockets' series never meet. With 4 sockets
        // and a first address ending in 01, the first chips end in 01 to 04, the second chip in
        // the first socket in 05 and the one in the second socket in 06.
        chips.swap.wifiMac1Step = static_cast<std::uint64_t>(o.simulate);
        if (!o.simulateWifiMac1.empty()) {
            const auto first = parseMacAddress(o.simulateWifiMac1);
            // A text must both parse as an address and pass namesAChip. The test comes before the
            // farm is made, so a refused address starts no simulated chips.
            if (!first || !namesAChip(o.simulateWifiMac1)) {
                errorLine("--simulate-wifi-mac1 \"" + o.simulateWifiMac1 +
                          "\" is not a chip's MAC address (aa:bb:cc:dd:ee:ff)");
                return kExitUsage;
            }
            chips.wifiMac1 = *first;
        }
        farm = std::make_unique<sim::SimFarm>(o.simulate, chips);
        // From here on the simulated chips are reached by path like real serial ports, and the
        // rest of the function needs no case for them.
        names = farm->paths();
    }
    // These own the links until the function returns, while the plain pointers below lend them
    // out, index for index with the names. Each link is allocated by itself, so its pointer stays
    // valid when this vector grows.
    std::vector<std::unique_ptr<SerialPort>> owned;
    std::vector<SerialPort*> ports;
    for (std::size_t i = 0; i < names.size(); ++i) {
        owned.push_back(std::make_unique<SerialPort>());
        ports.push_back(owned.back().get());
    }
    // A port that does not open never reached a chip: the operator's mistake, not
    // a failed burn. Then the record must take the results before any chip is touched.
    if (!openEveryPort(ports, names, burn->baud)) return kExitUsage;
    TOOL_RECORD record;
    // An empty text means the record can be written; anything else is the reason shown to the
    // operator.
    if (std::string why = record.writeProblem(); !why.empty()) {
        errorLine("record.txt cannot take the results, nothing sent: " + why);
        return kExitUsage;
    }
    // Needs the open ports and comes after the last check that can end the run with exit code 2.
    // It also precedes the burn, so what an earlier run left behind is dealt with before new chips
    // are taken.
    settleLeftoverReservationsAtStart(*burn, names, ports);
    // Borrows the checked burn by address, so that local must live until the run below has
    // returned.
    const PortsBurn onPorts{names, ports, &*burn, o.count, o.json};
    return o.continuous ? runContinuousBurn(onPorts, record, io)
                        : runBatchBurn(onPorts, record, io);
}

}  // namespace

// The parser fills the options only after this function has returned, so they live in a shared
// object that the callback keeps alive. exitCode is held by reference and must outlive the parsing
// in the caller.
void addBurnCommand(CLI::App& app, int& exitCode) {
    auto burnOptions = std::make_shared<BurnOptions>();
    auto* burn = app.add_subcommand("burn", "burn an image into the chips on one or more ports");
    burn->footer(
        "Options left out come from download_cfg.ini in the current folder (read, never "
        "written); without the file, from the defaults given above. Every result is added to "
        "record.txt.\nExit status: 0 every port burned; 1 a port failed or a result could not "
        "be recorded; 2 usage or input error, nothing sent to any chip.\n");
    // Not marked as required, because simulated chips can take the place of ports.
    burn->add_option("--port", burnOptions->ports, "serial port (repeat for more ports)");
    burn->add_option("--image", burnOptions->image, "firmware image (.bin)")->required();
    // The membership check runs only on a value that was given, so leaving the option out passes
    // and the default can come from the settings.
    burn->add_option("--mode", burnOptions->mode,
                     "xip: send the image through the firmware's meta mode (the chip must hold "
                     "firmware); all: erase the flash and burn the whole image. Default: "
                     "SetBurnAll in download_cfg.ini (1 = xip, 0 = all); without it, xip")
        ->check(CLI::IsMember({"xip", "all"}));
    burn->add_option("--baud", burnOptions->baud,
                     "working baud rate. Default: SetBaudrate in download_cfg.ini; without it, "
                     "921600");
    // The delimiter splits one argument, so --keep rf,mac gives the two areas rf and mac.
    burn->add_option("--keep", burnOptions->keep,
                     "full burn only: areas saved before the erase and written back after the "
                     "burn, from bl, fota, rf, mac, pad, rom_boot, user_raw, main, fs. Added to "
                     "the areas download_cfg.ini keeps (SetBurnRf = 1, ...); without --keep, "
                     "those alone (none without the file). Given with an XIP burn, it is a "
                     "usage error")
        ->delimiter(',');
    burn->add_flag("--json", burnOptions->json,
                   "results as JSON Lines: one JSON object per port, one per line, on standard "
                   "output");
    // The mode may come from download_cfg.ini, which the parser does not see, so the limit to full
    // burns cannot be written as a rule between options here.
    burn->add_flag("--verify", burnOptions->verify,
                   "full burn only: read the image back with \"f dump\" after the transfer and "
                   "compare (before kept areas are written back); the XIP burn writes where the "
                   "chip's firmware decides and cannot be verified this way");
    burn->add_flag("--rate-fallback", burnOptions->rateFallback,
                   "a chip whose rate switch is not confirmed, or whose transfer fails on the "
                   "line, is burned again at the next lower rate of the list (not below "
                   "115200); each port remembers the highest rate that held in "
                   "socket_rates.json here, starts its next chip there and tries one step "
                   "higher after 50 clean chips. Default: SetRateFallback in download_cfg.ini; "
                   "without it, off");
    burn->add_option("--trace", burnOptions->trace,
                     "append one JSON line per port to FILE (created if missing): time, host, "
                     "port, mode, rate, image path, size and SHA-256, JEDEC value, the chip's "
                     "WIFI_MAC1, result, reason and phase times; `zn417 trace summary FILE` sums "
                     "it up. Default: SetTraceFile in download_cfg.ini; without it, no trace")
        ->type_name("FILE");
    burn->add_option("--db", burnOptions->db,
                     "store every result in a production database as well: sqlite:PATH (the "
                     "station's own file; sqlite: alone is zn417.db here) or a postgresql:// URL "
                     "(the line's server; results wait in zn417_outbox.db here until it takes "
                     "them). Default: SetDbUrl in download_cfg.ini; without it, none")
        ->type_name("URL");
    // Has no needs() on --db for the same reason: the database may be named by SetDbUrl alone.
    burn->add_flag("--assign-mac2", burnOptions->assignMac2,
                   "give every chip without a WIFI_MAC2 the next address of the production "
                   "database's MAC pool (zn417 macs add), programmed into its eFuse, read back "
                   "and only then marked burned, before its image; a chip that holds one takes "
                   "nothing. Needs --db or SetDbUrl");
    // Kept in a variable so that the next option can name it in needs(). The range makes the
    // parser refuse --simulate 0.
    auto* simulate = burn->add_option("--simulate", burnOptions->simulate,
                                      "start N simulated chips and use them when no port is given")
                         ->check(CLI::Range(1, kMaxSimulated));
    // Only the text is stored here; runBurn parses it, so a bad address is reported by errorLine
    // and ends with kExitUsage.
    burn->add_option("--simulate-wifi-mac1", burnOptions->simulateWifiMac1,
                     "with --simulate: the first simulated chip's WIFI_MAC1; chip i of N has FIRST "
                     "+ i and every chip put in after it N more, so that simulated stations "
                     "sharing one database have chips of their own. Default: 02:5a:00:00:00:01 "
                     "onwards")
        ->type_name("MAC")
        ->needs(simulate);
    auto* continuous = burn->add_flag(
        "--continuous", burnOptions->continuous,
        "burn chip after chip until Ctrl-C or SIGTERM: every port on its own waits for a chip, "
        "burns it, and waits until it is removed (its socket seen empty for about a second) "
        "before it takes the next; a chip left in place is never burned twice. One result line "
        "per chip. With --simulate, an operator swaps the simulated chips");
    // The parser refuses this without --continuous, and the range keeps a given count at one chip
    // or more.
    burn->add_option("--count", burnOptions->count,
                     "with --continuous: stop after N chips on each port")
        ->type_name("N")
        ->check(CLI::Range(1, 1000000))
        ->needs(continuous);
    // Runs after the parser's own checks (required, ranges, needs) have passed, so runBurn does
    // not repeat them.
    burn->callback([burnOptions, &exitCode] { exitCode = runBurn(*burnOptions); });
}

}  // namespace zn417::cli
