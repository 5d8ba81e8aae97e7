// Flash read-back against the simulated chip.
#include <gtest/gtest.h>

#include "sim_rig.h"

namespace zn417 {
namespace {

using test::readFile;
using test::Rig;
using test::writeFile;

std::vector<std::string> names(const std::vector<PortEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.name);
    return out;
}

TEST(ReadFlash, CompleteReadReplacesTheTarget) {
    Rig rig;
    ASSERT_EQ(rig.open(), "");
    auto target = rig.work.path() / "dump.bin";
    writeFile(target, "old content that is longer than nothing");
    double before = rig.port.timeout();
    ASSERT_TRUE(rig.link->StartReadFlashData(target.string(), 2 * 1024 * 1024));
    EXPECT_FALSE(rig.link->StartReadFlashData(target.string(), 16)) << "one job per port";
    rig.link->WaitReadFlash();
    EXPECT_EQ(names(rig.events()),
              (std::vector<std::string>{"Read Flash Start", "Read Flash Success"}));
    EXPECT_TRUE(readFile(target) == rig.flash(0, 2 * 1024 * 1024));
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".partial"));
    EXPECT_EQ(rig.port.timeout(), before) << "the earlier read time-out is back";
}

TEST(ReadFlash, ShortReadFailsAndKeepsTheTarget) {
    auto config = test::quickChip();
    config.jedec = 0x1640c8;  // claims 4 MiB over its 2 MiB: the dump ends short
    Rig rig(config);
    ASSERT_EQ(rig.open(), "");
    auto target = rig.work.path() / "dump.bin";
    writeFile(target, "keep me");
    // More than the chip sends: the dump ends short, and the read waits out its 5 s.
    const std::size_t asked = 2 * 1024 * 1024 + 64 * 1024;
    rig.link->UartBaudrate = 3000000;  // keeps the estimated time-out at its 5 s floor
    ASSERT_TRUE(rig.link->StartReadFlashData(target.string(), asked));
    rig.link->WaitReadFlash();
    EXPECT_EQ(names(rig.events()),
              (std::vector<std::string>{"Read Flash Start", "Read Flash Fail"}));
    EXPECT_EQ(readFile(target), "keep me");
    std::string partial = readFile(target.string() + ".partial");
    EXPECT_GE(partial.size(), 2u * 1024 * 1024);
    EXPECT_LT(partial.size(), asked);
    EXPECT_TRUE(partial.substr(0, 4096) == rig.flash(0, 4096));
    EXPECT_NE(rig.link->JobFailText().find(".partial"), std::string::npos);
}

TEST(ReadFlash, SizePastTheFlashIsRefusedBeforeTheDump) {
    Rig rig;
    ASSERT_EQ(rig.open(), "");
    auto target = rig.work.path() / "dump.bin";
    writeFile(target, "keep me");
    ASSERT_TRUE(rig.link->StartReadFlashData(target.string(), 2 * 1024 * 1024 + 1));
    rig.link->WaitReadFlash();
    EXPECT_EQ(names(rig.events()),
              (std::vector<std::string>{"Read Flash Start", "Read Flash Fail"}));
    EXPECT_EQ(rig.link->JobFailText(),
              "read size 2097153 bytes is more than the flash holds (2097152 bytes)");
    EXPECT_EQ(readFile(target), "keep me");
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".partial"));
    for (const auto& c : rig.commands()) EXPECT_NE(c.rfind("f dump", 0), 0U) << c;
}

TEST(ReadFlash, FileThatCannotBeWrittenFails) {
    Rig rig;
    ASSERT_EQ(rig.open(), "");
    auto target = rig.work.path() / "no such folder" / "dump.bin";
    ASSERT_TRUE(rig.link->StartReadFlashData(target.string(), 4096));
    rig.link->WaitReadFlash();
    EXPECT_EQ(names(rig.events()),
              (std::vector<std::string>{"Read Flash Start", "Read Flash Fail"}));
    EXPECT_NE(rig.link->JobFailText(), "");
}

}  // namespace
}  // namespace zn417
