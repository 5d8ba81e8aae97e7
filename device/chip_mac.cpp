#include "device/chip_mac.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>

#include "device/port_error.h"
#include "device/reply_text.h"
#include "device/uart_imp.h"

namespace zn417 {

namespace {

// WIFI_MAC1 is eFuse image bytes 60 to 65; image offset k lives in the retention
// word 0xD9003FFC - k / 4 * 4, its byte k % 4 in bits 8 * (k % 4) up.
constexpr std::size_t kMacOffset = 60;
constexpr std::size_t kMacLength = 6;
constexpr std::uint32_t kFirstRetentionWord = 0xD9003FFC;
constexpr int kReadAttempts = 3;

std::uint32_t readRetentionWord(UART_IMP& link, std::size_t offset) {
    const std::string command =
        "regr " + registerText(kFirstRetentionWord - static_cast<std::uint32_t>(offset / 4 * 4));
    // The chip answers a register read at once: silence ends the exchange.
    struct AnswersAtOnce {
        UART_IMP& link;
        bool before = link.EndAtSilence;
        ~AnswersAtOnce() { link.EndAtSilence = before; }
    } quick{link};
    link.EndAtSilence = true;
    for (int attempt = 1;; ++attempt) {
        try {
            return link.UartRegReadCommand(command, "read", 5);
        } catch (const FlowError&) {
            if (attempt == kReadAttempts) throw;
        }
    }
}

}  // namespace

std::string readWifiMac1(UART_IMP& link) {
    std::array<std::uint8_t, 8> bytes{};
    for (std::size_t w = 0; w < 2; ++w) {
        const std::uint32_t word = readRetentionWord(link, kMacOffset + 4 * w);
        for (std::size_t r = 0; r < 4; ++r) {
            bytes[4 * w + r] = static_cast<std::uint8_t>(word >> (8 * r));
        }
    }
    std::string text;
    for (std::size_t i = kMacLength; i-- > 0;) {
        if (!text.empty()) text += ':';
        text += fmt::format("{:02x}", bytes[i]);
    }
    return text;
}

}  // namespace zn417
