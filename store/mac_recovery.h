#pragma once
// A station that died between reserving an address and confirming it leaves the
// reservation behind. Nothing says how far the chip got (its eFuse may hold some of
// the address's bits), so an address that no chip read confirms is quarantined with
// the WIFI_MAC1 it was reserved for: never handed out again, and still accounted for.
#include <string_view>
#include <vector>

#include "store/production_db.h"

namespace zn417 {

// Quarantines every reservation `station` left; the reservations so settled.
std::vector<MacHolding> quarantineLeftoverReservations(ProductionDb& db, std::string_view station);

}  // namespace zn417
