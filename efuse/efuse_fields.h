#pragma once
// The eFuse image: 288 bytes, bank 1 (32 bytes) first, then bank 0 (256 bytes),
// four bytes to a word, least significant byte first. The field table cuts it
// into named fields; offsets outside every field are carried as plain bytes.
#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace zn417 {

inline constexpr std::size_t EFUSE1_SIZE = 32;
inline constexpr std::size_t EFUSE0_SIZE = 256;
inline constexpr std::size_t EFUSE_SIZE = EFUSE1_SIZE + EFUSE0_SIZE;

struct EfuseField {
    std::string_view name;
    std::size_t start;
    std::size_t length;
};

// In table order (the order `zn417 efuse read` prints them).
inline constexpr std::array<EfuseField, 23> EFUSE_FIELDS{{
    {"SKU_ID", 0, 4},      {"ASIC_HW", 4, 4},       {"SWD_KEY", 8, 16},      {"SECURE_KEY", 24, 36},
    {"WIFI_MAC1", 60, 6},  {"WIFI_MAC2", 66, 6},    {"WIFI_RF1", 72, 4},     {"XTAL_FREQ1", 72, 1},
    {"TX_POWER1", 73, 1},  {"B_HT40_RATE1", 74, 1}, {"G_HT20_RATE1", 75, 1}, {"XTAL_FREQ2", 76, 1},
    {"TX_POWER2", 77, 1},  {"B_HT40_RATE2", 78, 1}, {"G_HT20_RATE2", 79, 1}, {"ADC_CALI", 80, 12},
    {"BLE_MAC1", 92, 6},   {"BLE_MAC2", 98, 6},     {"BLE_RF1", 104, 3},     {"BLE_RF2", 108, 3},
    {"ROLLBACK1", 112, 4}, {"ROLLBACK2", 116, 4},   {"NULL", 0, 0},
}};

namespace detail {
[[nodiscard]] inline std::map<std::string, std::size_t, std::less<>> fieldMap(bool starts) {
    std::map<std::string, std::size_t, std::less<>> out;
    for (const EfuseField& f : EFUSE_FIELDS)
        out.emplace(std::string(f.name), starts ? f.start : f.length);
    return out;
}
}  // namespace detail

inline const std::map<std::string, std::size_t, std::less<>> EFUSE_IDX_START =
    detail::fieldMap(true);
inline const std::map<std::string, std::size_t, std::less<>> EFUSE_IDX_LEN =
    detail::fieldMap(false);

}  // namespace zn417
