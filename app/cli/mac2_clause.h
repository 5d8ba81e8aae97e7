#pragma once
// A chip's second MAC in its result line (the text line's clause and the JSON key), and
// its lowered rate in the text line (the JSON has "rate" and "rate_note").
#include <nlohmann/json.hpp>
#include <string>

#include "device/port_job.h"

namespace zn417::cli {

// "; WIFI_MAC2 aa:bb:cc:dd:ee:ff", "" without one.
inline std::string mac2Clause(const ChipResult& chip) {
    return chip.wifiMac2.empty() ? "" : "; WIFI_MAC2 " + chip.wifiMac2;
}

inline void addMac2(nlohmann::json& object, const ChipResult& chip) {
    if (!chip.wifiMac2.empty()) object["wifi_mac2"] = chip.wifiMac2;
}

// "; burned at 921600 (rate lowered from 1500000 to 921600: ...)" when the rate fallback
// lowered it, "" otherwise.
inline std::string rateClause(const ChipResult& chip) {
    if (chip.rateNote.empty()) return "";
    return "; burned at " + std::to_string(chip.rate) + " (" + chip.rateNote + ")";
}

}  // namespace zn417::cli
