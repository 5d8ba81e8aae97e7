/*
 * Parses register commands, carries them out on the chip's state and answers each with one line
 * and a prompt, also when a number is bad. An address is offered to the eFuse model first, then to
 * the flash controller's registers, then to the mapped flash, and what is left goes to the
 * registers_ map. Reading a flash identification takes an order of writes: command and length
 * first, then the go register, after which the data register holds the answer.
 */
#include "sim/chip_model.h"

#include <algorithm>

#include "sim/chip_text.h"

// "regr"/"regw": the eFuse bank, the flash controller's read-identification registers, the
// flash mapped at kFlashMapBase and plain registers.

namespace zn417::sim {

void ChipModel::registerRead(const std::string& arg, Clock::time_point now) {
    auto address = parseHex(arg);
    if (!address) {
        sendLine("ERR bad address", now);
        sendPrompt(now);
        return;
    }
    // The hostile value is not valid hexadecimal, and the register is not read at all in that
    // case.
    std::string value =
        config_.faults.hostileRegisterValues ? std::string("0xZZ5G") : hex(readRegister(*address));
    sendLine("read " + hex(*address) + " = " + value, now);
    sendPrompt(now);
}

// Needs a line of at least three words: command, address, value. Both numbers are parsed before
// anything is written, so a bad one changes nothing. The reply echoes the value sent, even when
// the register ignores the write.
void ChipModel::registerWrite(const std::string& line, Clock::time_point now) {
    std::vector<std::string> w = words(line);
    auto address = parseHex(w[1]);
    auto value = parseHex(w[2]);
    if (!address || !value) {
        sendLine("ERR bad number", now);
        sendPrompt(now);
        return;
    }
    writeRegister(*address, *value);
    sendLine("reg " + hex(*address) + " <= " + hex(*value), now);
    sendPrompt(now);
}

std::uint32_t ChipModel::readRegister(std::uint32_t address) const {
    if (auto fuse = efuse_.readRegister(address)) return *fuse;
    switch (address) {
        case kFlashCmdAddrRegister:
            return kFlashCmdRegister;
        case kFlashDataAddrRegister:
            return kFlashDataRegister;
        case kFlashCmdRegister:
            return flashCmd_;
        case kFlashDataRegister:
            return flashData_;
        case kFlashLengthRegister:
            return flashLength_;
        case kFlashGoRegister:
            return 0;  // self-clearing
        default:
            break;
    }
    // The whole word must lie inside the flash: with 0x1000 bytes, the last offset that can be
    // read is 0xFFC.
    if (address >= kFlashMapBase && address - kFlashMapBase + 4 <= flash_.size()) {
        std::size_t offset = address - kFlashMapBase;
        std::uint32_t word = 0;
        // Flash bytes are least significant first, so the loop starts at the highest: 78 56 34 12
        // reads as 0x12345678.
        for (int i = 3; i >= 0; --i)
            word = (word << 8) | flash_[offset + static_cast<std::size_t>(i)];
        return word;
    }
    auto it = registers_.find(address);
    return it == registers_.end() ? 0 : it->second;
}

void ChipModel::writeRegister(std::uint32_t address, std::uint32_t value) {
    if (efuse_.writeRegister(address, value)) return;
    switch (address) {
        case kFlashCmdAddrRegister:
        case kFlashDataAddrRegister:
            return;  // read-only
        case kFlashCmdRegister:
            flashCmd_ = value & 0xFF;
            return;
        case kFlashLengthRegister:
            flashLength_ = value;
            return;
        case kFlashGoRegister:
            if ((value & 1) != 0) {
                // Runs the flash command; read-identification answers the JEDEC value,
                // as many bytes of it as the length register asks for.
                std::uint32_t data = 0;
                if (flashCmd_ == 0x9F) {
                    std::uint32_t bytes = std::min<std::uint32_t>(flashLength_, 4);
                    // A length of 3 masks 0x12345678 to 0x345678, and a length of 0 gives 0. Four
                    // bytes are handled apart because shifting a 32-bit value by 32 is undefined.
                    data = bytes >= 4 ? config_.jedec : config_.jedec & ((1U << (8 * bytes)) - 1U);
                }
                flashData_ = data;
            }
            return;
        default:
            break;
    }
    if (address >= kFlashMapBase && address - kFlashMapBase < flash_.size()) return;  // ROM-like
    registers_[address] = value;
}

// Tells a register that was never written (nullopt) from one holding 0, which readRegister reports
// alike.
std::optional<std::uint32_t> ChipModel::storedRegister(std::uint32_t address) const {
    auto it = registers_.find(address);
    if (it == registers_.end()) return std::nullopt;
    return it->second;
}

}  // namespace zn417::sim
