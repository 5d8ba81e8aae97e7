/*
 * Turns rate text into a checked number and byte counts into time; parseBaudrate refuses both text
 * that is no decimal number and numbers outside usableBaudrate's range.
 */
#include "device/baud_rates.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "store/decimal_text.h"

namespace zn417 {

bool usableBaudrate(long long rate) {
    return rate >= kLowestBaudrate && rate <= kHighestBaudrate;
}

unsigned parseBaudrate(std::string_view text) {
    const auto rate = parseDecimal(text);
    if (!rate || !usableBaudrate(*rate)) {
        throw std::invalid_argument(fmt::format(
            "baud rate \"{}\" is not one a chip runs: use {} to {} (the listed rates are {})", text,
            kLowestBaudrate, kHighestBaudrate, fmt::join(kListedBaudrates, ", ")));
    }
    return static_cast<unsigned>(*rate);
}

double wireSeconds(std::size_t bytes, unsigned baudrate) {
    // 11520 bytes at 115200 take 1 s; a rate of 0 counts as 9600, so the divisor is never zero.
    return static_cast<double>(bytes) * 10.0 /
           static_cast<double>(std::max(baudrate, kLowestBaudrate));
}

}  // namespace zn417
