#pragma once
// The reservations a station left unconfirmed (a process died between reserving an
// address and confirming it), settled by what the chips back in their sockets
// hold: the address itself confirms it, an empty WIFI_MAC2 gives it back, anything
// else quarantines it. A reservation whose chip is not back is quarantined: its
// eFuse may hold part of the address. Only reservations whose owner is gone are
// settled: several processes of one station (and the window) draw from the pool at
// once, and a live one's reservation is its own until it settles it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "efuse/efuse_flow.h"
#include "store/failure.h"
#include "store/production_db.h"

namespace zn417 {

// A chip read in its socket.
struct ChipInSocket {
    std::string wifiMac1;
    std::optional<std::uint64_t> wifiMac2;  // nullopt: the field holds no bit
    std::string socket;                     // the port it sits on
};

// A reservation as the settling left it: its new state (reserved: its owner still
// runs, left alone) and why, in one English clause.
struct SettledReservation {
    MacHolding held;
    std::string why;
};

// Every reservation of `station`, settled when its owner is gone.
[[nodiscard]] std::vector<SettledReservation> settleLeftoverReservations(
    ProductionDb& db, std::string_view station, const std::vector<ChipInSocket>& chips);

// The chips read in their sockets, and why each socket left out could not be read.
struct ChipsInSockets {
    std::vector<ChipInSocket> chips;
    std::vector<Failure> unread;
};

// The chips in `sockets` (open and synchronised), each eFuse read on a thread of its
// own, which touches only its socket's link; all are joined before it returns.
[[nodiscard]] ChipsInSockets readChipsInSockets(const std::vector<EfusePort>& sockets);

// Whether `station` holds a reservation whose owner is gone: only then does a start
// read its chips for them.
[[nodiscard]] bool hasLeftoverReservations(ProductionDb& db, std::string_view station);

// A station's start: its leftover reservations settled by the chips in its sockets,
// and why a socket's chip could not be read for them.
struct StartSettling {
    std::vector<SettledReservation> settled;
    std::vector<Failure> unread;
};
[[nodiscard]] StartSettling settleAtStart(ProductionDb& db, std::string_view station,
                                          const std::vector<EfusePort>& sockets);

// "00:11:22:00:00:05 quarantined: ..." for the operator.
[[nodiscard]] std::string settledText(const SettledReservation& settled);

}  // namespace zn417
