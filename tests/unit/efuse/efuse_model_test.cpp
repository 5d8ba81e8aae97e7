/*
 * Checks a simulated eFuse block through its register interface. A bit is programmed by a sequence
 * that depends on earlier writes: the supply must be on and a bank selected before an address and
 * then a control write take effect. Results are seen through counters, single bits and words, the
 * read-only retention registers, or a byte image. Programs that are refused leave the bits alone
 * and are counted instead.
 */
#include "sim/efuse_model.h"

#include <gtest/gtest.h>

namespace zn417::sim {
namespace {

constexpr std::uint32_t kSupply = EfuseModel::kSupplyRegister;
constexpr std::uint32_t kBank = EfuseModel::kBankSelectRegister;
constexpr std::uint32_t kAddress = EfuseModel::kAddressRegister;
constexpr std::uint32_t kControl = EfuseModel::kControlRegister;

// The address must go first, because the control write is what programs, using the address, bank
// and supply as they stand then.
void program(EfuseModel& m, std::uint32_t bitAddress) {
    m.writeRegister(kAddress, bitAddress);
    m.writeRegister(kControl, 0x1000);
}

TEST(EfuseModel, ProgramsOnlyWhileTheSupplyIsOn) {
    EfuseModel m;
    m.writeRegister(kBank, 0x10);  // bank 1
    program(m, 5);
    EXPECT_EQ(m.programmedBits(), 0U);
    EXPECT_EQ(m.programsWithSupplyOff(), 1U);

    m.writeRegister(kSupply, 0x80);
    program(m, 5);
    EXPECT_TRUE(m.bit(1, 5));
    EXPECT_FALSE(m.bit(0, 5));
    EXPECT_EQ(m.programmedBits(), 1U);

    m.writeRegister(kSupply, 0x00);
    program(m, 6);
    EXPECT_FALSE(m.bit(1, 6));
}

TEST(EfuseModel, ProgramsTheSelectedBankAndBitsNeverClear) {
    // The arguments are the starting supply and bank register values. 0x3 still selects bank 0;
    // 0x13 below adds the bit that selects bank 1.
    EfuseModel m(0x80, 0x3);
    program(m, 192);  // bank 0 word 6 bit 0
    EXPECT_EQ(m.word(0, 6), 0x1U);
    m.writeRegister(kBank, 0x13);
    program(m, 223);  // bank 1 word 6 bit 31
    EXPECT_EQ(m.word(1, 6), 0x80000000U);
    program(m, 223);  // programming a set bit again changes nothing
    EXPECT_EQ(m.programmedBits(), 2U);
    // A control write without APGM_MODE programs nothing.
    m.writeRegister(kAddress, 7);
    m.writeRegister(kControl, 0x1);
    EXPECT_FALSE(m.bit(1, 7));
}

// The limit depends on the selected bank: 8 words of 32 bits in bank 1 make 255 the last address,
// 64 words in bank 0 make it 2047.
TEST(EfuseModel, RefusesBitAddressesBeyondTheBank) {
    EfuseModel m(0x80, 0x10);
    program(m, 256);  // bank 1 ends at bit 255
    EXPECT_EQ(m.programsOutOfRange(), 1U);
    m.writeRegister(kBank, 0);
    program(m, 2047);
    EXPECT_TRUE(m.bit(0, 2047));
    program(m, 2048);
    EXPECT_EQ(m.programsOutOfRange(), 2U);
    EXPECT_EQ(m.programmedBits(), 1U);
}

TEST(EfuseModel, RegistersReadBackWhatWasWrittenWithEveryBit) {
    EfuseModel m(0x41, 0x3);
    EXPECT_EQ(m.readRegister(kSupply), 0x41U);
    EXPECT_EQ(m.readRegister(kBank), 0x3U);
    EXPECT_TRUE(m.writeRegister(kSupply, 0xC1));
    EXPECT_EQ(m.readRegister(kSupply), 0xC1U);
    EXPECT_TRUE(m.supplyOn());
    EXPECT_EQ(m.selectedBank(), 0);
    m.writeRegister(kBank, 0x13);
    EXPECT_EQ(m.selectedBank(), 1);
}

// A false or empty result tells the caller that the address is not the model's. 0xD9003EDC lies
// one word below the last retention word, and 0xD9003FFA lies inside the range but off a word
// boundary.
TEST(EfuseModel, LeavesOtherAddressesToTheCaller) {
    EfuseModel m;
    for (std::uint32_t address :
         {0x08D00800U, 0x8000002cU, 0xD9004000U, 0xD9003EDCU, 0xD9003FFAU}) {
        EXPECT_FALSE(m.writeRegister(address, 1)) << std::hex << address;
        EXPECT_FALSE(m.readRegister(address).has_value()) << std::hex << address;
    }
    // Retention words are taken but read-only.
    EXPECT_TRUE(m.writeRegister(0xD9003FDC, 0xFFFFFFFF));
    EXPECT_EQ(m.readRegister(0xD9003FDC), 0U);
}

// Addresses fall as word numbers rise: bank 0 word 63 is at 0xD9003FDC - 4 * 63 = 0xD9003EE0. In
// the image, bank 0 follows the 32 bytes of bank 1, so that word starts at 32 + 252 = 284.
TEST(EfuseModel, RetentionWordsMapBank1ThenBank0) {
    EfuseModel m;
    m.burnWord(1, 0, 0x11111111);
    m.burnWord(1, 7, 0x17171717);
    m.burnWord(0, 0, 0x00000001);
    m.burnWord(0, 63, 0xABCDEF01);
    EXPECT_EQ(m.readRegister(0xD9003FFC), 0x11111111U);
    EXPECT_EQ(m.readRegister(0xD9003FE0), 0x17171717U);
    EXPECT_EQ(m.readRegister(0xD9003FDC), 0x1U);
    EXPECT_EQ(m.readRegister(0xD9003EE0), 0xABCDEF01U);

    const EfuseModel::Image image = m.image();
    EXPECT_EQ(image[0], 0x11);
    EXPECT_EQ(image[32], 0x01);
    // Least significant byte first.
    EXPECT_EQ(image[284], 0x01);
    EXPECT_EQ(image[287], 0xAB);
}

// The pattern covers bank 1 words 2 to 5 and exists only in what is read; rawImage() still shows
// zeros. One bit in word 3 is enough for word 2 to read as 0 too.
TEST(EfuseModel, BlankSwdKeyReadsAsThePatternUntilAnyBitIsProgrammed) {
    EfuseModel m;
    for (std::uint32_t address = 0xD9003FF4; address >= 0xD9003FE8; address -= 4)
        EXPECT_EQ(m.readRegister(address), 0xa5c31e79U) << std::hex << address;
    EXPECT_EQ(m.readRegister(0xD9003FF8), 0U);  // ASIC_HW
    EXPECT_EQ(m.readRegister(0xD9003FE4), 0U);  // first SECURE_KEY word in bank 1
    EXPECT_EQ(m.rawImage()[8], 0);

    m.writeRegister(kSupply, 0x80);
    m.writeRegister(kBank, 0x10);
    program(m, 32 * 3 + 4);  // bank 1 word 3 bit 4
    EXPECT_EQ(m.readRegister(0xD9003FF4), 0U);
    EXPECT_EQ(m.readRegister(0xD9003FF0), 0x10U);
    EXPECT_EQ(m.image()[12], 0x10);
}

}  // namespace
}  // namespace zn417::sim
