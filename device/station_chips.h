#pragma once
// The chips a station has met while it burns continuously, by WIFI_MAC1, shared by all
// of its ports: which succeeded today (and when), and which socket holds which chip
// now. A chip whose eFuse names no chip (never read, all 0, all FF) is never known.
//
// Safe to use from every port's thread.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "store/chip_name.h"

namespace zn417 {

class StationChips {
  public:
    // Gives the local date and time of day; tests inject their own.
    using DateSource = std::function<std::string()>;
    using TimeSource = std::function<std::string()>;
    StationChips();
    StationChips(DateSource today, TimeSource now);

    // "HH:MM:SS" of the chip's success today, or nullopt.
    [[nodiscard]] std::optional<std::string> succeededToday(const std::string& wifiMac1) const;
    void noteSuccess(const std::string& wifiMac1);
    // The chip is in the port's socket now (its last chip left it); true when another
    // socket holds a chip of the same WIFI_MAC1.
    [[nodiscard]] bool enter(int port, const std::string& wifiMac1);
    void leave(int port);

  private:
    DateSource today_;
    TimeSource now_;
    mutable std::mutex lock_;
    std::map<std::string, std::string> succeeded_;  // WIFI_MAC1 -> "date HH:MM:SS"
    std::map<int, std::string> inSocket_;           // port -> WIFI_MAC1
};

}  // namespace zn417
