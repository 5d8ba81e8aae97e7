/*
 * Burns secure boot keys from files into simulated chips and checks the commands sent, the texts
 * shown, the events posted and the bits left in each model. SecurityBootWriteThread first refuses
 * bad input without touching a port. It then serves the ports one after the other: it reads the
 * nine words of key cells, programs the set bits with the supply on, switches the supply off and
 * reads the cells again to compare them with the file. A chip that already holds the key, or holds
 * another one, gets no writes. One start and one end event frame the whole run, however many ports
 * there are.
 */
#include "efuse/key_burning.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "unit/efuse/scripted_shell.h"

namespace zn417 {
namespace {

using test::ScriptedShell;
using test::ShellLink;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A folder of key files for one test. The random suffix keeps tests that run at the same time
// apart, and the destructor removes the folder with all it holds.
class KeyFiles {
  public:
    KeyFiles() {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / ("zn417-key-" + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
    }
    ~KeyFiles() { std::filesystem::remove_all(dir_); }
    // Only builds the name, so it can also stand for a file that does not exist.
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const auto path = dir_ / name;
        // The stream is a temporary, closed at the end of this statement, so the bytes are in the
        // file before its path is handed out.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

  private:
    std::filesystem::path dir_;
};

struct BoxTexts {
    std::vector<std::string> texts;
    // The callback holds this object's address, so the object must stay in place while the
    // callback is in use.
    ErrorBox box() {
        return [this](const std::string&, const std::string& text) { texts.push_back(text); };
    }
};

// The nine retention words that hold the key, as the burning reads them.
std::vector<std::string> keyCellReads() {
    std::vector<std::string> lines;
    // Nine words of 4 bytes make the 36 key bytes, from 0xd9003fc4 to 0xd9003fe4; {:#x} prints
    // them in lower case, as the shell gets them.
    for (unsigned q = 0; q < 9; ++q) lines.push_back(fmt::format("regr {:#x}", 0xD9003FC4 + 4 * q));
    return lines;
}

std::vector<std::string> portZeroEventNames(MessageQueue& queue) {
    std::vector<std::string> names;
    for (const PortEvent& e : queue.takeAll()) {
        // The events concern the run as a whole, so port and value stay 0 even when several chips
        // are burned.
        EXPECT_EQ(e.port, 0);
        EXPECT_EQ(e.value, 0);
        names.push_back(std::string(portEventText(e.name)));
    }
    return names;
}

TEST(KeyBurning, RefusalsSendNothingAndPostNoEvent) {
    KeyFiles files;
    const std::string key36 = files.write("k36.key", std::vector<std::uint8_t>(36, 0xff));
    const std::string key20 = files.write("k20.key", std::vector<std::uint8_t>(20, 0xff));
    const std::string zeros = files.write("zero.key", std::vector<std::uint8_t>(40, 0x00));
    sim::EfuseModel model;
    ScriptedShell shell(ScriptedShell::modelResponder(model));
    ShellLink s(shell);
    const std::vector<EfusePort> ports{{"chip0", s.link.get()}};
    struct Case {
        std::string path;
        std::string enable;
        bool withPorts;
        std::string box;
    };
    // Apart from the first row, which breaks two conditions to pin down their order, each row
    // breaks exactly one.
    const Case cases[] = {
        // The missing file is reported before the setting is looked at.
        {files.path("missing.key"), "0", true, "檔案不存在"},
        {"", "1", true, "檔案不存在"},
        {key20, "1", true, "holds 20 bytes; a key needs 36"},
        {zeros, "1", true, "holds only zero bytes in its first 36"},
        {key36, "0", true, "Please Enable SecurityBoot checkbox"},
        {key36, "", true, "Please Enable SecurityBoot checkbox"},
        {key36, "1", false, "没有开打任何串口"},
    };
    for (const Case& c : cases) {
        MessageQueue queue;
        BoxTexts boxes;
        const KeyBurnResult result = SecurityBootWriteThread(
            c.path, c.enable, c.withPorts ? ports : std::vector<EfusePort>{}, queue, boxes.box());
        EXPECT_TRUE(result.refused) << c.box;
        EXPECT_FALSE(result.ok());
        ASSERT_EQ(boxes.texts.size(), 1U) << c.box;
        EXPECT_THAT(boxes.texts[0], HasSubstr(c.box));
        EXPECT_TRUE(queue.empty());
    }
    // The shell is shared by all cases, so this one check covers every refusal.
    EXPECT_TRUE(shell.lines().empty());
}

TEST(KeyBurning, OneChipGetsSupplyBankSelectsKeyBitsAndSupplyOff) {
    KeyFiles files;
    std::vector<std::uint8_t> key(40, 0);
    // The lowest bit of the first key byte and the highest bit of the last one mark both ends of
    // the key.
    key[0] = 0x01;
    key[35] = 0x80;
    key[36] = 0xff;  // past the key: ignored
    const std::string path = files.write("k40.key", key);
    // The bank register starts at 0x3. Those low bits must survive the selection, so bank 0 is
    // written as 0x3 and bank 1 as 0x13.
    sim::EfuseModel model(0, 0x3);
    ScriptedShell shell(ScriptedShell::modelResponder(model));
    ShellLink s(shell);
    MessageQueue queue;
    const KeyBurnResult result =
        SecurityBootWriteThread(path, "1", {{"chip0", s.link.get()}}, queue, {});
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result.chips[0].readBack);
    // Two bits, not ten: the eight set bits of byte 36 do not count.
    EXPECT_EQ(result.chips[0].tally.bitsProgrammed, 2U);
    // The key cells are read before (a blank chip) and after (the key); byte 28 is
    // zero, yet bank 1 is selected before it.
    std::vector<std::string> expected = keyCellReads();
    // The value written to 0xc2000130 is the bit's place within its bank: word 6, bit 0 gives 6 *
    // 32 = 192 = 0xc0, and word 6, bit 31 gives 223 = 0xdf.
    for (const char* line :
         {"regr 0xCCB0B010", "regw 0xCCB0B010 0x80", "regr 0xc2000114", "regw 0xc2000114 0x3",
          "regw 0xc2000130 0xc0", "regw 0xc2000110 0x1000", "regr 0xc2000114",
          "regw 0xc2000114 0x13", "regw 0xc2000130 0xdf", "regw 0xc2000110 0x1000",
          "regr 0xCCB0B010", "regw 0xCCB0B010 0x0"}) {
        expected.push_back(line);
    }
    for (const auto& line : keyCellReads()) expected.push_back(line);
    EXPECT_EQ(shell.lines(), expected);
    EXPECT_THAT(portZeroEventNames(queue),
                ElementsAre("Write key to e-Fuse start", "Write key to e-Fuse end"));
    shell.inspect([&] {
        EXPECT_EQ(model.word(0, 6), 0x1U);
        // Key byte 35 is the top byte of its little-endian word, so its bit 7 becomes bit 31.
        EXPECT_EQ(model.word(1, 6), 0x80000000U);
        EXPECT_EQ(model.selectedBank(), 1);  // each chip is left with bank 1 selected
        EXPECT_FALSE(model.supplyOn());
    });
}

// A write never acknowledged is passed over; the read-back then shows what the
// chip really holds, and that is not the key.
TEST(KeyBurning, KeyThatDoesNotReadBackIsAFailureNamingTheCells) {
    KeyFiles files;
    std::vector<std::uint8_t> key(36, 0);
    key[0] = 0x03;
    const std::string path = files.write("k.key", key);
    sim::EfuseModel model;
    auto normal = ScriptedShell::modelResponder(model);
    ScriptedShell shell([&](const std::string& line) -> std::vector<std::string> {
        // Bit 0's address write gets only busy lines and does not reach the model. Bit 1 is
        // programmed as usual, so byte 0 ends as 0x02.
        if (line == "regw 0xc2000130 0xc0") return std::vector<std::string>(31, "busy");
        return normal(line);
    });
    ShellLink s(shell);
    MessageQueue queue;
    BoxTexts boxes;
    const KeyBurnResult result =
        SecurityBootWriteThread(path, "1", {{"chip0", s.link.get()}}, queue, boxes.box());
    ASSERT_EQ(result.chips.size(), 1U);
    // The sequence ran to its end, so the chip counts as completed; the result fails only because
    // the cells differ from the file.
    EXPECT_TRUE(result.chips[0].completed);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.chips[0].tally.unansweredWrites, 1U);
    ASSERT_EQ(boxes.texts.size(), 1U);
    EXPECT_THAT(boxes.texts[0], HasSubstr("chip0: the key read back differs from the key file: "
                                          "byte 0 reads 0x02, not 0x03"));
    // The last of the nine key words: the read-back goes through all of them although the first
    // already differs.
    EXPECT_EQ(shell.lines().back(), "regr 0xd9003fe4");
}

// eFuse bits only go from 0 to 1: a chip that holds the same key is done, one
// that holds other bits is left untouched rather than given a mix of two keys.
TEST(KeyBurning, ChipHoldingAKeyAlreadyIsNeverBurnedOver) {
    KeyFiles files;
    // 0x11 and 0x22 share no bit, so burning the second key over the first would leave 0x33 in
    // each byte, which is neither key.
    const std::string first = files.write("a.key", std::vector<std::uint8_t>(36, 0x11));
    const std::string second = files.write("b.key", std::vector<std::uint8_t>(36, 0x22));
    sim::EfuseModel model;
    ScriptedShell shell(ScriptedShell::modelResponder(model));
    ShellLink s(shell);
    MessageQueue queue;
    ASSERT_TRUE(SecurityBootWriteThread(first, "1", {{"chip0", s.link.get()}}, queue, {}).ok());
    const std::size_t afterFirst = shell.lines().size();

    const KeyBurnResult same =
        SecurityBootWriteThread(first, "1", {{"chip0", s.link.get()}}, queue, {});
    EXPECT_TRUE(same.ok());
    // The same key counts as success with zero writes, so a repeated run on a finished chip does
    // no harm.
    EXPECT_TRUE(same.chips[0].alreadyDone);
    EXPECT_EQ(same.chips[0].tally.writes, 0U);

    BoxTexts boxes;
    const KeyBurnResult other =
        SecurityBootWriteThread(second, "1", {{"chip0", s.link.get()}}, queue, boxes.box());
    EXPECT_FALSE(other.ok());
    ASSERT_EQ(boxes.texts.size(), 1U);
    EXPECT_THAT(boxes.texts[0], HasSubstr("chip0: not burned: the chip's key cells hold another "
                                          "key (byte 0 reads 0x11, not 0x22"));
    // Only reads after the first burning: nothing was written to the chip again.
    const auto lines = shell.lines();
    for (std::size_t i = afterFirst; i < lines.size(); ++i) {
        // rfind with position 0 matches only at the start of the line, so this accepts reads and
        // nothing else.
        EXPECT_EQ(lines[i].rfind("regr ", 0), 0U) << lines[i];
    }
    shell.inspect([&] { EXPECT_EQ(model.word(0, 6), 0x11111111U); });
}

// A silent bank-select read before key byte 28 ends that chip's burning: the
// supply goes off again, the box names the port and how far it got, the next
// port is still served and the end event still comes.
TEST(KeyBurning, ReadWithoutValueEndsThatChipOnly) {
    KeyFiles files;
    // One set bit per byte makes the count of programmed bits equal to the count of key bytes
    // done.
    const std::string path = files.write("k.key", std::vector<std::uint8_t>(36, 0x01));
    // The lock, the order list and the models are declared before the shells because the
    // responders refer to them; locals are destroyed in reverse order, so the shells go first.
    std::mutex orderLock;
    std::vector<std::string> order;
    sim::EfuseModel modelA;
    sim::EfuseModel modelB;
    auto normalA = ScriptedShell::modelResponder(modelA);
    auto normalB = ScriptedShell::modelResponder(modelB);
    int bankReads = 0;
    ScriptedShell shellA([&](const std::string& line) -> std::vector<std::string> {
        {
            std::lock_guard lock(orderLock);
            order.push_back("A");
        }
        // From the second bank read on, every read (and its retries) stays silent.
        if (line == "regr 0xc2000114" && ++bankReads >= 2) return std::vector<std::string>(6, "");
        return normalA(line);
    });
    ScriptedShell shellB([&](const std::string& line) -> std::vector<std::string> {
        {
            std::lock_guard lock(orderLock);
            order.push_back("B");
        }
        return normalB(line);
    });
    ShellLink a(shellA, 2);
    ShellLink b(shellB, 5);
    MessageQueue queue;
    BoxTexts boxes;
    const KeyBurnResult result = SecurityBootWriteThread(
        path, "1", {{"/dev/chipA", a.link.get()}, {"/dev/chipB", b.link.get()}}, queue,
        boxes.box());
    ASSERT_EQ(result.chips.size(), 2U);
    EXPECT_FALSE(result.ok());
    EXPECT_FALSE(result.chips[0].completed);
    EXPECT_TRUE(result.chips[1].ok());
    ASSERT_EQ(boxes.texts.size(), 1U);
    EXPECT_THAT(boxes.texts[0], HasSubstr("/dev/chipA"));
    EXPECT_THAT(boxes.texts[0], HasSubstr("selecting bank 1"));
    EXPECT_THAT(boxes.texts[0], HasSubstr("28 of 36 key bits programmed"));
    EXPECT_THAT(boxes.texts[0], HasSubstr("the supply was switched off"));
    const auto linesA = shellA.lines();
    ASSERT_GE(linesA.size(), 3U);
    // The last silent try at the bank register is followed directly by the read and write that
    // turn the supply off; no key cells are read back after the failure.
    EXPECT_THAT(std::vector<std::string>(linesA.end() - 3, linesA.end()),
                ElementsAre("regr 0xc2000114", "regr 0xCCB0B010", "regw 0xCCB0B010 0x0"));
    shellA.inspect([&] {
        // Bytes 0 to 27 were programmed from bank 0 before bank 1 was needed.
        EXPECT_FALSE(modelA.supplyOn());
        EXPECT_EQ(modelA.programmedBits(), 28U);
    });
    shellB.inspect([&] { EXPECT_EQ(modelB.programmedBits(), 36U); });
    // Row order: chip A is done with before chip B gets its first command.
    {
        std::lock_guard lock(orderLock);
        const auto firstB = std::find(order.begin(), order.end(), "B");
        // No command for chip A may follow the first one for chip B; the search from there must
        // run to the end.
        EXPECT_EQ(std::find(firstB, order.end(), "A"), order.end());
    }
    EXPECT_THAT(portZeroEventNames(queue),
                ElementsAre("Write key to e-Fuse start", "Write key to e-Fuse end"));
}

}  // namespace
}  // namespace zn417
