#pragma once
// The eFuse controller's registers and the operations on them, over the boot
// shell's "regr"/"regw" (UART_IMP). Reads that give no value throw (FlowError from
// the link, PortError from the port); writes whose reply is not matched are passed
// over, as the chip may still have taken them, and only counted in an EfuseTally,
// until kMaxUnansweredInARow in a row end the flow (FlowError). Every exchange ends
// at the first silent time-out: the chip answers register commands at once.
//
// The main window's set below (EfuseLDOOnOff, SelectEfuse, EfuseWriteByte) keeps no
// state: every bank select is a full read-modify-write. EfuseCtrl has its own set
// with a remembered bank.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "device/reply_text.h"  // registerText: "0x" and lower-case digits, no leading zeros
#include "device/retention_words.h"
#include "device/uart_imp.h"

namespace zn417 {

inline constexpr std::uint32_t EFUSE_LDO_REG = 0xCCB0B010;
inline constexpr std::uint32_t EFUSE_LDO_ON = 0x80;
inline constexpr std::uint32_t EFUSE_SEL_REG = 0xC2000114;
inline constexpr std::uint32_t EFUSE_SEL_BANK1 = 0x10;
inline constexpr std::uint32_t EFS_WORD_0 = 0xC2000130;
inline constexpr std::uint32_t EFUSE_CTRL_REG = 0xC2000110;
inline constexpr std::uint32_t APGM_MODE = 0x1000;
inline constexpr int EFUSE_WRITE_RETRY = 30;
// A chip whose register writes go unanswered this many times in a row is given up:
// its line is not usable, and waiting on it only hides that from the operator.
inline constexpr std::size_t kMaxUnansweredInARow = 5;

// What one eFuse flow did on one chip, for its report. Plain values of the flow's
// thread: the callbacks below are called there, and the caller reads the tally once
// the flow has returned.
struct EfuseTally {
    std::size_t writes = 0;            // "regw" lines sent
    std::size_t unansweredWrites = 0;  // ... whose reply never held "reg"
    std::size_t bitsProgrammed = 0;    // program commands sent
    bool supplyOnSent = false;         // a supply-on write went out (switch it off on failure)
    std::size_t unansweredInARow = 0;  // the latest writes that went unanswered
    std::size_t bitsToProgram = 0;     // of the whole flow on this chip, for progress
    // Called after every program command (progress); may be empty.
    std::function<void(const EfuseTally&)> onBit;
    // Past it, the next write ends the flow (FlowError); none when empty.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // Asked before every write (and every word of an image read): true ends the flow
    // there (FlowError stopped_on_request). May be empty.
    std::function<bool()> stopRequested;
};

// When the writes of a flow that programs `bits` bits give up on a chip: far more
// than a working line needs (milliseconds an exchange), far less than a line that
// keeps losing replies would take.
[[nodiscard]] inline std::chrono::steady_clock::time_point efuseDeadline(std::size_t bits) {
    return std::chrono::steady_clock::now() + std::chrono::seconds(30) +
           std::chrono::milliseconds(200) * static_cast<long>(bits);
}

namespace efuse {
// Supply on (cmd 1) or off (cmd 0) by read-modify-write of bit 7.
void switchSupply(UART_IMP& link, int cmd, EfuseTally* tally = nullptr);
// Bank 0 or 1 by read-modify-write of bit 4 of the bank-select register. When
// given, rememberedBank takes the bank once the read succeeded, before the write.
void selectBank(UART_IMP& link, int bank, EfuseTally* tally = nullptr,
                int* rememberedBank = nullptr);
// Programs one bit of the selected bank: address, then the program command.
void programBit(UART_IMP& link, std::uint32_t bitAddress, EfuseTally* tally = nullptr);
}  // namespace efuse

// The main window's set, used by the key burning.
void EfuseLDOOnOff(UART_IMP& UartItem, int cmd, EfuseTally* tally = nullptr);
void SelectEfuse(UART_IMP& UartItem, int EfuseIndex, EfuseTally* tally = nullptr);
// Programs the set bits of key byte i (0 to 35) at the key layout's bit addresses,
// in the bank that is selected at the time.
void EfuseWriteByte(UART_IMP& UartItem, int i, std::uint8_t data, EfuseTally* tally = nullptr);

}  // namespace zn417
