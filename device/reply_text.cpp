/*
 * Makes printable text out of raw reply bytes and picks numbers and sizes out of reply lines. The
 * functions share no state and need no order of calls. Stripping a reply and finding its last word
 * use the same six ASCII white-space characters, whatever the locale. A line that does not parse
 * gives an empty optional instead of an exception, so the caller decides what a bad reply means.
 */
#include "device/reply_text.h"

#include <fmt/format.h>

namespace zn417 {

namespace {

bool isSpace(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Length of the valid UTF-8 sequence at data[i], or 0 when it is not valid.
std::size_t utf8SequenceAt(const std::uint8_t* data, std::size_t size, std::size_t i) {
    std::uint8_t lead = data[i];
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    std::uint8_t lowest = 0x80, highest = 0xBF;  // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) lowest = 0xA0;   // no overlong forms
        if (lead == 0xED) highest = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) lowest = 0x90;
        if (lead == 0xF4) highest = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // Tested before any later byte is read, so a sequence cut short by the end counts as invalid:
    // with size 5, a three-byte lead at index 3 would need 6 bytes.
    if (i + length > size) return 0;
    if (data[i + 1] < lowest || data[i + 1] > highest) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (data[i + k] < 0x80 || data[i + k] > 0xBF) return 0;
    }
    return length;
}

}  // namespace

std::string replyText(const Bytes& raw) {
    std::size_t begin = 0, end = raw.size();
    while (begin < end && isSpace(raw[begin])) ++begin;
    while (end > begin && isSpace(raw[end - 1])) --end;
    std::string text;
    text.reserve(end - begin);
    for (std::size_t i = begin; i < end;) {
        std::size_t length = utf8SequenceAt(raw.data(), end, i);
        // The bytes E2 82 41 lose E2, whose third byte is no continuation, then 82, which cannot
        // lead, and keep "A".
        if (length == 0) {
            ++i;  // an invalid byte is dropped on its own; decoding resumes after it
            continue;
        }
        text.append(reinterpret_cast<const char*>(raw.data() + i), length);
        i += length;
    }
    return text;
}

std::string escapeBytes(const Bytes& raw) {
    std::string out = "b'";
    for (std::uint8_t c : raw) {
        switch (c) {
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\'':
                out += "\\'";
                break;
            default:
                if (c >= 0x20 && c < 0x7F) {
                    out += static_cast<char>(c);
                } else {
                    // Bytes from 0x7F up land here too, so UTF-8 text shows as its single bytes.
                    out += fmt::format("\\x{:02x}", c);
                }
        }
    }
    out += '\'';
    return out;
}

std::optional<std::uint32_t> registerValueOf(std::string_view line) {
    std::size_t end = line.size();
    while (end > 0 && isSpace(static_cast<std::uint8_t>(line[end - 1]))) --end;
    // The word is sought backwards from the end, so an echo or label before it does not matter:
    // "value = 0x1F" gives 31.
    std::size_t begin = end;
    while (begin > 0 && !isSpace(static_cast<std::uint8_t>(line[begin - 1]))) --begin;
    std::string_view word = line.substr(begin, end - begin);
    if (word.size() >= 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        word.remove_prefix(2);
    }
    // A blank line ends here, and so does a bare "0x".
    if (word.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : word) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        value = value * 16 + static_cast<std::uint64_t>(digit);
        // Checking after each digit keeps the 64-bit value from wrapping however long the word is:
        // 0x100000000 fails at its ninth digit, while leading zeros do no harm.
        if (value > 0xFFFFFFFFu) return std::nullopt;  // registers are 32 bits wide
    }
    return static_cast<std::uint32_t>(value);
}

// The limit counts bytes without the dots: 40 come back whole, 41 become 43.
std::string clipped(std::string_view text) {
    constexpr std::size_t kMax = 40;
    if (text.size() <= kMax) return std::string(text);
    return std::string(text.substr(0, kMax)) + "...";
}

std::string registerText(std::uint32_t value) {
    return fmt::format("0x{:x}", value);
}

std::optional<std::string> metaSizeText(std::string_view line) {
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    // "meta_size=12=x" gives "12", and "meta_size=" gives an empty string, not an empty optional;
    // nothing here checks for digits.
    std::string_view rest = line.substr(equals + 1);
    std::size_t next = rest.find('=');
    if (next != std::string_view::npos) rest = rest.substr(0, next);
    return std::string(rest);
}

}  // namespace zn417
