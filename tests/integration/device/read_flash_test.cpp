// Flash read-back against the simulated chip.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/fault_spec.h"
#include "sim_rig.h"

namespace zn417 {
namespace {

using test::readFile;
using test::Rig;
using test::writeFile;

std::vector<std::string> readEventNames(const std::vector<PortEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(std::string(portEventText(e.name)));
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
    EXPECT_EQ(readEventNames(rig.events()),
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
    EXPECT_EQ(readEventNames(rig.events()),
              (std::vector<std::string>{"Read Flash Start", "Read Flash Fail"}));
    EXPECT_EQ(readFile(target), "keep me");
    std::string partial = readFile(target.string() + ".partial");
    EXPECT_GE(partial.size(), 2u * 1024 * 1024);
    EXPECT_LT(partial.size(), asked);
    EXPECT_TRUE(partial.substr(0, 4096) == rig.flash(0, 4096));
    EXPECT_NE(rig.link->JobFailText().find(".partial"), std::string::npos);

    // A second short read keeps the first one's bytes and says where its own went.
    writeFile(target.string() + ".partial", "an earlier look");
    rig.link->setDumpSilenceSeconds(1.0);
    ASSERT_TRUE(rig.link->StartReadFlashData(target.string(), asked));
    rig.link->WaitReadFlash();
    EXPECT_EQ(readFile(target.string() + ".partial"), "an earlier look");
    EXPECT_EQ(readFile(target.string() + ".partial.2").size(), partial.size());
    EXPECT_NE(rig.link->JobFailText().find(target.string() + ".partial.2"), std::string::npos)
        << rig.link->JobFailText();
}

// What the chip sends is the flash only when it is framed as the flash: right
// after the echo, the prompt right behind it; with verify, the same twice.
TEST(ReadFlash, DumpIsTakenOnlyWhenFramedAndRepeatable) {
    struct Case {
        const char* faults;
        bool verify;
        const char* failure;  // a part of the failure text; "" for success
        std::size_t dumps;
    };
    const Case cases[] = {
        {"", true, "", 2},
        {"dump-lead=2", false, "prompt did not follow", 1},
        // Bytes lost on the line: the chip's line end slips into the asked count, with
        // verify too, where both reads lose the same bytes and agree.
        {"dump-lose=1", true, "short dump: the chip's line end came at offset 0xffff,", 1},
        {"dump-lose=2", true, "short dump: the chip's line end came at offset 0xfffe,", 1},
        {"dump-lose=3", false, "short dump: the chip's line end came at offset 0xfffd,", 1},
        {"dump-noise", true, "the two reads differ first at offset 0x", 2},
    };
    for (const Case& c : cases) {
        auto config = test::quickChip();
        config.faults = sim::parseFaultSpec(c.faults);
        Rig rig(config);
        ASSERT_EQ(rig.open(), "");
        auto target = rig.work.path() / "dump.bin";
        writeFile(target, "keep me");
        ASSERT_TRUE(rig.link->StartReadFlashData(target.string(), 64 * 1024, c.verify));
        rig.link->WaitReadFlash();
        const auto events = readEventNames(rig.events());
        auto commands = rig.commands();
        EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                                [](const std::string& s) { return s == "f dump 65536"; }),
                  static_cast<std::ptrdiff_t>(c.dumps))
            << c.faults;
        if (*c.failure == '\0') {
            EXPECT_EQ(events.back(), "Read Flash Success") << c.faults;
            EXPECT_TRUE(readFile(target) == rig.flash(0, 64 * 1024)) << c.faults;
            EXPECT_EQ(rig.link->readJob().percent(), 100);
        } else {
            EXPECT_EQ(events.back(), "Read Flash Fail") << c.faults;
            EXPECT_NE(rig.link->JobFailText().find(c.failure), std::string::npos)
                << c.faults << ": " << rig.link->JobFailText();
            EXPECT_EQ(readFile(target), "keep me") << c.faults;
        }
    }
}

// A chip (or adapter) that delivers half the nominal rate: the dump takes longer
// than its wire time, but the bytes keep coming.
TEST(ReadFlash, ChipBelowTheNominalRateIsReadWhileBytesFlow) {
    auto config = test::quickChip();
    config.sendPercent = 50;
    Rig rig(config, /*pace=*/true);
    ASSERT_EQ(rig.open(), "");
    auto target = rig.work.path() / "dump.bin";
    const std::size_t size = 256 * 1024;
    ASSERT_TRUE(rig.link->StartReadFlashData(target.string(), size));
    rig.link->WaitReadFlash();
    EXPECT_EQ(readEventNames(rig.events()),
              (std::vector<std::string>{"Read Flash Start", "Read Flash Success"}))
        << rig.link->JobFailText();
    EXPECT_TRUE(readFile(target) == rig.flash(0, size));
}

TEST(ReadFlash, SizePastTheFlashIsRefusedBeforeTheDump) {
    Rig rig;
    ASSERT_EQ(rig.open(), "");
    auto target = rig.work.path() / "dump.bin";
    writeFile(target, "keep me");
    ASSERT_TRUE(rig.link->StartReadFlashData(target.string(), 2 * 1024 * 1024 + 1));
    rig.link->WaitReadFlash();
    EXPECT_EQ(readEventNames(rig.events()),
              (std::vector<std::string>{"Read Flash Start", "Read Flash Fail"}));
    EXPECT_EQ(rig.link->JobFailText(),
              "read size 2097153 bytes is more than the flash holds (2097152 bytes)");
    EXPECT_EQ(readFile(target), "keep me");
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".partial"));
    for (const auto& c : rig.commands()) EXPECT_NE(c.rfind("f dump", 0), 0U) << c;
}

TEST(ReadFlash, ChipWithoutFlashFailsBeforeTheDump) {
    auto config = test::quickChip();
    config.jedec = 0xFFFFFF;
    Rig rig(config);
    ASSERT_EQ(rig.open(), "");
    auto target = rig.work.path() / "dump.bin";
    ASSERT_TRUE(rig.link->StartReadFlashData(target.string(), 4096));
    rig.link->WaitReadFlash();
    EXPECT_EQ(readEventNames(rig.events()),
              (std::vector<std::string>{"Read Flash Start", "Read Flash Fail"}));
    EXPECT_EQ(rig.link->JobFailText(), "no flash answered: JEDEC 0xffffff");
    EXPECT_FALSE(std::filesystem::exists(target));
    for (const auto& c : rig.commands()) EXPECT_NE(c.rfind("f dump", 0), 0U) << c;
}

TEST(ReadFlash, FileThatCannotBeWrittenFails) {
    Rig rig;
    ASSERT_EQ(rig.open(), "");
    auto target = rig.work.path() / "no such folder" / "dump.bin";
    ASSERT_TRUE(rig.link->StartReadFlashData(target.string(), 4096));
    rig.link->WaitReadFlash();
    EXPECT_EQ(readEventNames(rig.events()),
              (std::vector<std::string>{"Read Flash Start", "Read Flash Fail"}));
    EXPECT_NE(rig.link->JobFailText(), "");
    // Found before the dump, not after it.
    for (const auto& c : rig.commands()) EXPECT_NE(c.rfind("f dump", 0), 0U) << c;
}

}  // namespace
}  // namespace zn417
