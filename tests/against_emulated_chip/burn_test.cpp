// The real `zn417` against emulated chips that are not our simulator.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/against_emulated_chip/against_emulated_chip.h"

namespace zn417::test {
namespace {

// Full burns into chips that differ where real chips do (line ends, echo, banner, prompt,
// timing, flash part, controller addresses): the flash holds the image, block for block.
// One case a chip, so that they run side by side.
struct ChipForm {
    const char* name;
    std::uint64_t seed;
    bool jedecFirstByteHigh = false;  // forms no seed draws
    bool nakFirstEot = false;
    bool paced = false;
};

void PrintTo(const ChipForm& form, std::ostream* out) {
    *out << form.name;
}

const ChipForm kChipForms[] = {
    {"Seed1", 1},
    {"Seed2", 2},
    {"Seed3", 3},
    {"Seed4", 4},
    {"Seed5", 5},
    {"Seed6", 6},
    {"JedecFirstByteHigh", 7, true},
    {"FirstEotNaked", 8, false, true},
    {"BytesTakeTheirWireTime", 9, false, false, true},
};

class FullBurnInto : public AgainstEmulatedChip, public ::testing::WithParamInterface<ChipForm> {};

TEST_P(FullBurnInto, TheFlashHoldsTheImage) {
    const ChipForm& form = GetParam();
    const std::size_t size = 100000;  // not a whole number of blocks
    auto firmware = image(size);
    auto expected = readBytes(firmware);
    auto options = chip(form.seed);
    if (form.jedecFirstByteHigh || form.nakFirstEot) {
        options.personality = ChipPersonality::fromSeed(form.seed);
        options.personality->jedecFirstByteHigh = form.jedecFirstByteHigh;
        options.personality->nakFirstEot = form.nakFirstEot;
    }
    options.paced = form.paced;
    ChipOnPty line(options);
    auto result = runTool(
        dir, {"burn", "--port", line.port(), "--image", firmware.string(), "--mode", "all"});
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    auto flash = line.chip->flash();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flash.begin()));
    // the last block is filled up with 0x1A, the rest stays erased
    EXPECT_TRUE(std::all_of(flash.begin() + size, flash.begin() + 98 * 1024,
                            [](std::uint8_t b) { return b == 0x1A; }));
    EXPECT_TRUE(std::all_of(flash.begin() + 98 * 1024, flash.end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
    auto counters = line.chip->counters();
    EXPECT_EQ(counters.blocksAcked, 98u);
    EXPECT_EQ(counters.transfersDone, 1u);
    auto erase = std::find(counters.commands.begin(), counters.commands.end(), "f erase");
    auto xmodem = std::find(counters.commands.begin(), counters.commands.end(), "xmodem");
    EXPECT_LT(erase, xmodem);
}

INSTANTIATE_TEST_SUITE_P(Chips, FullBurnInto, ::testing::ValuesIn(kChipForms),
                         [](const auto& p) { return std::string(p.param.name); });

// A read-back in a second run of the tool gives the bytes the burn put in, on a line that
// gives every byte its wire time: from a chip powered up again, and from one still at the
// rate the burn left it at.
TEST_F(AgainstEmulatedChip, ReadBackReturnsWhatWasBurned) {
    auto firmware = image(64 * 1024);
    for (bool powerCycled : {true, false}) {
        SCOPED_TRACE(powerCycled ? "power-cycled" : "still at 921600");
        auto options = chip(11);
        options.paced = true;
        ChipOnPty line(options);
        auto burn = runTool(
            dir, {"burn", "--port", line.port(), "--image", firmware.string(), "--mode", "all"});
        ASSERT_EQ(burn.exitCode, 0) << describe(burn);
        if (powerCycled) line.chip->powerCycle();
        auto read = runTool(dir, {"read", "--port", line.port(), "--out",
                                  (dir / "back.bin").string(), "--size", "131072"});
        ASSERT_EQ(read.exitCode, 0) << describe(read);
        auto back = readBytes(dir / "back.bin");
        auto flash = line.chip->flash();
        ASSERT_EQ(back.size(), 131072u);
        EXPECT_TRUE(std::equal(back.begin(), back.end(), flash.begin()));
    }
}

// A chip that ends its lines with LF alone ends the raw bytes of "f dump" the same way:
// the read-back and the burn's verification take its line end, and still only its own.
TEST_F(AgainstEmulatedChip, ReadBackFromAChipThatEndsItsLinesWithLineFeedAlone) {
    auto firmware = image(16 * 1024);
    auto options = chip(13);
    options.personality = ChipPersonality::fromSeed(13);
    options.personality->lineEnd = "\n";
    ChipOnPty line(options);
    auto burn = runTool(dir, {"burn", "--port", line.port(), "--image", firmware.string(), "--mode",
                              "all", "--verify"});
    ASSERT_EQ(burn.exitCode, 0) << describe(burn);
    auto read = runTool(dir, {"read", "--port", line.port(), "--out", (dir / "back.bin").string(),
                              "--size", "32768"});
    ASSERT_EQ(read.exitCode, 0) << describe(read);
    auto back = readBytes(dir / "back.bin");
    auto flash = line.chip->flash();
    ASSERT_EQ(back.size(), 32768u);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), flash.begin()));
}

