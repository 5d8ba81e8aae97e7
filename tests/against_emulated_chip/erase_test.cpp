// "f erase" on chips whose erase takes as long as a real NOR part's: the tool waits for
// the chip's "OK" as long as a part of that size may take, and no longer.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/against_emulated_chip/against_emulated_chip.h"

namespace zn417::test {
namespace {

struct Erase {
    const char* name;
    std::uint8_t capacityCode;  // the JEDEC capacity byte: log2 of the size
    int eraseMs;
    bool confirmed;  // the chip's "OK" comes within what a part of its size may take
};

void PrintTo(const Erase& erase, std::ostream* out) {
    *out << erase.name;
}

const Erase kErases[] = {
    // longer than the four silent reply lines of any other command
    {"EightSecondsOnA2MiBPart", 0x15, 8000, true},
    // a 64 KiB part erases in well under a second: a minute is a chip that never answers
    {"AMinuteOnA64KiBPart", 0x10, 60000, false},
};

class ChipErase : public AgainstEmulatedChip, public ::testing::WithParamInterface<Erase> {
  protected:
    EmulatedChipOptions chipWithErase(std::uint8_t capacityCode, int eraseMs) {
        auto options = chip(41);
        options.personality = ChipPersonality::fromSeed(41);
        options.personality->jedec[2] = capacityCode;
        options.personality->eraseMs = eraseMs;
        return options;
    }
};

TEST_P(ChipErase, IsWaitedForAsLongAsThePartMayTake) {
    const Erase& erase = GetParam();
    auto firmware = image(8192);
    ChipOnPty line(chipWithErase(erase.capacityCode, erase.eraseMs));
    auto result = runTool(
        dir, {"burn", "--port", line.port(), "--image", firmware.string(), "--mode", "all"});
    const auto commands = line.chip->counters().commands;
    const bool sent = std::find(commands.begin(), commands.end(), "xmodem") != commands.end();
    if (erase.confirmed) {
        ASSERT_EQ(result.exitCode, 0) << describe(result);
        auto expected = readBytes(firmware);
        auto flash = line.chip->flash();
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flash.begin()));
    } else {
        EXPECT_NE(result.exitCode, 0) << describe(result);
        EXPECT_NE(result.out.find("flash erase not confirmed"), std::string::npos)
            << describe(result);
        EXPECT_FALSE(sent) << "an image sent into flash that was not erased";
    }
}

INSTANTIATE_TEST_SUITE_P(Parts, ChipErase, ::testing::ValuesIn(kErases),
                         [](const auto& p) { return std::string(p.param.name); });

// A stop while the chip erases ends the wait, which for a 2 MiB part could last half a
// minute.
TEST_F(ChipErase, AStopEndsTheWaitForTheErase) {
    ChipOnPty line(chipWithErase(0x15, 600000));
    bool stopped = false;
    auto result = runTool(
        dir, {"burn", "--port", line.port(), "--image", image(8192).string(), "--mode", "all"},
        std::chrono::seconds(120), [&](pid_t pid) {
            if (stopped) return;
            const auto commands = line.chip->counters().commands;
            if (std::find(commands.begin(), commands.end(), "f erase") == commands.end()) return;
            kill(pid, SIGINT);
            stopped = true;
        });
    ASSERT_TRUE(stopped) << describe(result);
    EXPECT_NE(result.exitCode, 0) << describe(result);
    // the job's own stop, not the port reset that a stop falls back on
    EXPECT_NE(result.out.find(": fail: job stopped"), std::string::npos) << describe(result);
}

}  // namespace
}  // namespace zn417::test
