#pragma once
// A chip's second MAC in its result line: the text line's clause and the JSON key.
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

}  // namespace zn417::cli
