#include "store/json_text.h"

#include <fmt/format.h>

#include "store/utf8.h"

namespace zn417 {

// Copies each well-formed stretch with its escapes, puts one U+FFFD in place of the bad byte
// behind it, and resumes one byte later.
std::string jsonQuoted(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        const std::size_t bad = firstInvalidUtf8(text);
        for (char c : text.substr(0, bad)) {
            // Unsigned, because a plain char may be negative for bytes from 0x80 up, which would
            // then pass as control characters.
            const auto byte = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (byte < 0x20) {
                out += fmt::format("\\u{:04x}", byte);
            } else {
                out += c;
            }
        }
        if (bad == text.size()) break;
        out += "\xEF\xBF\xBD";
        text.remove_prefix(bad + 1);
    }
    out += '"';
    return out;
}

}  // namespace zn417
