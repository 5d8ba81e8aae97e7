// The boot shell of the chip model: synchronisation, echo, registers, flash commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "chip_harness.h"

namespace zn417::sim::test {
namespace {

// Splits at line feeds only and drops every carriage return, so a test that uses it cannot tell
// "\r\n" from "\n". A last piece without a line end still counts as a line, which is how the bare
// prompt becomes an element of its own: "a\r\n?>" gives "a" and "?>". Empty text gives an empty
// vector, so check the size before indexing or calling back().
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Splits at white space and keeps the last piece, which in a register answer is the value. A line
// without words gives an empty string.
std::string lastWord(const std::string& line) {
    std::istringstream in(line);
    std::string word, last;
    while (in >> word) last = word;
    return last;
}

bool anyLineHas(const std::string& text, const std::string& marker) {
    auto lines = linesOf(text);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(marker) != std::string::npos; });
}

TEST(ChipShell, AutoBaudAt9600AnswersWithAPromptLineAfterTheBanner) {
    ChipHarness h;
    h.send("U");
    auto lines = linesOf(h.drain());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "?>");  // the prompt, without a line end, starts the last line
    EXPECT_GT(lines.size(), 1u);    // banner lines come first
    EXPECT_EQ(h.chip.mode(), ChipModel::Mode::Shell);
}

TEST(ChipShell, AutoBaudAtAnyOtherRateStaysUnanswered) {
    for (unsigned rate : {4800u, 19200u, 115200u, 921600u}) {
        // A new harness for each rate, so that noise left in one chip cannot influence the next
        // case.
        ChipHarness h;
        h.hostBaud = rate;
        h.send("UUUU");
        EXPECT_EQ(h.drain().find("?>"), std::string::npos) << rate;
        EXPECT_EQ(h.chip.mode(), ChipModel::Mode::AwaitingSync) << rate;
    }
}

TEST(ChipShell, RateCommandTwiceMovesToTheRateAndConfirmsWithXtal) {
    for (unsigned rate : {9600u, 115200u, 921600u, 2000000u}) {
        ChipHarness h;
        auto lines = linesOf(h.sync(rate));
        ASSERT_GE(lines.size(), 2u);
        auto xtal = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("Xtal:") != std::string::npos;
        });
        ASSERT_NE(xtal, lines.end()) << rate;
        // The confirmation has to be among the first five lines, index 0 to 4; finding it
        // somewhere later in the output is not enough.
        EXPECT_LT(xtal - lines.begin(), 5) << rate;
        EXPECT_EQ(h.chip.baudrate(), rate);
    }
}

TEST(ChipShell, HostThatKeepsItsOldRateGetsNoConfirmation) {
    ChipHarness h;
    h.send("U");
    h.drain();
    // This first command is still understood and already moves the chip. The harness keeps sending
    // at the old rate, which is what makes everything after it unreadable.
    h.send("\nb 921600\n");
    h.drain();
    h.send("\nb 921600\n");  // still at 9600: the chip hears noise
    EXPECT_FALSE(anyLineHas(h.drain(), "Xtal:"));
    // Nor does any later command reach it.
    h.send("regr 0x8000002c\n");
    EXPECT_FALSE(anyLineHas(h.drain(), "read"));
}

TEST(ChipShell, AnswerSentAtARateTheHostDoesNotUseArrivesGarbled) {
    ChipHarness h;
    h.sync(921600);
    h.send("regr 0x8000002c\n");
    // Tells the model the host's rate directly, without sending a byte. The command was understood
    // at 921600 and its answer is still waiting, so only the way back is affected: drain() must
    // return bytes, but not readable ones.
    h.chip.setHostBaud(115200);  // the host moved before the answer went out
    std::string out = h.drain();
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(out.find("read"), std::string::npos);
    h.chip.setHostBaud(921600);
    // The same command at the matching rate works again, so the mismatch garbled one answer and
    // did not disturb the shell.
    EXPECT_TRUE(anyLineHas(h.command("regr 0x8000002c"), "read"));
}

// A real chip's UART stays at the rate it moved to until it is switched off: the
// "U" of a tool that opens the port again at 9600 is noise to it.
TEST(ChipShell, StaysAtTheWorkingRateUntilPowerCycled) {
    ChipHarness h;
    h.sync(921600);
    h.hostBaud = 9600;  // the tool opens the port again
    h.send("U");
    EXPECT_EQ(h.drain().find("?>"), std::string::npos);
    EXPECT_EQ(h.chip.baudrate(), 921600u);
    // Its shell still answers at that rate, once the noise's line is ended.
    h.hostBaud = 921600;
    EXPECT_TRUE(anyLineHas(h.command("\nb 921600"), "Xtal:"));

    // Flash and eFuse are changed before the power cycle to separate what lasts from what does
    // not: both must keep their contents, while the mode and the rate fall back to the starting
    // state.
    h.chip.loadFlash(0x100, bytesOf("kept"));
    h.chip.efuse().burnWord(0, 9, 0x5);
    h.chip.powerCycle();
    EXPECT_EQ(h.chip.mode(), ChipModel::Mode::AwaitingSync);
    EXPECT_EQ(h.chip.baudrate(), 9600u);
    EXPECT_EQ(h.chip.flash()[0x100], 'k');
    EXPECT_EQ(h.chip.efuse().word(0, 9), 0x5u);
    EXPECT_TRUE(anyLineHas(h.sync(115200), "Xtal:"));
}

