#pragma once
// Whether a chip's WIFI_MAC1 names it: chips are told apart by it in continuous
// burning and in the line report. An eFuse that was never read, or reads all 0 or
// all FF, names no chip.
#include <string>

namespace zn417 {

// True when the WIFI_MAC1 text tells one chip from another.
[[nodiscard]] bool namesAChip(const std::string& wifiMac1);

}  // namespace zn417
