#pragma once
// The reservations a station left unconfirmed (it died between reserving an
// address and confirming it), settled by what the chips back in their sockets
// hold: the address itself confirms it, an empty WIFI_MAC2 gives it back, anything
// else quarantines it. A reservation whose chip is not back is quarantined: its
// eFuse may hold part of the address.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/production_db.h"

namespace zn417 {

// A chip read in its socket.
struct ChipInSocket {
    std::string wifiMac1;
    std::optional<std::uint64_t> wifiMac2;  // nullopt: the field holds no bit
};

// Every reservation of `station`, settled; each with the state it went to.
std::vector<MacHolding> settleLeftoverReservations(ProductionDb& db, std::string_view station,
                                                   const std::vector<ChipInSocket>& chips);

}  // namespace zn417
