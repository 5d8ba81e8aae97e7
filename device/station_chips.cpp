/*
 * Keeps two maps under one mutex: the latest success of each chip, stamped with its date, and the
 * chip in each socket. Both clocks are passed in as functions and called with the mutex held.
 */
#include "device/station_chips.h"

#include "store/local_time.h"

namespace zn417 {

StationChips::StationChips()
    : StationChips([] { return localTimeText("%Y-%m-%d"); },
                   [] { return localTimeText("%H:%M:%S"); }) {}

StationChips::StationChips(DateSource today, TimeSource now)
    : today_(std::move(today)), now_(std::move(now)) {}

std::optional<std::string> StationChips::succeededToday(const std::string& wifiMac1) const {
    if (!namesAChip(wifiMac1)) return std::nullopt;
    std::lock_guard guard(lock_);
    const auto found = succeeded_.find(wifiMac1);
    if (found == succeeded_.end()) return std::nullopt;
    // With today "2025-03-07", a stored "2025-03-07 14:05:09" yields "14:05:09". An older entry
    // fails the prefix test and stays until the next success overwrites it.
    const std::string today = today_() + " ";
    if (found->second.rfind(today, 0) != 0) return std::nullopt;
    return found->second.substr(today.size());
}

void StationChips::noteSuccess(const std::string& wifiMac1) {
    if (!namesAChip(wifiMac1)) return;
    std::lock_guard guard(lock_);
    succeeded_[wifiMac1] = today_() + " " + now_();
}

bool StationChips::enter(int port, const std::string& wifiMac1) {
    std::lock_guard guard(lock_);
    // Erased first, so an unnamed chip still empties the socket and the port's own old entry never
    // counts as elsewhere.
    inSocket_.erase(port);
    if (!namesAChip(wifiMac1)) return false;
    bool elsewhere = false;
    for (const auto& [other, mac] : inSocket_) elsewhere = elsewhere || mac == wifiMac1;
    inSocket_[port] = wifiMac1;
    return elsewhere;
}

void StationChips::leave(int port) {
    std::lock_guard guard(lock_);
    inSocket_.erase(port);
}

}  // namespace zn417