// At 9600 a 1029-byte frame takes 1.07 s on the wire, longer than the wait for its
// answer: that wait starts once the frame has left. This chip also sends a byte that is
// no receiver's answer after the handshake; block 1 goes again, and the first copy's own
// ACK, still to come, is not taken for the second's (nor each later ACK for the block
// after its own, which would leave the end of transfer unanswered).
TEST_F(AgainstEmulatedChip, BurnAt9600OnALineThatGivesEveryByteItsWireTime) {
    auto firmware = image(3 * 1024);
    auto expected = readBytes(firmware);
    auto options = chip(14);
    options.paced = true;
    ChipOnPty line(options);
    auto burn = runTool(dir, {"burn", "--port", line.port(), "--image", firmware.string(), "--mode",
                              "all", "--baud", "9600"});
    ASSERT_EQ(burn.exitCode, 0) << describe(burn);
    auto flash = line.chip->flash();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flash.begin()));
    EXPECT_EQ(line.chip->counters().blocksAcked, 3u);
}

// The standalone program, as a test that runs the tool as a separate process uses it.
TEST_F(AgainstEmulatedChip, EfuseReadNamesTheWifiMac1OfTheProgramsChip) {
    auto link = dir / "chip0";
    ChildProcess program;
    program.writeTo(1, dir / "chip.txt").writeTo(2, dir / "chip_err.txt");
    pid_t pid = program.start({EMULATED_CHIP_PROGRAM, "--link", link.string(), "--wifi-mac1",
                               "02:5a:10:20:30:4b", "--seed", "12"});
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 500 && !std::filesystem::is_symlink(link); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto result = runTool(dir, {"efuse", "read", "--port", link.string(), "--json"});
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    // the field holds the address with its last byte first
    EXPECT_NE(
        result.out.find(R"({"name":"WIFI_MAC1","offset":60,"length":6,"hex":"4b3020105a02"})"),
        std::string::npos)
        << describe(result);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(dir / "chip_err.txt");
    EXPECT_FALSE(std::filesystem::exists(link));  // the program takes its link away
}

// A chip taken out of its socket, or one that restarts, in the middle of the transfer: the
// burn fails, whatever the tool makes of the silence.
TEST_F(AgainstEmulatedChip, ChipLostMidTransferFailsTheBurn) {
    auto firmware = image(256 * 1024);
    for (bool pull : {true, false}) {
        SCOPED_TRACE(pull ? "pulled" : "power-cycled");
        ChipOnPty line(chip(14));
        ToolResult result;
        std::thread tool([&] {
            result = runTool(dir, {"burn", "--port", line.port(), "--image", firmware.string(),
                                   "--mode", "all"});
        });
        auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (line.chip->counters().blocksAcked < 20 && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (pull)
            line.chip->pull();
        else
            line.chip->powerCycle();
        tool.join();
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        EXPECT_EQ(result.out.find("success"), std::string::npos) << describe(result);
        EXPECT_LT(line.chip->counters().blocksAcked, 256u);
    }
}

// A line that garbles everything above 921600: the chip cannot be burned at 1500000, and
// the same chip, powered up again, burns at 921600.
TEST_F(AgainstEmulatedChip, LineThatGarblesAboveARateBurnsOnlyBelowIt) {
    auto firmware = image(32 * 1024);
    ChipOnPty line(chip(13, 921600));
    auto fast = runTool(dir, {"burn", "--port", line.port(), "--image", firmware.string(), "--mode",
                              "all", "--baud", "1500000"});
    EXPECT_EQ(fast.exitCode, 1) << describe(fast);
    EXPECT_EQ(line.chip->counters().blocksAcked, 0u);
    line.chip->powerCycle();
    auto slower = runTool(dir, {"burn", "--port", line.port(), "--image", firmware.string(),
                                "--mode", "all", "--baud", "921600"});
    EXPECT_EQ(slower.exitCode, 0) << describe(slower);
    EXPECT_EQ(line.chip->counters().transfersDone, 1u);
}

// The rate fallback on that line, with a chip whose ROM goes back to auto-baud when no
// command follows its rate switch: one run burns it at 921600 and says so.
TEST_F(AgainstEmulatedChip, RateFallbackBurnsBelowAGarblingRate) {
    auto options = chip(13, 921600);
    options.personality = ChipPersonality::fromSeed(13);
    options.personality->revertRateAfterMs = 500;
    ChipOnPty line(options);
    auto result = runTool(dir, {"burn", "--port", line.port(), "--image", image(32 * 1024).string(),
                                "--mode", "all", "--baud", "1500000", "--rate-fallback", "--json"});
    EXPECT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_NE(result.out.find(R"("rate":921600)"), std::string::npos) << describe(result);
    EXPECT_EQ(line.chip->rate(), 921600u);
    EXPECT_EQ(line.chip->counters().transfersDone, 1u);
}

}  // namespace
}  // namespace zn417::test
