#include "store/mac_recovery.h"

namespace zn417 {

std::vector<MacHolding> quarantineLeftoverReservations(ProductionDb& db, std::string_view station) {
    std::vector<MacHolding> settled;
    for (MacHolding& held : db.reservationsOf(station)) {
        // false: another process of the station settled it meanwhile
        if (!db.quarantineMac(held.address, held.wifiMac1)) continue;
        held.state = MacState::quarantined;
        settled.push_back(std::move(held));
    }
    return settled;
}

}  // namespace zn417
