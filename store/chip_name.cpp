/*
 * Tests WIFI_MAC1 text against a few exact spellings that identify no chip.
 */
#include "store/chip_name.h"

namespace zn417 {

bool namesAChip(const std::string& wifiMac1) {
    return !wifiMac1.empty() && wifiMac1 != "00:00:00:00:00:00" &&
           wifiMac1 != "ff:ff:ff:ff:ff:ff" && wifiMac1 != "FF:FF:FF:FF:FF:FF";
}

}  // namespace zn417
