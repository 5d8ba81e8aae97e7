/*
 * Runs the eFuse image write against a scripted shell whose normal answers come from a simulated
 * chip, so that both the exact command lines and the bits left in the model can be checked. Each
 * test sets image bytes, makes a plan for the link and hands it to the write with a queue for the
 * start and end events and, where an error is expected, a callback that collects its text. Two
 * tests replace chosen answers with lines that hold no value, once in the middle of programming
 * and once during the read-back. The model is inspected through the shell that drives it.
 */
#include "efuse/efuse_write_flow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit/efuse/scripted_shell.h"

namespace zn417 {
namespace {

using test::ScriptedShell;
using test::ShellLink;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string> eventNames(MessageQueue& queue) {
    std::vector<std::string> names;
    for (const PortEvent& e : queue.takeAll()) names.push_back(std::string(portEventText(e.name)));
    return names;
}

// The plan of an image whose every set bit is to be written, on a blank chip.
EfuseWritePlan planOf(const EfuseCtrl& ctrl, const std::string& port, UART_IMP& link) {
    return planOnChipJustRead(ctrl, EfusePort{port, &link});
}

TEST(EfuseWriteFlow, EmptyImageSwitchesSupplyAndSelectsBothBanksOnly) {
    sim::EfuseModel model;
    ScriptedShell shell(ScriptedShell::modelResponder(model));
    ShellLink s(shell);
    EfuseCtrl ctrl;
    MessageQueue queue;
    const auto report = EfuseWriteThreadFunc(planOf(ctrl, "chip", *s.link), queue, {});
    EXPECT_TRUE(report.ok());
    // Then the 72 retention words are read back as the evidence.
    const auto lines = shell.lines();
    // Eight lines of supply and bank switching, then one read for each of the 72 words that make
    // up the 288 image bytes.
    ASSERT_EQ(lines.size(), 8U + 72U);
    // Each register is read before it is written. Bank 1 (0x10) is selected first because it holds
    // image bytes 0 to 31; bank 0 follows for the rest.
    EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 8),
                ElementsAre("regr 0xCCB0B010", "regw 0xCCB0B010 0x80", "regr 0xc2000114",
                            "regw 0xc2000114 0x10", "regr 0xc2000114", "regw 0xc2000114 0x0",
                            "regr 0xCCB0B010", "regw 0xCCB0B010 0x0"));
    EXPECT_EQ(lines[8], "regr 0xd9003ffc");
    EXPECT_THAT(eventNames(queue),
                ElementsAre("Write Setting to e-Fuse start", "Write Setting to e-Fuse end"));
}

TEST(EfuseWriteFlow, ReadWithoutValueStillEndsWithTheEndEventAndSupplyOff) {
    sim::EfuseModel model;
    auto normal = ScriptedShell::modelResponder(model);
    // Read 1 selects bank 1 and is answered. Reads 2 to 4 are the failed selection of bank 0; from
    // read 5 on the chip answers again, which the second write below relies on.
    int bankReads = 0;
    ScriptedShell shell([&](const std::string& line) -> std::vector<std::string> {
        // The second bank read and its two retries: no value in any line.
        if (line == "regr 0xc2000114" && ++bankReads >= 2 && bankReads <= 4)
            return std::vector<std::string>(6, "?>");
        return normal(line);
    });
    ShellLink s(shell);
    EfuseCtrl ctrl;
    // Two bits in bank 1 and one in bank 0. The failure falls between the banks, at byte 32, hence
    // 2 of 3 bits programmed.
    ctrl.efuseBytes[0] = 0x03;
    ctrl.efuseBytes[40] = 0x01;
    MessageQueue queue;
    std::vector<std::string> texts;
    const auto report = EfuseWriteThreadFunc(
        planOf(ctrl, "/dev/chip", *s.link), queue,
        [&](const std::string&, const std::string& text) { texts.push_back(text); });
    EXPECT_FALSE(report.ok());
    ASSERT_EQ(texts.size(), 1U);
    EXPECT_THAT(texts[0], HasSubstr("/dev/chip"));
    EXPECT_THAT(texts[0], HasSubstr("image byte 32 of 288"));
    EXPECT_THAT(texts[0], HasSubstr("2 of 3 bits programmed"));
    EXPECT_THAT(texts[0], HasSubstr("the supply was switched off"));
    shell.inspect([&] {
        EXPECT_FALSE(model.supplyOn());
        EXPECT_EQ(model.word(1, 0), 0x3U);
        // Image byte 40 is byte 8 of bank 0, so it belongs to word 2, which the stopped write did
        // not reach.
        EXPECT_EQ(model.word(0, 2), 0x0U);
    });
    EXPECT_THAT(eventNames(queue),
                ElementsAre("Write Setting to e-Fuse start", "Write Setting to e-Fuse end"));

    // The failed write left the chip with bank 1 selected; the next write still
    // selects bank 1 itself before byte 0.
    const std::size_t before = shell.lines().size();
    // Runs on the same shell and model, so it starts from the state the failed write left behind.
    const auto again = EfuseWriteThreadFunc(planOf(ctrl, "/dev/chip", *s.link), queue, {});
    ASSERT_TRUE(again.ok());
    const auto lines = shell.lines();
    ASSERT_GE(lines.size(), before + 4);
    EXPECT_THAT(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before),
                                         lines.begin() + static_cast<std::ptrdiff_t>(before) + 4),
                ElementsAre("regr 0xCCB0B010", "regw 0xCCB0B010 0x80", "regr 0xc2000114",
                            "regw 0xc2000114 0x10"));
    shell.inspect([&] { EXPECT_EQ(model.word(0, 2), 0x1U); });
}

TEST(EfuseWriteFlow, AReadBackThatFailsSaysTheBitsWereProgrammedAndTheCheckFailed) {
    sim::EfuseModel model;
    auto normal = ScriptedShell::modelResponder(model);
    ScriptedShell shell([&](const std::string& line) -> std::vector<std::string> {
        // The first word of the read-back stays silent on each retry too, while all commands
        // before it work normally.
        if (line == "regr 0xd9003ffc") return std::vector<std::string>(6, "?>");
        return normal(line);
    });
    ShellLink s(shell);
    EfuseCtrl ctrl;
    ctrl.efuseBytes[70] = 0x07;
    MessageQueue queue;
    std::vector<std::string> texts;
    const auto report = EfuseWriteThreadFunc(
        planOf(ctrl, "/dev/chip", *s.link), queue,
        [&](const std::string&, const std::string& text) { texts.push_back(text); });
    EXPECT_FALSE(report.ok());
    // The tally counts the bits programmed and does not depend on the read-back, so it stands
    // although the check failed.
    EXPECT_EQ(report.tally.bitsProgrammed, 3U);
    ASSERT_EQ(texts.size(), 1U);
    EXPECT_THAT(texts[0], HasSubstr("every bit of the image was programmed (3 of 3)"));
    EXPECT_THAT(texts[0], HasSubstr("the check failed: reading the eFuse back stopped"));
    EXPECT_THAT(texts[0], ::testing::Not(HasSubstr("write stopped")));
    shell.inspect([&] { EXPECT_FALSE(model.supplyOn()); });
}

}  // namespace
}  // namespace zn417
