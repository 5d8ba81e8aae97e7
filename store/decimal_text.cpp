/*
 * Splits off the sign, reads the digits as an unsigned magnitude and range-checks that before
 * applying the sign.
 */
#include "store/decimal_text.h"

#include <charconv>

#include "store/text_util.h"

namespace zn417 {

std::optional<std::int64_t> parseDecimal(std::string_view text) {
    text = trimBlanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr std::uint64_t kMaxPositive = 9223372036854775807ULL;
    // Below zero one more is allowed: "-9223372036854775808" passes, the same digits without the
    // minus fail.
    if (magnitude > kMaxPositive + (negative ? 1 : 0)) return std::nullopt;
    // Negating in unsigned arithmetic avoids signed overflow for that smallest value.
    if (negative) return static_cast<std::int64_t>(0 - magnitude);
    return static_cast<std::int64_t>(magnitude);
}

}  // namespace zn417
