#pragma once
// The size of a serial flash from its JEDEC identification. The flash answers
// manufacturer, memory type and capacity, in that order; the identification
// register holds them from its lowest byte up, so the capacity code is the third
// byte, log2 of the size in bytes (0x15 is 2 MiB).
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace zn417 {

// No flash of this chip family is larger: a size beyond it is a broken reply.
inline constexpr std::size_t kMaxFlashSize = 16 * 1024 * 1024;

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

// How long a chip erase may take until the chip confirms it: NOR parts give at most
// 25 s for 2 MiB (typically 5 s), larger parts in proportion, and the shell takes a
// moment of its own. A size that is not known, or larger than any flash of this family
// (a broken identification), is waited for as the largest.
inline constexpr std::chrono::milliseconds kChipEraseTimePer2MiB{25'000};
inline constexpr std::chrono::milliseconds kChipEraseMargin{5'000};

[[nodiscard]] inline std::chrono::milliseconds chipEraseBound(
    std::optional<std::uint64_t> capacity) {
    constexpr std::uint64_t k2MiB = 2 * 1024 * 1024;
    const std::uint64_t size =
        std::min<std::uint64_t>(capacity.value_or(kMaxFlashSize), kMaxFlashSize);
    const auto erase = kChipEraseTimePer2MiB.count() * static_cast<std::int64_t>(size) /
                       static_cast<std::int64_t>(k2MiB);
    return std::chrono::milliseconds(erase) + kChipEraseMargin;
}

}  // namespace zn417
