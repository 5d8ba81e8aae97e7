// `zn417 macs`: the pool of second MAC addresses in the production database (--db, else
// SetDbUrl in download_cfg.ini): load a block, see how it stands, find who holds an
// address, and settle the reservations this station left behind (by the chips in the
// sockets given). Exit 0 done, 1 the database failed, 2 usage or input error (a block
// refused, an address not understood, a port that does not open).
#include <fmt/format.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/cli/chip_ports.h"
#include "app/cli/cli_output.h"
#include "app/cli/command_failure.h"
#include "app/cli/commands.h"
#include "device/failure_reason.h"
#include "efuse/mac2_assignment.h"
#include "efuse/mac2_recovery.h"
#include "store/decimal_text.h"
#include "store/dltcfg.h"
#include "store/host_name.h"
#include "store/mac_address.h"
#include "store/open_production_db.h"

namespace zn417::cli {

namespace {

// One object serves all four subcommands. The parser lets exactly one of them run, so each reads
// the fields it needs and leaves the others at their defaults.
struct MacsOptions {
    std::string db;
    std::string first;
    std::string last;
    // 0 stands for not given; runAdd turns it into 1.
    std::uint64_t count = 0;
    std::string address;
    bool json = false;
    PortOptions sockets;  // recover: the chips read before settling
};

// The database the options or the settings name; null after saying why.
std::unique_ptr<ProductionDb> openPool(const MacsOptions& o) {
    const DLTCFG settings(DLTCFG::LoadOnly{});
    // The option wins over the setting, which is read only when --db is empty.
    const std::string url = !o.db.empty() ? o.db : settings.ReadCfgByName("SetDbUrl");
    if (url.empty()) {
        errorLine("no database: give --db URL or set SetDbUrl in download_cfg.ini");
        return nullptr;
    }
    // If opening throws, the assignment is never reached and this stays null, which is how the
    // caller learns of the failure.
    std::unique_ptr<ProductionDb> db;
    if (std::string why = failureReason(
            [&] { db = openProductionDb(url, settings.ReadCfgByName("SetOdbcDriver")); });
        !why.empty())
        errorLine("database " + productionDbName(url) + ": " + why);
    return db;
}

// Loads the settings again, since those of openPool are gone when it returns.
std::uint64_t lowWater() {
    return macLowWaterOf(DLTCFG(DLTCFG::LoadOnly{}));
}

// `what` names the argument in the message, such as FIRST or MAC. An empty result means the error
// has been said, so callers only return their exit code.
std::optional<std::uint64_t> macArgument(const std::string& text, const char* what) {
    auto address = parseMacAddress(text);
    if (!address)
        errorLine(fmt::format("{} \"{}\" is not a MAC address (aa:bb:cc:dd:ee:ff)", what, text));
    return address;
}

// Runs `step` on the pool; a block the pool refuses is an input error (exit 2), any
// other failure the database's (exit 1), each said.
template <typename Step>
int withPool(const MacsOptions& o, Step step) {
    // The pool is owned here and lent to the step by reference, so a step must not keep it beyond
    // its own run.
    auto db = openPool(o);
    if (!db) return kExitUsage;
    int code = kExitOk;
    // The step's code counts only when nothing was thrown. A step can also return a code other
    // than 0 without a failure, as runShow does for an address that is not in the pool.
    const Failure failure = caughtFailure([&] { code = step(*db); });
    // Tested before the general case below, which would otherwise report a refused block as a
    // database failure with exit 1.
    if (macBlockRefused(failure)) refuse("block refused: " + failure.english());
    if (failure.failed())
        throw CommandFailure(kExitDeviceFailure, "database: " + failure.english());
    return code;
}

// Accepts a block as FIRST alone, FIRST and LAST, or FIRST and a count, and reduces all three to a
// first address and a count. The arguments are checked before the pool is opened, so a mistyped
// address never reaches the database.
int runAdd(const MacsOptions& o) {
    const auto first = macArgument(o.first, "FIRST");
    if (!first) return kExitUsage;
    std::uint64_t count = o.count;
    if (!o.last.empty()) {
        const auto last = macArgument(o.last, "LAST");
        if (!last) return kExitUsage;
        // Must come before the subtraction below, which is unsigned and would wrap to a huge
        // count.
        if (*last < *first) {
            errorLine("LAST comes before FIRST");
            return kExitUsage;
        }
        // Both ends belong to the block: from an address ending in 10 to one ending in 1f
        // (hexadecimal) is 0x1f - 0x10 + 1 = 16 addresses.
        count = *last - *first + 1;
    }
    // Covers a missing count and an explicit --count 0 alike.
    if (count == 0) count = 1;
    return withPool(o, [&](ProductionDb& db) {
        db.addMacBlock(*first, count);
        // Reached only when addMacBlock did not throw. The last address is FIRST + count - 1, so a
        // block of one prints the same address twice.
        std::printf("added %s to %s (%llu addresses)\n", macAddressText(*first).c_str(),
                    macAddressText(*first + count - 1).c_str(),
                    static_cast<unsigned long long>(count));
        return kExitOk;
    });
}

int runStatus(const MacsOptions& o) {
    return withPool(o, [&](ProductionDb& db) {
        const MacPoolCounts c = db.macCounts();
        const std::uint64_t low = lowWater();
        if (o.json) {
            // "left" and "free" carry the same number; "low" follows the same comparison as the
            // warning below.
            nlohmann::json object = {{"free", c.free},     {"reserved", c.reserved},
                                     {"burned", c.burned}, {"quarantined", c.quarantined},
                                     {"left", c.free},     {"low_water", low},
                                     {"low", c.free < low}};
            std::printf("%s\n", object.dump().c_str());
        } else {
            std::printf("free %llu reserved %llu burned %llu quarantined %llu\n",
                        static_cast<unsigned long long>(c.free),
                        static_cast<unsigned long long>(c.reserved),
                        static_cast<unsigned long long>(c.burned),
                        static_cast<unsigned long long>(c.quarantined));
        }
        // The comparison is strict: with a limit of 1000, 1000 free addresses give no warning and
        // 999 do. The warning goes to standard error, so the JSON on standard output stays a
        // single object, and the exit code remains 0.
        if (c.free < low)
            errorLine(fmt::format("warning: only {} addresses left in the pool (SetMacLowWater {})",
                                  c.free, low));
        return kExitOk;
    });
}

int runShow(const MacsOptions& o) {
    const auto address = macArgument(o.address, "MAC");
    if (!address) return kExitUsage;
    return withPool(o, [&](ProductionDb& db) {
        const auto held = db.showMac(*address);
        // An address outside the pool is an answer, not an exception: nothing goes to standard
        // output and the step returns exit code 1 itself.
        if (!held) {
            errorLine(macAddressText(*address) + " is not in the pool");
            return kExitDeviceFailure;
        }
        std::printf("%s %s", macAddressText(held->address).c_str(),
                    std::string(macStateName(held->state)).c_str());
        // Without a recorded WIFI_MAC1 the line ends after the address and its state. The newline
        // is printed separately so that it closes both forms.
        if (!held->wifiMac1.empty())
            std::printf(" wifi_mac1 %s station %s socket %s time %s", held->wifiMac1.c_str(),
                        held->station.c_str(), held->socket.c_str(), held->time.c_str());
        std::printf("\n");
        return kExitOk;
    });
}

// The chips in the sockets the options name, read; nullopt when a port does not open
// or the settings cannot be used (said on standard error). A chip that cannot be read
// is said on standard error and left out: its reservation is quarantined.
std::optional<std::vector<ChipInSocket>> chipsInSockets(const PortOptions& options) {
    // Without sockets the result is an empty list, not nullopt. runRecover goes on with an empty
    // list and settles without any chip read, while nullopt stops it.
    if (options.ports.empty() && options.simulate == 0) return std::vector<ChipInSocket>{};
    PortSet set;
    if (!set.resolve(options)) return std::nullopt;
    Session session;
    if (std::string why = session.problem(); !why.empty()) {
        errorLine(why);
        return std::nullopt;
    }
    auto opened = openPorts(set.names(), session.baudrate(), session.queue);
    if (!opened) return std::nullopt;
    std::vector<EfusePort> sockets;
    for (EfuseChipPort& port : *opened) {
        if (!port.link) errorLine(port.name + ": " + port.failure.english());
        // Each port gets an entry, with a null link if it has none. The pointers are borrowed from
        // the opened ports, which must live until the reading below is done.
        sockets.push_back({port.name, port.link.get()});
    }
    ChipsInSockets read = readChipsInSockets(sockets);
    for (const Failure& failure : read.unread) errorLine(failure.english());
    // The list is a member of a local object, which a plain return would copy, hence the explicit
    // move.
    return std::move(read.chips);
}

int runRecover(const MacsOptions& o) {
    return withPool(o, [&](ProductionDb& db) {
        // The pool first: a database that cannot be used sends nothing to a chip.
        const auto chips = chipsInSockets(o.sockets);
        // This code passes through withPool as the step's own result, because nothing was thrown.
        if (!chips) return kExitUsage;
        const std::string station = stationHostName();
        // The host name limits the settling to this station's reservations, and the chips read
        // above decide how each one ends.
        const auto settled = settleLeftoverReservations(db, station, *chips);
        std::size_t done = 0;
        for (const SettledReservation& one : settled) {
            std::printf("%s\n", settledText(one).c_str());
            // An entry that is still reserved after the settling is printed but not counted: three
            // lines with one still reserved end in "2 reservation(s)".
            if (one.held.state != MacState::reserved) ++done;
        }
        std::printf("%zu reservation(s) of station %s settled\n", done, station.c_str());
        return kExitOk;
    });
}

}  // namespace

void addMacsCommands(CLI::App& app, int& exitCode) {
    auto o = std::make_shared<MacsOptions>();
    auto* macs = app.add_subcommand("macs", "the pool of second MAC addresses (WIFI_MAC2)");
    macs->require_subcommand(1);
    macs->footer(
        "The pool lives in the production database: --db URL (sqlite:PATH or postgresql://...), "
        "else SetDbUrl in download_cfg.ini.\nExit status: 0 done; 1 the database failed or the "
        "address is not in the pool; 2 usage or input error.\n");
    // Gives a subcommand its own --db, all bound to the same field, so the option is written after
    // the subcommand's name. The lambda is used only while this function runs, so capturing by
    // reference is enough.
    auto dbOption = [&](CLI::App* command) {
        command->add_option("--db", o->db, "the production database")->type_name("URL");
    };

    auto* add = macs->add_subcommand("add", "load a block of addresses into the pool");
    add->add_option("FIRST", o->first, "the block's first address")->required();
    // Positional arguments fill in the order they are declared, so LAST has to follow FIRST. The
    // pointer is kept for the rule that excludes LAST together with --count.
    auto* last = add->add_option("LAST", o->last, "the block's last address");
    add->add_option("--count", o->count, "the number of addresses (default 1)")
        ->type_name("N")
        ->excludes(last);
    dbOption(add);
    // Each callback holds its own share of the options, which keeps them alive until the parser
    // runs one of them.
    add->callback([o, &exitCode] { exitCode = runAdd(*o); });

    auto* status = macs->add_subcommand(
        "status",
        "free, reserved, burned and quarantined addresses; warns below SetMacLowWater "
        "(default 1000) free ones");
    status->add_flag("--json", o->json, "one JSON object");
    dbOption(status);
    status->callback([o, &exitCode] { exitCode = runStatus(*o); });

    auto* show = macs->add_subcommand("show", "which chip holds an address, where and since when");
    show->add_option("MAC", o->address, "the address")->required();
    dbOption(show);
    show->callback([o, &exitCode] { exitCode = runShow(*o); });

    auto* recover = macs->add_subcommand(
        "recover",
        "settle the reservations this station (its host name) left unconfirmed, those whose "
        "process no longer runs, by the chips in the sockets given: a chip holding the "
        "address confirms it, one without WIFI_MAC2 gives it back, any other WIFI_MAC2 "
        "quarantines it; a reservation whose chip is in no socket given is quarantined, "
        "since its eFuse may hold part of it. One line per address says what and why");
    addPortOptions(*recover, o->sockets, true);
    dbOption(recover);
    recover->callback([o, &exitCode] { exitCode = runRecover(*o); });
}

}  // namespace zn417::cli
