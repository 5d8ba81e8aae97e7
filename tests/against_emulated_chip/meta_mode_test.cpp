// The real `zn417` through the firmware's meta mode of emulated chips: the XIP burn and a
// full burn that keeps areas.
#include <gtest/gtest.h>

#include "tests/against_emulated_chip/against_emulated_chip.h"

namespace zn417::test {
namespace {

bool took(const ChipCounters& counters, const std::string& command) {
    return std::find(counters.commands.begin(), counters.commands.end(), command) !=
           counters.commands.end();
}

std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t start) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(start + i * 7);
    return bytes;
}

std::vector<std::uint8_t> areaOf(const std::vector<std::uint8_t>& flash, const char* name) {
    const FlashArea* area = flashArea(name);
    auto begin = flash.begin() + static_cast<std::ptrdiff_t>(area->offset);
    return {begin, begin + static_cast<std::ptrdiff_t>(area->size)};
}

class MetaMode : public AgainstEmulatedChip {
  protected:
    // A chip that already runs firmware and holds calibration and a MAC area of its own.
    void seatOldFirmware(EmulatedChip& chip) {
        chip.writeFlash(0, readBytes(image(48 * 1024, 99, "old.bin")));
        chip.writeFlash(flashArea("rf")->offset, pattern(flashArea("rf")->size, 0x11));
        chip.writeFlash(flashArea("mac")->offset, pattern(flashArea("mac")->size, 0x77));
    }
};

// The XIP burn writes over the old firmware without an erase: the image is in, the areas
// the firmware keeps are untouched.
TEST_F(MetaMode, XipBurnSendsTheImageThroughMetaMode) {
    auto firmware = image(70000);
    auto expected = readBytes(firmware);
    for (std::uint64_t seed : {21, 22, 23}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ChipOnPty line(chip(seed));
        seatOldFirmware(*line.chip);
        auto result = runTool(
            dir, {"burn", "--port", line.port(), "--image", firmware.string(), "--mode", "xip"});
        ASSERT_EQ(result.exitCode, 0) << describe(result);
        auto flash = line.chip->flash();
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flash.begin()));
        EXPECT_EQ(areaOf(flash, "rf"), pattern(flashArea("rf")->size, 0x11));
        auto counters = line.chip->counters();
        EXPECT_TRUE(took(counters, "meta_xmodem"));
        EXPECT_FALSE(took(counters, "f erase"));
        EXPECT_EQ(counters.blocksAcked, 69u);
    }
}

TEST_F(MetaMode, XipBurnOfAChipWithoutFirmwareSendsNoBlock) {
    ChipOnPty line(chip(24));
    auto result = runTool(
        dir, {"burn", "--port", line.port(), "--image", image(8192).string(), "--mode", "xip"});
    EXPECT_EQ(result.exitCode, 1) << describe(result);
    EXPECT_EQ(line.chip->counters().blocksAcked, 0u);
    EXPECT_FALSE(took(line.chip->counters(), "f erase"));
}

// A full burn that keeps rf and mac: saved through meta mode before the erase, written
// back after the transfer; the rest of the flash is the new image. A blank area (the
// firmware reports its size as 0) is neither fetched nor written back.
TEST_F(MetaMode, FullBurnKeepsTheChosenAreas) {
    auto firmware = image(90000);
    auto expected = readBytes(firmware);
    const auto rf = pattern(flashArea("rf")->size, 0x11);
    const auto mac = pattern(flashArea("mac")->size, 0x77);
    const std::vector<std::uint8_t> blankMac(flashArea("mac")->size, 0xFF);
    for (std::uint64_t seed : {31, 32}) {
        bool macBlank = seed == 32;
        SCOPED_TRACE("seed " + std::to_string(seed) + (macBlank ? ", mac area blank" : ""));
        ChipOnPty line(chip(
            seed, 0,
            std::array<std::uint8_t, 6>{0x02, 0, 0, 0, 0x01, static_cast<std::uint8_t>(seed)}));
        seatOldFirmware(*line.chip);
        if (macBlank) line.chip->writeFlash(flashArea("mac")->offset, blankMac);
        auto result = runTool(dir, {"burn", "--port", line.port(), "--image", firmware.string(),
                                    "--mode", "all", "--keep", "rf,mac"});
        ASSERT_EQ(result.exitCode, 0) << describe(result);
        auto flash = line.chip->flash();
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flash.begin()));
        EXPECT_EQ(areaOf(flash, "rf"), rf);
        EXPECT_EQ(areaOf(flash, "mac"), macBlank ? blankMac : mac);
        auto counters = line.chip->counters();
        EXPECT_EQ(counters.areasRestored, macBlank ? 1u : 2u);
        EXPECT_TRUE(took(counters, "meta_reboot"));
        EXPECT_TRUE(took(counters, "meta_restore=rf,512"));
        EXPECT_EQ(took(counters, "meta_get=mac"), !macBlank);
    }
}

// On a line that gives every byte its wire time, a 64 KiB area takes about 5.7 s at
// 115200: the chip keeps sending all along, and the area is read to its end.
TEST_F(MetaMode, ALargeAreaIsKeptOnAPacedLine) {
    auto firmware = image(16384);
    auto expected = readBytes(firmware);
    const auto userRaw = pattern(flashArea("user_raw")->size, 0x23);
    auto options = chip(33, 0, std::array<std::uint8_t, 6>{0x02, 0, 0, 0, 0x01, 33});
    options.paced = true;
    ChipOnPty line(options);
    seatOldFirmware(*line.chip);
    line.chip->writeFlash(flashArea("user_raw")->offset, userRaw);
    auto result = runTool(dir, {"burn", "--port", line.port(), "--image", firmware.string(),
                                "--mode", "all", "--keep", "user_raw", "--baud", "115200"});
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    auto flash = line.chip->flash();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flash.begin()));
    EXPECT_EQ(areaOf(flash, "user_raw"), userRaw);
    EXPECT_EQ(line.chip->counters().areasRestored, 1u);
}

}  // namespace
}  // namespace zn417::test
