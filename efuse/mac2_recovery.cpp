#include "efuse/mac2_recovery.h"

#include <algorithm>

namespace zn417 {

namespace {

MacState settledState(const MacHolding& held, const std::vector<ChipInSocket>& chips) {
    const auto chip = std::find_if(chips.begin(), chips.end(), [&](const ChipInSocket& c) {
        return c.wifiMac1 == held.wifiMac1;
    });
    if (chip == chips.end()) return MacState::quarantined;
    if (!chip->wifiMac2) return MacState::free;
    return *chip->wifiMac2 == held.address ? MacState::burned : MacState::quarantined;
}

}  // namespace

std::vector<MacHolding> settleLeftoverReservations(ProductionDb& db, std::string_view station,
                                                   const std::vector<ChipInSocket>& chips) {
    std::vector<MacHolding> settled;
    for (MacHolding& held : db.reservationsOf(station)) {
        const MacState to = settledState(held, chips);
        // false: another process of the station settled it meanwhile
        if (!db.settleMac(held.address, held.wifiMac1, to)) continue;
        held.state = to;
        settled.push_back(std::move(held));
    }
    return settled;
}

}  // namespace zn417
