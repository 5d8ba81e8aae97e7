/*
 * Models fuse programming as a sequence of register writes: supply on, bank selected, bit address
 * set, then the program command in the control register, which acts on whatever the other three
 * hold at that moment. Programming only ORs bits into the two bank arrays, so no path here clears
 * one. Reads go through the retention window, which joins both banks into one index and replaces a
 * blank SWD field by its pattern, while word, bit and rawImage show the bits as they are stored.
 */
#include "sim/efuse_model.h"

#include <bit>

namespace zn417::sim {

namespace {
constexpr std::uint32_t kRetentionLast =
    EfuseModel::kRetentionFirst - 4 * (EfuseModel::kRetentionWords - 1);  // 0xD9003EE0
constexpr std::size_t kSwdFirstWord = 2;                                  // bank 1 words 2..5
constexpr std::size_t kSwdWords = 4;
}  // namespace

EfuseModel::EfuseModel(std::uint32_t supplyInit, std::uint32_t bankSelectInit)
    : supplyInit_(supplyInit),
      bankSelectInit_(bankSelectInit),
      supply_(supplyInit),
      bankSelect_(bankSelectInit) {}

// Only the four registers are reset. The banks, the refusal counters and a limit set by
// limitPrograms carry over, so the host has to set up supply, bank and address again.
void EfuseModel::powerCycle() {
    supply_ = supplyInit_;
    bankSelect_ = bankSelectInit_;
    address_ = 0;
    control_ = 0;
}

bool EfuseModel::isEfuseRegister(std::uint32_t address) {
    if (address == kSupplyRegister || address == kBankSelectRegister ||
        address == kAddressRegister || address == kControlRegister)
        return true;
    // The window runs downwards, so kRetentionFirst is its highest address; unaligned addresses
    // inside it do not count.
    return address <= kRetentionFirst && address >= kRetentionLast && address % 4 == 0;
}

bool EfuseModel::writeRegister(std::uint32_t address, std::uint32_t value) {
    switch (address) {
        case kSupplyRegister:
            supply_ = value;
            return true;
        case kBankSelectRegister:
            bankSelect_ = value;
            return true;
        case kAddressRegister:
            address_ = value;
            return true;
        case kControlRegister: {
            control_ = value;
            // The command is level-based: every write with this bit set programs once more, with
            // no need to clear it in between. The address does not advance by itself.
            if ((value & kProgramCommand) == 0) return true;
            if (!supplyOn()) {
                ++programsWithSupplyOff_;
                return true;
            }
            const int bank = selectedBank();
            const std::size_t words = bank == 1 ? kBank1Words : kBank0Words;
            // Bank 1 has 8 words, so bit addresses 0 to 255 are accepted and 256 is counted as out
            // of range; bank 0 goes up to 2047.
            if (address_ / 32 >= words) {
                ++programsOutOfRange_;
                return true;
            }
            // Refused commands above do not use up the limit, but programming a bit that is
            // already set does.
            if (programsLeft_) {
                if (*programsLeft_ == 0) return true;
                --*programsLeft_;
            }
            // Bit address 69 is word 2, bit 5, so 0x20 is ORed into that word.
            wordRef(bank, address_ / 32) |= std::uint32_t{1} << (address_ % 32);
            return true;
        }
        default:
            // The retention words are read-only: a write to them is taken and dropped.
            return isEfuseRegister(address);
    }
}

std::optional<std::uint32_t> EfuseModel::readRegister(std::uint32_t address) const {
    switch (address) {
        case kSupplyRegister:
            return supply_;
        case kBankSelectRegister:
            return bankSelect_;
        case kAddressRegister:
            return address_;
        case kControlRegister:
            return control_;
        default:
            break;
    }
    if (!isEfuseRegister(address)) return std::nullopt;
    // Lower addresses give higher indexes: 0xD9003FDC is 0x20 below the first, so its index is 8,
    // which is bank 0 word 0.
    return retentionWord((kRetentionFirst - address) / 4);
}

// Any bank number other than 1 means bank 0, here and in wordRef.
std::uint32_t EfuseModel::word(int bank, std::size_t index) const {
    if (bank == 1) return index < kBank1Words ? bank1_[index] : 0;
    return index < kBank0Words ? bank0_[index] : 0;
}

bool EfuseModel::bit(int bank, std::uint32_t bitAddress) const {
    return ((word(bank, bitAddress / 32) >> (bitAddress % 32)) & 1U) != 0;
}

// An index outside the bank throws std::out_of_range; writeRegister checks the range beforehand.
std::uint32_t& EfuseModel::wordRef(int bank, std::size_t index) {
    return bank == 1 ? bank1_.at(index) : bank0_.at(index);
}

bool EfuseModel::swdFieldBlank() const {
    for (std::size_t w = 0; w < kSwdWords; ++w)
        if (bank1_[kSwdFirstWord + w] != 0) return false;
    return true;
}

// The index must be below kRetentionWords. One programmed bit anywhere in the SWD field ends the
// pattern for all four words, and those still unprogrammed then read as 0.
std::uint32_t EfuseModel::retentionWord(std::size_t index) const {
    if (index < kBank1Words) {
        if (index >= kSwdFirstWord && index < kSwdFirstWord + kSwdWords && swdFieldBlank())
            return kSwdBlankWord;
        return bank1_[index];
    }
    return bank0_[index - kBank1Words];
}

EfuseModel::Image EfuseModel::image() const {
    Image out{};
    for (std::size_t i = 0; i < kRetentionWords; ++i) {
        const std::uint32_t w = retentionWord(i);
        // Least significant byte first: the blank word 0xa5c31e79 at index 2 fills bytes 8 to 11
        // with 79 1e c3 a5.
        for (std::size_t r = 0; r < 4; ++r)
            out[4 * i + r] = static_cast<std::uint8_t>(w >> (8 * r));
    }
    return out;
}

EfuseModel::Image EfuseModel::rawImage() const {
    Image out{};
    for (std::size_t i = 0; i < kRetentionWords; ++i) {
        // Taken straight from the banks, so a blank SWD field gives zeros in bytes 8 to 23.
        const std::uint32_t w = i < kBank1Words ? bank1_[i] : bank0_[i - kBank1Words];
        for (std::size_t r = 0; r < 4; ++r)
            out[4 * i + r] = static_cast<std::uint8_t>(w >> (8 * r));
    }
    return out;
}

// Counts stored bits, so the blank SWD pattern adds nothing.
std::size_t EfuseModel::programmedBits() const {
    std::size_t n = 0;
    for (std::uint32_t w : bank1_) n += static_cast<std::size_t>(std::popcount(w));
    for (std::uint32_t w : bank0_) n += static_cast<std::size_t>(std::popcount(w));
    return n;
}

// Bypasses supply, bank selection, limit and counters. Zeros in bits leave programmed bits set.
void EfuseModel::burnWord(int bank, std::size_t index, std::uint32_t bits) {
    wordRef(bank, index) |= bits;
}

}  // namespace zn417::sim
