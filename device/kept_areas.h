#pragma once
// The areas a full burn can keep, in the order of backup and restore:
// the settings key that chooses each, and the area name the chip knows it by.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "device/flash_capacity.h"

namespace zn417 {

struct KeptAreaRow {
    std::string_view key;
    std::string_view area;
};

inline constexpr std::array<KeptAreaRow, 9> MetaCheckItem{{
    {"SetBurnBl", "bl"},
    {"SetBurnFota", "fota"},
    {"SetBurnRf", "rf"},
    {"SetBurnMac", "mac"},
    {"SetBurnPad", "pad"},
    {"SetBurnBlinf", "rom_boot"},
    {"SetBurnRaw", "user_raw"},
    {"SetBurnMain", "main"},
    {"SetBurnFs", "fs"},
}};

inline constexpr std::uint32_t kFirmwareMagic = 0xEDD1E164;

// The settings key of an area name ("rf" gives "SetBurnRf").
[[nodiscard]] inline std::optional<std::string_view> keptAreaKey(std::string_view area) {
    for (const auto& row : MetaCheckItem) {
        if (row.area == area) return row.key;
    }
    return std::nullopt;
}

}  // namespace zn417
