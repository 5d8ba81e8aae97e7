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

void sendWrite(UART_IMP& link, const std::string& line, EfuseTally* tally) {
    if (tally != nullptr && tally->stopRequested && tally->stopRequested()) {
        throw FlowError(Failure(FailureKind::stopped_on_request));
    }
    if (tally != nullptr && tally->deadline &&
        std::chrono::steady_clock::now() > *tally->deadline) {
        throw FlowError(Failure(FailureKind::chip_too_slow).then(Failure(FailureKind::given_up)));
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
        throw FlowError(
            Failure(FailureKind::writes_unanswered, {std::to_string(tally->unansweredInARow)})
                .then(Failure(FailureKind::chip_given_up)));
    }
}
}  // namespace

namespace efuse {

void switchSupply(UART_IMP& link, int cmd, EfuseTally* tally) {
    std::uint32_t value = readRegisterQuickly(link, kSupplyRead);
    value = cmd == 1 ? (value | EFUSE_LDO_ON) : (value & ~EFUSE_LDO_ON);
    // Set after the read, which may throw with nothing sent, but before the write, which may reach
    // the chip even if its answer is lost.
    if (cmd == 1 && tally != nullptr) tally->supplyOnSent = true;
    sendWrite(link, kSupplyWrite + registerText(value), tally);
}

void selectBank(UART_IMP& link, int bank, EfuseTally* tally, int* rememberedBank) {
    std::uint32_t value = readRegisterQuickly(link, kBankRead);
    value = bank == 1 ? (value | EFUSE_SEL_BANK1) : (value & ~EFUSE_SEL_BANK1);
    // A failed read leaves the remembered bank as it was; a write that goes unanswered still
    // counts as a change of bank.
    if (rememberedBank != nullptr) *rememberedBank = bank;
    sendWrite(link, kBankWrite + registerText(value), tally);
}

void programBit(UART_IMP& link, std::uint32_t bitAddress, EfuseTally* tally) {
    // No status poll and no pause: the controller takes the next command at once.
    sendWrite(link, kAddressWrite + registerText(bitAddress), tally);
    // The program command carries no address and relies on the address write before it. If either
    // write throws, the bit is not counted; a single unanswered write does not throw, so
    // bitsProgrammed counts bits sent, not bits confirmed.
    sendWrite(link, kProgram, tally);
    if (tally == nullptr) return;
    ++tally->bitsProgrammed;
    if (tally->onBit) tally->onBit(*tally);
}

}  // namespace efuse

void EfuseLDOOnOff(UART_IMP& UartItem, int cmd, EfuseTally* tally) {
    efuse::switchSupply(UartItem, cmd, tally);
}

void SelectEfuse(UART_IMP& UartItem, int EfuseIndex, EfuseTally* tally) {
    efuse::selectBank(UartItem, EfuseIndex, tally);
}

// Takes each address from keyBitAddress instead of the plain 8i + j of EfuseCtrl::writeByte, and
// expects the bank to be selected already.
void EfuseWriteByte(UART_IMP& UartItem, int i, std::uint8_t data, EfuseTally* tally) {
    for (int j = 0; j < 8; ++j)
        if (((data >> j) & 1U) != 0) efuse::programBit(UartItem, keyBitAddress(i, j), tally);
}

}  // namespace zn417
