/*
 * Converts MAC addresses between text and a 48-bit number whose highest byte is the first one
 * written.
 */
#include "store/mac_address.h"

#include <cstdio>

namespace zn417 {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::uint64_t> parseMacAddress(std::string_view text) {
    // The length alone picks the form: 12 digits, or 17 with five separators. With it fixed, the
    // loop below cannot read past the end.
    const bool separated = text.size() == 17;
    if (!separated && text.size() != 12) return std::nullopt;
    // The first separator sets the one expected throughout, so mixing ':' and '-' is refused.
    const char separator = separated ? text[2] : '\0';
    if (separated && separator != ':' && separator != '-') return std::nullopt;
    std::uint64_t address = 0;
    std::size_t at = 0;
    for (int byte = 0; byte < 6; ++byte) {
        if (separated && byte > 0 && text[at++] != separator) return std::nullopt;
        const int high = hexDigit(text[at++]);
        const int low = hexDigit(text[at++]);
        if (high < 0 || low < 0) return std::nullopt;
        // Each byte pushes the earlier ones up by eight bits: 0x0a followed by 0x1b gives 0x0a1b.
        address = (address << 8) | static_cast<std::uint64_t>(high * 16 + low);
    }
    return address;
}

std::string macAddressText(std::uint64_t address) {
    // Seventeen characters and the terminating zero.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x",
                  static_cast<unsigned>((address >> 40) & 0xFF),
                  static_cast<unsigned>((address >> 32) & 0xFF),
                  static_cast<unsigned>((address >> 24) & 0xFF),
                  static_cast<unsigned>((address >> 16) & 0xFF),
                  static_cast<unsigned>((address >> 8) & 0xFF),
                  static_cast<unsigned>(address & 0xFF));
    return text;
}

}  // namespace zn417
