// The parsers of chip replies: reply lines to text, register values, meta sizes and
// the escaped log form. Bytes from a chip are outside input: none of these may crash,
// and what they give back must stay within what they promise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "device/reply_text.h"
#include "store/decimal_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zn417::Bytes raw(data, data + size);
    std::string text = zn417::replyText(raw);
    if (text.size() > size) std::abort();

    if (auto value = zn417::registerValueOf(text)) {
        // whatever was read must print back to the same number
        if (zn417::registerValueOf(zn417::registerText(*value)) != value) std::abort();
    }
    if (auto sizeText = zn417::metaSizeText(text)) {
        if (sizeText->size() > text.size()) std::abort();
        (void)zn417::parseDecimal(*sizeText);
    }
    std::string escaped = zn417::escapeBytes(raw);
    for (char c : escaped) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            std::abort();
        }
    }
    return 0;
}
