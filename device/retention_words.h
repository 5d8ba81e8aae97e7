#pragma once
// Register reads that the chip answers at once, and the eFuse's retention words in
// which the chip presents its eFuse contents. Below the eFuse flows: the burn names
// its chip by the WIFI_MAC1 it reads from these words too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "device/uart_imp.h"

namespace zn417 {

inline constexpr std::uint32_t EFUSE_RETENTION_FIRST = 0xD9003FFC;
inline constexpr int EFUSE_READ_RETRY = 5;

// The retention word that holds eFuse image offset k, in its bits 8 * (k % 4) up.
[[nodiscard]] constexpr std::uint32_t retentionWordOf(std::size_t offset) {
    return EFUSE_RETENTION_FIRST - static_cast<std::uint32_t>(offset / 4 * 4);
}

// The chip answers a register command at once: a silent time-out ends the exchange.
class AnswersAtOnce {
  public:
    explicit AnswersAtOnce(UART_IMP& link) : link_(link), before_(link.endAtSilence()) {
        link_.setEndAtSilence(true);
    }
    ~AnswersAtOnce() { link_.setEndAtSilence(before_); }
    AnswersAtOnce(const AnswersAtOnce&) = delete;
    AnswersAtOnce& operator=(const AnswersAtOnce&) = delete;

  private:
    UART_IMP& link_;
    bool before_;
};

// A read changes nothing on the chip, so a reply lost on a noisy line is asked for
// again, a few times; then the read throws FlowError.
[[nodiscard]] std::uint32_t readRegisterQuickly(UART_IMP& link, const std::string& command);

// One retention word at its byte address (0xD9003FFC for the first).
[[nodiscard]] std::uint32_t readRetentionWord(UART_IMP& link, std::uint32_t address);

}  // namespace zn417
