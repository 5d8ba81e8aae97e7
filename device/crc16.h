#pragma once
// CRC-16/XMODEM (poly 0x1021, init 0, no reflection); check value 0x31C3 for "123456789".
// Shared by the XMODEM sender and the simulated chip's receiver.
#include <cstddef>
#include <cstdint>

namespace zn417 {

inline std::uint16_t crc16Xmodem(const std::uint8_t* data, std::size_t size) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc = static_cast<std::uint16_t>(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

}  // namespace zn417
