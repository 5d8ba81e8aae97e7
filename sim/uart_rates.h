#pragma once
// How a UART sees bytes sent at another rate.
#include <algorithm>
#include <cstddef>

namespace zn417::sim {

// A UART still reads a byte when the two rates differ by no more than a few percent.
inline bool ratesMatch(unsigned a, unsigned b) {
    double diff = a > b ? a - b : b - a;
    return diff <= 0.025 * static_cast<double>(std::max(a, b));
}

// How many bytes a receiver at `to` sees for one byte sent at `from`.
inline std::size_t garbledCount(unsigned from, unsigned to, double& credit) {
    if (from == 0 || to == 0) return 1;
    double factor = static_cast<double>(to) / static_cast<double>(from);
    if (factor > 1.0) return std::min<std::size_t>(4, static_cast<std::size_t>(factor + 0.5));
    credit += factor;
    auto whole = static_cast<std::size_t>(credit);
    credit -= static_cast<double>(whole);
    return whole;
}

}  // namespace zn417::sim
