#pragma once
// The simulated chip's eFuse: two one-time-programmable banks behind a handful of
// memory-mapped registers, reached through the boot shell's "regr"/"regw".
//
//   0xCCB0B010  supply (LDO) register: bit 7 set = programming supply on
//   0xC2000114  bank select: bit 4 set = bank 1, clear = bank 0
//   0xC2000130  bit address within the selected bank (32 * word + 8 * byte + bit)
//   0xC2000110  control: a write with 0x1000 (APGM_MODE) programs the addressed bit,
//               only while the supply is on; a programmed bit never clears
//   0xD9003FFC down to 0xD9003EE0: 72 read-only retention words, bank 1 words 0..7
//               first, then bank 0 words 0..63
//
// A never-programmed SWD key field (bank 1 words 2..5) reads back as 0xa5c31e79 in
// each of its four words.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace zn417::sim {

class EfuseModel {
  public:
    static constexpr std::uint32_t kSupplyRegister = 0xCCB0B010;
    static constexpr std::uint32_t kSupplyOnBit = 0x80;
    static constexpr std::uint32_t kBankSelectRegister = 0xC2000114;
    static constexpr std::uint32_t kBankOneBit = 0x10;
    static constexpr std::uint32_t kAddressRegister = 0xC2000130;
    static constexpr std::uint32_t kControlRegister = 0xC2000110;
    static constexpr std::uint32_t kProgramCommand = 0x1000;
    static constexpr std::uint32_t kRetentionFirst = 0xD9003FFC;  // bank 1 word 0
    static constexpr std::size_t kRetentionWords = 72;
    static constexpr std::size_t kBank1Words = 8;
    static constexpr std::size_t kBank0Words = 64;
    static constexpr std::size_t kImageSize = 4 * kRetentionWords;  // 288 bytes
    static constexpr std::uint32_t kSwdBlankWord = 0xa5c31e79;

    using Image = std::array<std::uint8_t, kImageSize>;

    // Register values at power-up (the other bits are kept through read-modify-write).
    explicit EfuseModel(std::uint32_t supplyInit = 0, std::uint32_t bankSelectInit = 0);

    // false: not an eFuse register (the caller handles it).
    bool writeRegister(std::uint32_t address, std::uint32_t value);
    // nullopt: not an eFuse register.
    std::optional<std::uint32_t> readRegister(std::uint32_t address) const;
    static bool isEfuseRegister(std::uint32_t address);
    // The registers go back to their power-up values; programmed bits stay.
    void powerCycle();

    // --- inspection and set-up for tests ---
    bool supplyOn() const { return (supply_ & kSupplyOnBit) != 0; }
    int selectedBank() const { return (bankSelect_ & kBankOneBit) != 0 ? 1 : 0; }
    std::uint32_t supplyRegister() const { return supply_; }
    std::uint32_t bankSelectRegister() const { return bankSelect_; }
    // The programmed bits of one word (0 for a word outside the bank).
    std::uint32_t word(int bank, std::size_t index) const;
    bool bit(int bank, std::uint32_t bitAddress) const;
    // The 288 bytes as the tool's image maps them (bank 1 then bank 0, least
    // significant byte first), i.e. what 72 retention reads give.
    Image image() const;
    // The raw programmed bits in the same layout, without the SWD blank pattern.
    Image rawImage() const;
    std::size_t programmedBits() const;
    // Program commands that changed nothing or were refused, for assertions.
    std::size_t programsWithSupplyOff() const { return programsWithSupplyOff_; }
    std::size_t programsOutOfRange() const { return programsOutOfRange_; }
    // A supply that sags after `count` more bits: later program commands are taken
    // and program nothing (an eFuse write that fails half-way).
    void limitPrograms(std::size_t count) { programsLeft_ = count; }
    // Burns bits directly, as if a previous session had programmed them.
    void burnWord(int bank, std::size_t index, std::uint32_t bits);

  private:
    std::uint32_t& wordRef(int bank, std::size_t index);
    std::uint32_t retentionWord(std::size_t index) const;
    bool swdFieldBlank() const;

    std::uint32_t supplyInit_;
    std::uint32_t bankSelectInit_;
    std::uint32_t supply_;
    std::uint32_t bankSelect_;
    std::uint32_t address_ = 0;
    std::optional<std::size_t> programsLeft_;
    std::uint32_t control_ = 0;
    std::array<std::uint32_t, kBank1Words> bank1_{};
    std::array<std::uint32_t, kBank0Words> bank0_{};
    std::size_t programsWithSupplyOff_ = 0;
    std::size_t programsOutOfRange_ = 0;
};

}  // namespace zn417::sim
