/*
 * Reads two eFuse retention words, unpacks them into bytes and prints the first six in reverse
 * order.
 */
#include "device/chip_mac.h"

#include <fmt/format.h>

#include <array>

#include "device/retention_words.h"

namespace zn417 {

std::string readWifiMac1(UART_IMP& link) {
    // WIFI_MAC1 spans two retention words: bytes 60 to 63, then 64 and 65.
    std::array<std::uint8_t, 8> bytes{};
    for (std::size_t w = 0; w < 2; ++w) {
        const std::uint32_t word =
            readRetentionWord(link, retentionWordOf(kWifiMac1Offset + 4 * w));
        for (std::size_t r = 0; r < 4; ++r) {
            // Lowest byte first: word 0x44332211 at offset 60 fills bytes[0] to bytes[3] with 11,
            // 22, 33, 44.
            bytes[4 * w + r] = static_cast<std::uint8_t>(word >> (8 * r));
        }
    }
    return macFieldText(std::span<const std::uint8_t, kMacLength>(bytes.data(), kMacLength));
}

std::string macFieldText(std::span<const std::uint8_t, kMacLength> field) {
    std::string text;
    // The decrement sits in the test because i is unsigned: the body sees 5 down to 0.
    for (std::size_t i = kMacLength; i-- > 0;) {
        if (!text.empty()) text += ':';
        text += fmt::format("{:02x}", field[i]);
    }
    return text;
}

}  // namespace zn417
