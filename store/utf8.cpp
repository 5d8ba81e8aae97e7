/*
 * Walks the text one character at a time: the lead byte sets the length and the bounds of the
 * second byte, and the first sequence that breaks them returns the offset of its lead byte.
 */
#include "store/utf8.h"

namespace zn417 {

std::size_t firstInvalidUtf8(std::string_view text) {
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = byteAt(i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;  // bounds of the second byte (Unicode table 3-7)
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // E0 80 80 would be an overlong U+0000: its 0x80 lies below 0xA0 and is refused.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return i;
        }
        // A character cut off by the end is invalid too; checked before the reads below.
        if (i + length > text.size()) return i;
        const unsigned char second = byteAt(i + 1);
        if (second < low || second > high) return i;
        for (std::size_t k = 2; k < length; ++k) {
            if ((byteAt(i + k) & 0xC0) != 0x80) return i;
        }
        i += length;
    }
    return text.size();
}

}  // namespace zn417
