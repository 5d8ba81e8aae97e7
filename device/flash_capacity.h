#pragma once
// The size of a serial flash from its JEDEC identification. The flash answers
// manufacturer, memory type and capacity, in that order; the identification
// register holds them from its lowest byte up, so the capacity code is the third
// byte, log2 of the size in bytes (0x15 is 2 MiB).
#include <cstdint>
#include <optional>

namespace zn417 {

// Codes outside this range do not describe a flash this chip family carries
// (64 KiB to 128 MiB); the size is then unknown.
inline constexpr unsigned kMinCapacityCode = 0x10;
inline constexpr unsigned kMaxCapacityCode = 0x1B;

[[nodiscard]] inline std::optional<std::uint64_t> flashCapacityOfJedec(std::uint32_t jedec) {
    unsigned code = (jedec >> 16) & 0xFFu;
    if (code < kMinCapacityCode || code > kMaxCapacityCode) return std::nullopt;
    return std::uint64_t{1} << code;
}

// A flash that is missing or does not drive its lines reads as all zeros or all
// ones: nothing can be burned into it, nor read from it.
[[nodiscard]] inline constexpr bool flashAnswered(std::uint32_t jedec) {
    const std::uint32_t id = jedec & 0xFFFFFFu;
    return id != 0 && id != 0xFFFFFFu;
}

}  // namespace zn417
