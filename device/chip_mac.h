#pragma once
// The chip's first Wi-Fi MAC address (WIFI_MAC1), read from the eFuse's retention
// words in the boot shell: it names a chip in the production trace and in the
// files of its kept areas.
#include <cstdint>
#include <span>
#include <string>

namespace zn417 {

class UART_IMP;

// WIFI_MAC1: eFuse image bytes 60 to 65.
inline constexpr std::size_t kWifiMac1Offset = 60;
inline constexpr std::size_t kMacLength = 6;

// Text as the eFuse dialog writes addresses, the byte at the highest offset first
// ("aa:bb:cc:dd:ee:ff"). A lost reply is asked for again; throws FlowError when a
// word cannot be read.
[[nodiscard]] std::string readWifiMac1(UART_IMP& link);

// The text of a MAC address field as the eFuse image holds it (6 bytes, the
// address's last byte at the lowest offset).
[[nodiscard]] std::string macFieldText(std::span<const std::uint8_t, kMacLength> field);

}  // namespace zn417
