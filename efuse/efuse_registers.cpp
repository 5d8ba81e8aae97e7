#include "efuse/efuse_registers.h"

#include "device/port_error.h"
#include "efuse/key_layout.h"

namespace zn417 {

namespace {
// The supply register's address goes out in upper case, every other in lower case.
constexpr const char* kSupplyRead = "regr 0xCCB0B010";
constexpr const char* kSupplyWrite = "regw 0xCCB0B010 ";
constexpr const char* kBankRead = "regr 0xc2000114";
constexpr const char* kBankWrite = "regw 0xc2000114 ";
constexpr const char* kAddressWrite = "regw 0xc2000130 ";
constexpr const char* kProgram = "regw 0xc2000110 0x1000";

// The chip answers a register command at once: a silent time-out ends the exchange.
class AnswersAtOnce {
  public:
    explicit AnswersAtOnce(UART_IMP& link) : link_(link), before_(link.EndAtSilence) {
        link_.EndAtSilence = true;
    }
    ~AnswersAtOnce() { link_.EndAtSilence = before_; }
    AnswersAtOnce(const AnswersAtOnce&) = delete;
    AnswersAtOnce& operator=(const AnswersAtOnce&) = delete;

  private:
    UART_IMP& link_;
    bool before_;
};

// A read changes nothing on the chip, so a reply lost on a noisy line is asked for
// again, a few times, before the read fails.
std::uint32_t readRegister(UART_IMP& link, const std::string& command) {
    constexpr int kAttempts = 3;
    const AnswersAtOnce quick(link);
    for (int attempt = 1;; ++attempt) {
        try {
            return link.UartRegReadCommand(command, "read", EFUSE_READ_RETRY);
        } catch (const FlowError&) {
            if (attempt == kAttempts) throw;
        }
    }
}

void sendWrite(UART_IMP& link, const std::string& line, EfuseTally* tally) {
    if (tally != nullptr && tally->stopRequested && tally->stopRequested()) {
        throw FlowError(kStoppedText);
    }
    if (tally != nullptr && tally->deadline &&
        std::chrono::steady_clock::now() > *tally->deadline) {
        throw FlowError("the chip answers too slowly over this line; it is given up");
    }
    bool answered = false;
    {
        const AnswersAtOnce quick(link);
        answered = link.UartSendCommand(line, "reg", EFUSE_WRITE_RETRY).first;
    }
    if (tally == nullptr) return;
    ++tally->writes;
    if (answered) {
        tally->unansweredInARow = 0;
        return;
    }
    ++tally->unansweredWrites;
    if (++tally->unansweredInARow >= kMaxUnansweredInARow) {
        throw FlowError(std::to_string(tally->unansweredInARow) +
                        " register writes in a row went unanswered; the chip is given up");
    }
}
}  // namespace

namespace efuse {

void switchSupply(UART_IMP& link, int cmd, EfuseTally* tally) {
    std::uint32_t value = readRegister(link, kSupplyRead);
    value = cmd == 1 ? (value | EFUSE_LDO_ON) : (value & ~EFUSE_LDO_ON);
    if (cmd == 1 && tally != nullptr) tally->supplyOnSent = true;
    sendWrite(link, kSupplyWrite + registerText(value), tally);
}

void selectBank(UART_IMP& link, int bank, EfuseTally* tally, int* rememberedBank) {
    std::uint32_t value = readRegister(link, kBankRead);
    value = bank == 1 ? (value | EFUSE_SEL_BANK1) : (value & ~EFUSE_SEL_BANK1);
    if (rememberedBank != nullptr) *rememberedBank = bank;
    sendWrite(link, kBankWrite + registerText(value), tally);
}

void programBit(UART_IMP& link, std::uint32_t bitAddress, EfuseTally* tally) {
    // No status poll and no pause: the controller takes the next command at once.
    sendWrite(link, kAddressWrite + registerText(bitAddress), tally);
    sendWrite(link, kProgram, tally);
    if (tally == nullptr) return;
    ++tally->bitsProgrammed;
    if (tally->onBit) tally->onBit(*tally);
}

std::uint32_t readWord(UART_IMP& link, std::uint32_t address) {
    return readRegister(link, "regr " + registerText(address));
}

}  // namespace efuse

void EfuseLDOOnOff(UART_IMP& UartItem, int cmd, EfuseTally* tally) {
    efuse::switchSupply(UartItem, cmd, tally);
}

void SelectEfuse(UART_IMP& UartItem, int EfuseIndex, EfuseTally* tally) {
    efuse::selectBank(UartItem, EfuseIndex, tally);
}

void EfuseWriteByte(UART_IMP& UartItem, int i, std::uint8_t data, EfuseTally* tally) {
    for (int j = 0; j < 8; ++j)
        if (((data >> j) & 1U) != 0) efuse::programBit(UartItem, keyBitAddress(i, j), tally);
}

}  // namespace zn417
