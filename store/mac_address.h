#pragma once
// A 48-bit MAC address as a number, so that a block of addresses is a range, and
// its text as the eFuse dialog and the trace write it ("aa:bb:cc:dd:ee:ff").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zn417 {

inline constexpr std::uint64_t kLastMacAddress = 0xFFFF'FFFF'FFFFull;

// "aa:bb:cc:dd:ee:ff", "AA-BB-CC-DD-EE-FF" or "aabbccddeeff"; nullopt for anything else.
[[nodiscard]] std::optional<std::uint64_t> parseMacAddress(std::string_view text);

// Lower-case hex, ":" between the bytes.
[[nodiscard]] std::string macAddressText(std::uint64_t address);

// The group bit (the lowest bit of the first byte): such an address names many
// receivers and is never a device's own.
[[nodiscard]] inline bool isMulticastMac(std::uint64_t address) {
    return ((address >> 40) & 1u) != 0;
}

}  // namespace zn417
