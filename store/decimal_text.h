#pragma once
// Decimal numbers stored as text (settings values, quad-enable types).
#include <cstdint>
#include <optional>
#include <string_view>

namespace zn417 {

// An optional sign and decimal digits, surrounding white space ignored.
// Anything else, and numbers beyond 64 bits, give no value.
[[nodiscard]] std::optional<std::int64_t> parseDecimal(std::string_view text);

}  // namespace zn417
