// The real `zn417` burning eFuse bits into emulated chips: the second Wi-Fi MAC and the
// secure-boot key land in the cells the eFuse layout names, only with the programming
// supply on, and the supply and bank-select registers keep their other bits.
#include <gtest/gtest.h>

#include "tests/against_emulated_chip/against_emulated_chip.h"

namespace zn417::test {
namespace {

void expectRegistersLeftAlone(const EmulatedChip& chip) {
    EXPECT_EQ(chip.efuseCounters().programsWithoutSupply, 0u);
    EXPECT_EQ(chip.registerValue(reg::kEfuseSupply), 0x24u);  // supply off, other bits as read
    EXPECT_EQ(chip.registerValue(reg::kEfuseBank) & ~0x10u, 0x3u);
}

TEST_F(AgainstEmulatedChip, EfuseWriteBurnsWifiMac2) {
    ChipOnPty line(chip(40, 0, std::array<std::uint8_t, 6>{0x02, 0, 0, 0, 0x40, 0x01}));
    auto result = runTool(dir, {"efuse", "write", "--port", line.port(), "--mac2",
                                "aa:bb:cc:dd:ee:ff", "--confirm-irreversible"});
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_EQ(line.chip->wifiMac2(),
              (std::array<std::uint8_t, 6>{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}));
    EXPECT_EQ(line.chip->wifiMac1(), (std::array<std::uint8_t, 6>{0x02, 0, 0, 0, 0x40, 0x01}));
    expectRegistersLeftAlone(*line.chip);
}

// Key byte 4q + r sits in byte r of bank 0 word 6 - q for q up to 6, then of bank 1
// words 7 and 6.
TEST_F(AgainstEmulatedChip, KeyBurningFillsTheSecureKeyCells) {
    std::vector<std::uint8_t> key(36);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x9d * (i + 1));
    writeBytes(dir / "secure.key", key);
    ChipOnPty line(chip(41, 0, std::array<std::uint8_t, 6>{0x02, 0, 0, 0, 0x41, 0x01}));
    auto result = runTool(dir, {"key", "--port", line.port(), "--key",
                                (dir / "secure.key").string(), "--confirm-irreversible"});
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    for (int q = 0; q < 9; ++q) {
        int bank = q <= 6 ? 0 : 1;
        int word = q <= 6 ? 6 - q : 14 - q;
        std::uint32_t expected = 0;
        for (int r = 0; r < 4; ++r)
            expected |= std::uint32_t{key[static_cast<std::size_t>(4 * q + r)]} << (8 * r);
        EXPECT_EQ(line.chip->efuseWord(bank, word), expected) << "key word " << q;
    }
    expectRegistersLeftAlone(*line.chip);
}

}  // namespace
}  // namespace zn417::test
