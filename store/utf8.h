#pragma once
// UTF-8 well-formedness (no overlong forms, no surrogates, nothing above
// U+10FFFF).
#include <cstddef>
#include <string_view>

namespace zn417 {

// The offset of the first byte that does not belong to well-formed UTF-8, or
// text.size() when all of it is well formed.
[[nodiscard]] std::size_t firstInvalidUtf8(std::string_view text);

}  // namespace zn417
