#pragma once
// JSON string literals for the flat objects the core writes (the production
// trace), without a JSON library in zn417_core.
#include <string>
#include <string_view>

namespace zn417 {

// `text` as a quoted JSON string: quotes, backslashes and control characters
// escaped, bytes that are not well-formed UTF-8 replaced by U+FFFD.
std::string jsonQuoted(std::string_view text);

}  // namespace zn417