TEST(ChipShell, AtTheSyncRateAUOnAnIdleLineShowsThePromptAgain) {
    ChipHarness h;
    h.sync(9600);
    h.send("U");
    EXPECT_EQ(linesOf(h.drain()).back(), "?>");
}

TEST(ChipShell, EchoesEveryCommandLineFirstAndIgnoresCarriageReturns) {
    ChipHarness h;
    h.sync(115200);
    // The carriage return stands before the line end that command() adds. As linesOf() drops
    // carriage returns anyway, lines[0] would look right even if the chip had kept it; the check
    // of commandLines() is the one that proves the chip ignored it.
    auto lines = linesOf(h.command("regr 0x20000000\r"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "regr 0x20000000");
    EXPECT_NE(lines[1].find("read"), std::string::npos);
    EXPECT_EQ(h.chip.commandLines().back(), "regr 0x20000000");

    // An unknown command is echoed like a known one, so the error is found on the second line, not
    // the first.
    lines = linesOf(h.command("no such thing"));
    EXPECT_EQ(lines[0], "no such thing");
    EXPECT_NE(lines[1].find("ERR"), std::string::npos);
}

TEST(ChipShell, RegistersTakeHexOfEitherCaseWithOrWithoutPrefix) {
    struct Case {
        const char* write;
        const char* read;
        const char* value;
    };
    // Answers come in lower case, with a 0x prefix and no leading zeros, however the command was
    // written: "ff" reads back as "0xff". The row without a write reads a register that no row has
    // set and expects zero.
    const Case cases[] = {
        {"regw 0x20000000 0xABCDEF01", "regr 0x20000000", "0xabcdef01"},
        {"regw 0X2000000a 0x1", "regr 0x2000000A", "0x1"},
        {"regw 20000004 ff", "regr 0x20000004", "0xff"},
        {nullptr, "regr 0x20000008", "0x0"},
    };
    ChipHarness h;
    h.sync(921600);
    for (const auto& c : cases) {
        if (c.write != nullptr) {
            auto lines = linesOf(h.command(c.write));
            ASSERT_GE(lines.size(), 2u) << c.write;
            EXPECT_NE(lines[1].find("reg"), std::string::npos) << c.write;
        }
        auto lines = linesOf(h.command(c.read));
        ASSERT_GE(lines.size(), 2u) << c.read;
        EXPECT_NE(lines[1].find("read"), std::string::npos) << c.read;
        EXPECT_EQ(lastWord(lines[1]), c.value) << c.read;
    }
    // The letter g is not a hex digit, so the whole command must be refused. The stored value from
    // the first row is then checked to be still in place.
    auto bad = linesOf(h.command("regw 0x2000000g 1"));
    EXPECT_EQ(bad[1].find("reg "), std::string::npos);
    EXPECT_EQ(h.chip.storedRegister(0x20000000), 0xABCDEF01u);
}

TEST(ChipShell, IdentificationSequenceGivesTheConfiguredJedecValue) {
    ChipConfig config;
    config.jedec = 0xef4017;
    ChipHarness h(config);
    h.sync(921600);
    auto readValue = [&h](const std::string& cmd) {
        return lastWord(linesOf(h.command(cmd)).at(1));
    };
    // The values read here are used as register addresses themselves: the command byte is written
    // to a, and the result is later read at d. They must differ, or the read would look at the
    // place just written.
    std::string a = readValue("regr 0x08D00800");
    std::string d = readValue("regr 0x08D00804");
    EXPECT_NE(a, d);
    EXPECT_EQ(readValue("regr " + d), "0x0");  // nothing before the command runs
    // The result at d is 0x0 until these three writes have gone out, and the configured value
    // afterwards.
    h.command("regw " + a + " 0x9F");
    h.command("regw 0x08D00814 0x3");
    h.command("regw 0x08D00810 0x1");
    EXPECT_EQ(readValue("regr " + d), "0xef4017");
}

TEST(ChipShell, FirmwareMagicIsReadThroughTheFlashMap) {
    ChipConfig withFirmware;
    ChipHarness h(withFirmware);
    h.sync(921600);
    // The flash shows up in the register space from 0x80000000, so this address is flash offset
    // 0x2c. Words are little-endian: the bytes 64 E1 D1 ED loaded further down read as 0xedd1e164.
    // After an erase every byte is FF, hence 0xffffffff.
    EXPECT_EQ(lastWord(linesOf(h.command("regr 0x8000002c")).at(1)), "0xedd1e164");
    EXPECT_TRUE(h.chip.hasFirmware());
    h.command("f erase");
    EXPECT_EQ(lastWord(linesOf(h.command("regr 0x8000002c")).at(1)), "0xffffffff");
    EXPECT_FALSE(h.chip.hasFirmware());
    h.chip.loadFlash(0x6c, {0x64, 0xE1, 0xD1, 0xED});  // a secure-boot image
    EXPECT_EQ(lastWord(linesOf(h.command("regr 0x8000006C")).at(1)), "0xedd1e164");
    EXPECT_TRUE(h.chip.hasFirmware());

    ChipConfig blank;
    blank.hasFirmware = false;
    EXPECT_FALSE(ChipModel(blank).hasFirmware());
}

TEST(ChipShell, EraseWipesTheFlashAndQuadEnableCommandsAreRemembered) {
    ChipHarness h;
    h.sync(921600);
    EXPECT_TRUE(anyLineHas(h.command("f erase"), "OK"));
    EXPECT_EQ(h.chip.eraseCount(), 1);
    EXPECT_TRUE(std::all_of(h.chip.flash().begin(), h.chip.flash().end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(anyLineHas(h.command("f qe"), "OK"));
    EXPECT_TRUE(anyLineHas(h.command("f qe 2"), "OK"));
    EXPECT_FALSE(anyLineHas(h.command("f qe 7"), "OK"));
    // Only accepted commands are remembered, in the order they came; the refused "f qe 7" must not
    // appear.
    EXPECT_EQ(h.chip.qeCommands(), (std::vector<std::string>{"f qe", "f qe 2"}));
}

TEST(ChipShell, DumpSendsExactlyTheFlashBytesRightAfterTheEcho) {
    ChipHarness h;
    h.sync(921600);
    // The image is longer than the dump, so the flash goes on with pattern bytes after offset
    // 4096, and the dump has to stop by its count and not at erased flash.
    Bytes image = patternBytes(5000, 7);
    image[10] = '\n';  // raw data may hold line ends
    h.chip.loadFlash(0, image);
    std::string out = h.command("f dump 4096");
    std::string echo = "f dump 4096\r\n";
    ASSERT_GE(out.size(), echo.size() + 4096);
    EXPECT_EQ(out.substr(0, echo.size()), echo);
    EXPECT_EQ(out.substr(echo.size(), 4096), std::string(image.begin(), image.begin() + 4096));

    // A size beyond the flash gets the whole flash and no more.
    out = h.command("f dump 99999999");
    // The expected size is the echo, the whole flash and four bytes after the data, so a requested
    // size that is too large is cut to the size of the flash.
    EXPECT_EQ(out.size(), std::string("f dump 99999999\r\n").size() + h.chip.flash().size() + 4);
}

TEST(ChipShell, WireLogHoldsLinesAndRawBlocksInBothDirections) {
    ChipHarness h;
    h.sync(921600);
    // Sync traffic is logged as well. Clearing it here makes entry 0 the dump command, which the
    // indexes below rely on.
    h.chip.wireLog().clear();
    h.command("f dump 16");
    const auto& log = h.chip.wireLog().entries();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0].direction, WireDirection::HostToChip);
    EXPECT_EQ(log[0].kind, WireKind::CommandLine);
    EXPECT_EQ(log[0].text(), "f dump 16");
    EXPECT_EQ(log[1].direction, WireDirection::ChipToHost);
    EXPECT_EQ(log[1].kind, WireKind::ReplyLine);  // the echo
    EXPECT_EQ(log[1].text(), "f dump 16");
    EXPECT_EQ(log[2].kind, WireKind::RawBlock);
    EXPECT_EQ(log[2].bytes, Bytes(h.chip.flash().begin(), h.chip.flash().begin() + 16));
}

TEST(ChipShell, OverlongLineIsRefusedWithoutGrowingTheLineBuffer) {
    ChipHarness h;
    h.sync(921600);
    // No line end is sent with these bytes; the empty command that follows supplies it. The
    // refusal must be the very first line, so the overlong text is not echoed back ahead of it.
    h.send(std::string(100000, 'a'));
    auto lines = linesOf(h.command(""));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("ERR line too long"), std::string::npos);
    EXPECT_TRUE(anyLineHas(h.command("regr 0x0"), "read"));  // the shell goes on
}

}  // namespace
}  // namespace zn417::sim::test
