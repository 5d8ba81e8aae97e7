/*
 * Settles the reservations of processes that are gone by comparing each with the chips now in the
 * sockets. settleAtStart asks the pool first, reads the sockets in parallel only if something is
 * left over, and hands the chips found to settleLeftoverReservations. That lets settledOf choose a
 * new state by WIFI_MAC1 and then has the pool apply it. A socket that could not be read adds no
 * chip, so a reservation for its chip counts as absent and is quarantined.
 */
#include "efuse/mac2_recovery.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "device/failure_reason.h"
#include "efuse/efuse_ctrl.h"
#include "efuse/mac2_assignment.h"
#include "store/mac_address.h"
#include "store/process_owner.h"

namespace zn417 {

namespace {

// Decides only; the pool is untouched until the caller passes the chosen state on. The result is a
// copy of the reservation in which just the state changes.
SettledReservation settledOf(const MacHolding& held, const std::vector<ChipInSocket>& chips) {
    const auto chip = std::find_if(chips.begin(), chips.end(), [&](const ChipInSocket& c) {
        return c.wifiMac1 == held.wifiMac1;
    });
    SettledReservation out{held, ""};
    if (chip == chips.end()) {
        out.held.state = MacState::quarantined;
        out.why = "its chip " + held.wifiMac1 +
                  " is in none of the sockets read, and its eFuse may hold part of it";
    } else if (!chip->wifiMac2) {
        out.held.state = MacState::free;
        out.why = "its chip " + held.wifiMac1 + " on " + chip->socket + " holds no WIFI_MAC2";
    } else if (*chip->wifiMac2 == held.address) {
        out.held.state = MacState::burned;
        out.why = "its chip " + held.wifiMac1 + " on " + chip->socket + " holds it";
    } else {
        // A fuse bit goes from 0 to 1 and not back, so a burn cut short can leave a subset of the
        // bits: of an address ending in 05 (binary 101), the chip may show 04 or 01.
        out.held.state = MacState::quarantined;
        out.why = "its chip " + held.wifiMac1 + " on " + chip->socket + " holds WIFI_MAC2 " +
                  macAddressText(*chip->wifiMac2) + ", which may be part of it";
    }
    return out;
}

}  // namespace

std::vector<SettledReservation> settleLeftoverReservations(ProductionDb& db,
                                                           std::string_view station,
                                                           const std::vector<ChipInSocket>& chips) {
    std::vector<SettledReservation> settled;
    for (const MacHolding& held : db.reservationsOf(station)) {
        if (!ownerGone(held.owner)) {
            // The state stays reserved here, which settledText later prints as "left reserved".
            // The owner text is cut at its first space; without one, the whole text is shown.
            settled.push_back({held, "reserved by process " +
                                         held.owner.substr(0, held.owner.find(' ')) +
                                         " of this station, which still runs"});
            continue;
        }
        SettledReservation out = settledOf(held, chips);
        // false: another process settled it, or the chip claimed it again, meanwhile
        if (!db.settleLeftoverMac(held, out.held.state)) continue;
        out.why += " (reserved on " + held.socket + " at " + held.time + ", never confirmed)";
        settled.push_back(std::move(out));
    }
    return settled;
}

// Thread i writes only slot i of read and why. Both vectors get their full size before the first
// thread starts, so no lock is needed and no slot moves.
ChipsInSockets readChipsInSockets(const std::vector<EfusePort>& sockets) {
    std::vector<std::optional<ChipInSocket>> read(sockets.size());
    std::vector<Failure> why(sockets.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        // i is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, i] {
            const EfusePort& socket = sockets[i];
            // Both slots stay empty, so a socket without a link appears neither among the chips
            // nor among the unread.
            if (socket.link == nullptr) return;
            // An exception leaving a thread's function would end the whole process through
            // std::terminate, so it is turned into a Failure here.
            Failure failed = caughtFailure([&] {
                EfuseCtrl ctrl;
                ctrl.readChip(*socket.link, socket.name);
                read[i] = ChipInSocket{ctrl.source->wifiMac1, wifiMac2Of(ctrl), socket.name};
            });
            if (failed.failed())
                why[i] = Failure(FailureKind::socket_efuse_read_failed,
                                 {socket.name, std::move(failed)});
        });
    }
    for (auto& thread : threads) thread.join();
    ChipsInSockets out;
    // Collected by index after the join, so the results follow the order of the sockets, whichever
    // thread finished first.
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        if (read[i]) out.chips.push_back(std::move(*read[i]));
        if (why[i].failed()) out.unread.push_back(std::move(why[i]));
    }
    return out;
}

bool hasLeftoverReservations(ProductionDb& db, std::string_view station) {
    const auto held = db.reservationsOf(station);
    return std::any_of(held.begin(), held.end(),
                       [](const MacHolding& one) { return ownerGone(one.owner); });
}

StartSettling settleAtStart(ProductionDb& db, std::string_view station,
                            const std::vector<EfusePort>& sockets) {
    // Nothing to read for a station that left nothing.
    if (!hasLeftoverReservations(db, station)) return {};
    ChipsInSockets read = readChipsInSockets(sockets);
    return {settleLeftoverReservations(db, station, read.chips), std::move(read.unread)};
}

std::string settledText(const SettledReservation& settled) {
    const MacState state = settled.held.state;
    const std::string what = state == MacState::reserved ? "left reserved"
                             : state == MacState::free   ? "released"
                                                         : std::string(macStateName(state));
    return macAddressText(settled.held.address) + " " + what + ": " + settled.why;
}

}  // namespace zn417
