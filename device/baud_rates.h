#pragma once
// The working rates: those the tool lists, and the range a chip's boot shell runs.
// Every rate that is to reach a chip (download_cfg.ini, --baud, the window's list)
// passes parseBaudrate first, so the window and every command refuse the same
// rates. A rate far below the range would make every wait that scales with the bit
// time last minutes; wireSeconds keeps such waits bounded even so.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace zn417 {

// The rates the window's list offers.
inline constexpr std::array<unsigned, 4> kListedBaudrates = {9600, 115200, 921600, 1500000};
// The chip's shell auto-bauds at 9600 and its UART runs up to 3 Mbit/s.
inline constexpr unsigned kLowestBaudrate = 9600;
inline constexpr unsigned kHighestBaudrate = 3'000'000;

static_assert(std::all_of(kListedBaudrates.begin(), kListedBaudrates.end(), [](unsigned rate) {
    return rate >= kLowestBaudrate && rate <= kHighestBaudrate;
}));

// True for a rate a chip runs: one within the range above (the listed ones are).
[[nodiscard]] bool usableBaudrate(long long rate);

// The rate written in `text` (decimal digits). Throws std::invalid_argument, naming
// the text and the rates a chip runs, when it is not a number or not such a rate.
[[nodiscard]] unsigned parseBaudrate(std::string_view text);

// Seconds that `bytes` take on the wire at `baudrate`, 10 bits a byte. A rate below
// the lowest counts as the lowest, so that a wait computed from it is bounded in
// absolute time whatever rate reached it.
[[nodiscard]] double wireSeconds(std::size_t bytes, unsigned baudrate);

}  // namespace zn417
