#pragma once
// CRC-16/XMODEM (poly 0x1021, init 0, no reflection); check value 0x31C3 for "123456789".
// Shared by the XMODEM sender and the simulated chip's receiver. A byte at a time
// through a table: a bit at a time was the sender's largest cost per block.
#include <array>
#include <cstddef>
#include <cstdint>

namespace zn417 {

namespace detail {
[[nodiscard]] constexpr std::array<std::uint16_t, 256> crc16XmodemTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        auto crc = static_cast<std::uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        table[byte] = crc;
    }
    return table;
}
inline constexpr std::array<std::uint16_t, 256> kCrc16XmodemTable = crc16XmodemTable();
}  // namespace detail

[[nodiscard]] inline std::uint16_t crc16Xmodem(const std::uint8_t* data, std::size_t size) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc = static_cast<std::uint16_t>((crc << 8) ^
                                         detail::kCrc16XmodemTable[((crc >> 8) ^ data[i]) & 0xFF]);
    }
    return crc;
}

}  // namespace zn417
