/*
 * Reads chip registers with a few repeats, ending each exchange at the first silence; the link's
 * earlier silence setting returns on every way out.
 */
#include "device/retention_words.h"

#include "device/port_error.h"
#include "device/reply_text.h"

namespace zn417 {

std::uint32_t readRegisterQuickly(UART_IMP& link, const std::string& command) {
    constexpr int kAttempts = 3;
    const AnswersAtOnce quick(link);
    for (int attempt = 1;; ++attempt) {
        try {
            return link.UartRegReadCommand(command, "read", EFUSE_READ_RETRY);
        } catch (const FlowError&) {
            // The third FlowError reaches the caller; other exception types are not retried.
            if (attempt == kAttempts) throw;
        }
    }
}

std::uint32_t readRetentionWord(UART_IMP& link, std::uint32_t address) {
    return readRegisterQuickly(link, "regr " + registerText(address));
}

}  // namespace zn417
