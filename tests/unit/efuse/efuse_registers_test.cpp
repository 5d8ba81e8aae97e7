/*
 * Checks the exact shell commands that the eFuse functions send, and what they do to a simulated
 * chip. Each test puts a model behind a scripted shell, runs the functions over a link to it, then
 * compares the recorded lines and often the model's state. Supply and bank changes read a register
 * and write it back, programming takes an address write and a control write per bit, and a tally
 * counts writes, unanswered writes and programmed bits. The free functions keep no state, while
 * EfuseCtrl remembers its bank and holds the bytes it read.
 */
#include "efuse/efuse_registers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device/port_error.h"
#include "efuse/efuse_ctrl.h"
#include "unit/efuse/scripted_shell.h"

namespace zn417 {
namespace {

using test::ScriptedShell;
using test::ShellLink;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The register starts at 0x81, so switching on writes the same value back, and switching off
// clears only 0x80 and leaves 0x1. Reads are not tallied, hence 2 writes for 4 commands.
TEST(EfuseRegisters, SupplySwitchReadsAndWritesBackEvenWhenAlreadyOn) {
    sim::EfuseModel model(0x81);
    ScriptedShell shell(ScriptedShell::modelResponder(model));
    ShellLink s(shell);
    EfuseTally tally;
    EfuseLDOOnOff(*s.link, 1, &tally);
    EfuseLDOOnOff(*s.link, 0, &tally);
    EXPECT_THAT(shell.lines(), ElementsAre("regr 0xCCB0B010", "regw 0xCCB0B010 0x81",
                                           "regr 0xCCB0B010", "regw 0xCCB0B010 0x1"));
    EXPECT_EQ(tally.writes, 2U);
    EXPECT_EQ(tally.unansweredWrites, 0U);
}

// Only bit 0x10 changes: 0x3 becomes 0x13 and then 0x3 again. The repeated call still sends its
// read and write, because nothing is remembered between calls.
TEST(EfuseRegisters, BankSelectKeepsTheOtherBitsAndAlwaysRunsInTheWindowSet) {
    sim::EfuseModel model(0, 0x3);
    ScriptedShell shell(ScriptedShell::modelResponder(model));
    ShellLink s(shell);
    SelectEfuse(*s.link, 1);
    SelectEfuse(*s.link, 1);
    SelectEfuse(*s.link, 0);
    EXPECT_THAT(shell.lines(),
                ElementsAre("regr 0xc2000114", "regw 0xc2000114 0x13", "regr 0xc2000114",
                            "regw 0xc2000114 0x13", "regr 0xc2000114", "regw 0xc2000114 0x3"));
}

TEST(EfuseRegisters, EfuseCtrlRemembersTheBankItSelectedLast) {
    sim::EfuseModel model(0, 0x3);
    ScriptedShell shell(ScriptedShell::modelResponder(model));
    ShellLink s(shell);
    EfuseCtrl ctrl;
    ctrl.SelectEfuse(*s.link, 0);  // fresh object: bank 0 is taken as selected
    EXPECT_TRUE(shell.lines().empty());
    ctrl.SelectEfuse(*s.link, 1);
    ctrl.SelectEfuse(*s.link, 1);
    EXPECT_THAT(shell.lines(), ElementsAre("regr 0xc2000114", "regw 0xc2000114 0x13"));
    // The remembered index must match the register, since a match with the requested bank skips
    // the commands. A bank change made through the free SelectEfuse would not be noticed here.
    EXPECT_EQ(ctrl.efuseIndex, 1);
    EXPECT_EQ(shell.inspect([&] { return model.selectedBank(); }), 1);
}

// Byte n covers bits 8n to 8n + 7. For byte 2, 0x81 sets bits 16 and 23, sent as 0x10 and 0x17;
// with bit 0 from the last call the word is 0x00810001. Clear bits send nothing, so the cost is
// two commands per set bit.
TEST(EfuseRegisters, WriteByteProgramsSetBitsLeastSignificantFirst) {
    sim::EfuseModel model(0x80);
    ScriptedShell shell(ScriptedShell::modelResponder(model));
    ShellLink s(shell);
    EfuseCtrl ctrl;
    EfuseTally tally;
    ctrl.writeByte(*s.link, 0, 0x00, &tally);  // a zero byte sends nothing
    EXPECT_TRUE(shell.lines().empty());
    ctrl.writeByte(*s.link, 2, 0x81, &tally);
    ctrl.writeByte(*s.link, 0, 0x01, &tally);
    EXPECT_THAT(shell.lines(), ElementsAre("regw 0xc2000130 0x10", "regw 0xc2000110 0x1000",
                                           "regw 0xc2000130 0x17", "regw 0xc2000110 0x1000",
                                           "regw 0xc2000130 0x0", "regw 0xc2000110 0x1000"));
    EXPECT_EQ(tally.bitsProgrammed, 3U);
    EXPECT_EQ(shell.inspect([&] { return model.word(0, 0); }), 0x00810001U);
}

// Unlike EfuseCtrl::writeByte, this counts from bit 192: byte 0 bit 0 goes to 0xc0. Byte 35 bit 7
// goes to 0xdf, which is 192 + 3 * 8 + 7, with 3 = 35 - 32. No bank select is sent, so the bits
// land in whichever bank is already selected.
TEST(EfuseRegisters, KeyBytesGoToTheKeyLayoutAddresses) {
    sim::EfuseModel model(0x80);
    ScriptedShell shell(ScriptedShell::modelResponder(model));
    ShellLink s(shell);
    EfuseWriteByte(*s.link, 0, 0x01);
    EfuseWriteByte(*s.link, 35, 0x80);
    EXPECT_THAT(shell.lines(), ElementsAre("regw 0xc2000130 0xc0", "regw 0xc2000110 0x1000",
                                           "regw 0xc2000130 0xdf", "regw 0xc2000110 0x1000"));
}

// 8 words of bank 1 and 64 of bank 0 take 72 reads and fill 288 bytes. Each word is stored low
// byte first, so 0x04030201 puts 0x01 at index 0 and 0xddccbbaa puts 0xdd at index 287.
TEST(EfuseRegisters, ImageReadWalksTheRetentionWordsDownward) {
    sim::EfuseModel model;
    model.burnWord(1, 0, 0x04030201);
    model.burnWord(0, 63, 0xddccbbaa);
    ScriptedShell shell(ScriptedShell::modelResponder(model));
    ShellLink s(shell);
    EfuseCtrl ctrl;
    ctrl.readAll(*s.link);
    const auto lines = shell.lines();
    ASSERT_EQ(lines.size(), 72U);
    EXPECT_EQ(lines.front(), "regr 0xd9003ffc");
    EXPECT_EQ(lines[1], "regr 0xd9003ff8");
    EXPECT_EQ(lines.back(), "regr 0xd9003ee0");
    EXPECT_THAT(ctrl.efuseBytes, ElementsAreArray(shell.inspect([&] { return model.image(); })));
    EXPECT_EQ(ctrl.efuseBytes[0], 0x01);
    EXPECT_EQ(ctrl.efuseBytes[287], 0xdd);
}

TEST(EfuseRegisters, UnansweredWriteIsPassedOverAfter31Lines) {
    sim::EfuseModel model(0x80);
    // The responder below captures this by reference, so it must be declared before the shell and
    // outlive it.
    auto normal = ScriptedShell::modelResponder(model);
    ScriptedShell shell([&](const std::string& line) -> std::vector<std::string> {
        if (line == "regw 0xc2000130 0x10") return std::vector<std::string>(31, "busy");
        return normal(line);
    });
    ShellLink s(shell);
    EfuseTally tally;
    // The missing answer raises no exception and causes no repeat: the control write and the next
    // bit follow as usual, and only the tally shows that one of the four writes went unanswered.
    efuse::programBit(*s.link, 0x10, &tally);
    efuse::programBit(*s.link, 0x11, &tally);
    EXPECT_THAT(shell.lines(), ElementsAre("regw 0xc2000130 0x10", "regw 0xc2000110 0x1000",
                                           "regw 0xc2000130 0x11", "regw 0xc2000110 0x1000"));
    EXPECT_EQ(tally.writes, 4U);
    EXPECT_EQ(tally.unansweredWrites, 1U);
}

TEST(EfuseRegisters, ReadAnsweredOnlyByEmptyLinesEndsTheOperation) {
    sim::EfuseModel model(0x80);
    auto normal = ScriptedShell::modelResponder(model);
    ScriptedShell shell([&](const std::string& line) -> std::vector<std::string> {
        if (line == "regr 0xCCB0B010") return std::vector<std::string>(6, "");
        return normal(line);
    });
    ShellLink s(shell);
    // The new register value is built from the one read, so without an answer there is nothing
    // valid to write. The exception comes before the write, and the supply stays as it was.
    EXPECT_THROW(EfuseLDOOnOff(*s.link, 0), FlowError);
    // A read is asked for three times; no write follows.
    EXPECT_THAT(shell.lines(),
                ElementsAre("regr 0xCCB0B010", "regr 0xCCB0B010", "regr 0xCCB0B010"));
    EXPECT_TRUE(shell.inspect([&] { return model.supplyOn(); }));
}

}  // namespace
}  // namespace zn417
