#pragma once
// Turning the chip's raw reply bytes into text and numbers. Everything here reads
// outside input: no length or value from a chip is trusted.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "device/serial_port.h"

namespace zn417 {

// Surrounding white space stripped, then decoded as UTF-8 with every invalid
// byte sequence dropped.
[[nodiscard]] std::string replyText(const Bytes& raw);

// The raw bytes in a printable escaped form for the debug log: b'OK\r\n'.
[[nodiscard]] std::string escapeBytes(const Bytes& raw);

// The last white-space separated word of a reply line read as an unsigned
// 32-bit hexadecimal number ("0x"/"0X" prefix allowed, either case of digits).
[[nodiscard]] std::optional<std::uint32_t> registerValueOf(std::string_view line);

// "0x" and lower-case hex digits without leading zeros: 4096 gives "0x1000".
[[nodiscard]] std::string registerText(std::uint32_t value);

// A reply quoted in a failure text: cut to one short console line.
[[nodiscard]] std::string clipped(std::string_view text);

// The size text of a "meta_size=N" reply: after the first "=" up to the next
// "=" or the end. No "=" gives no value.
[[nodiscard]] std::optional<std::string> metaSizeText(std::string_view line);

}  // namespace zn417
