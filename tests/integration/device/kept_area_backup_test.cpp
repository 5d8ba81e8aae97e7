// A full burn that keeps areas saves them to disk before the erase and never
// leaves them only in memory: a failure after the erase writes them back when the
// chip still answers, and always names the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "device/kept_area_files.h"
#include "sim_rig.h"

namespace zn417 {
namespace {

using test::endsAsFailure;
using test::makeImage;
using test::quickChip;
using test::readFile;
using test::Rig;

constexpr std::size_t kRfOffset = 0x1FD000, kRfUsed = 0x200;
constexpr std::size_t kMacOffset = 0x1FE000, kMacUsed = 6;

// The kept-area files in the working folder, by name.
std::vector<std::string> keptAreaFiles(const Rig& rig) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(rig.work.path())) {
        auto name = entry.path().filename().string();
        if (name != "image.bin" && name.ends_with(".bin")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Gives the chip WIFI_MAC1 02:00:00:00:00:2a.
void burnMac(Rig& rig) {
    rig.chip.inspect([](sim::ChipModel& m) {
        m.efuse().burnWord(0, 7, 0x2a);
        m.efuse().burnWord(0, 8, 0x0200);
    });
}

int eraseCount(Rig& rig) {
    return rig.chip.inspect([](sim::ChipModel& m) { return m.eraseCount(); });
}

TEST(KeptAreaBackup, ConfirmedWriteBackRemovesTheFilesAnUnconfirmedOneKeepsAndNamesThem) {
    for (bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "chip refuses the write-back" : "healthy chip");
        auto config = quickChip();
        config.faults.refuseRestore = refuse;
        Rig rig(config);
        burnMac(rig);
        rig.cfg->SetCfgByName("SetBurnRf", "1");
        const std::string rf = rig.flash(kRfOffset, kRfUsed);
        ASSERT_EQ(rig.open(), "");
        ASSERT_TRUE(rig.burn(makeImage(4000), false));
        auto files = keptAreaFiles(rig);
        if (!refuse) {
            EXPECT_EQ(rig.link->JobFailText(), "");
            EXPECT_TRUE(files.empty());
            continue;
        }
        EXPECT_TRUE(endsAsFailure(rig.events()));
        ASSERT_EQ(files.size(), 1u);
        EXPECT_TRUE(files[0].starts_with("rf_02000000002A_")) << files[0];
        EXPECT_TRUE(readFile(rig.work.path() / files[0]) == rf);
        EXPECT_EQ(rig.link->JobFailText(),
                  "Restore Meta fails: area rf not written back; kept areas saved in " + files[0] +
                      "; put them back with: zn417 restore --port " + rig.chip.devicePath() +
                      " --from " + files[0]);
    }
}

TEST(KeptAreaBackup, StopAfterTheEraseWritesTheKeptAreasBack) {
    Rig rig;
    burnMac(rig);
    rig.cfg->SetCfgByName("SetBurnRf", "1");
    rig.cfg->SetCfgByName("SetBurnMac", "1");
    const std::string rf = rig.flash(kRfOffset, kRfUsed);
    const std::string mac = rig.flash(kMacOffset, kMacUsed);
    ASSERT_EQ(rig.open(), "");
    test::writeFile("image.bin", makeImage(1024 * 1024));
    rig.cfg->SetCfgByName("SetFWPath", (rig.work.path() / "image.bin").string());
    rig.cfg->SetCfgByName("SetBurnAll", "0");
    ASSERT_TRUE(rig.link->XmodemStartDownload(*rig.cfg));
    for (;;) {
        auto e = rig.queue.waitTake(std::chrono::seconds(60));
        ASSERT_TRUE(e.has_value());
        if (e->name == PortEventName::ProcessBarVal && e->value == 15) break;
    }
    rig.link->AbortJob();
    rig.link->WaitDownload();

    EXPECT_EQ(eraseCount(rig), 1);
    EXPECT_TRUE(rig.flash(kRfOffset, kRfUsed) == rf);
    EXPECT_TRUE(rig.flash(kMacOffset, kMacUsed) == mac);
    // Written back and read back: the files are needed no more.
    EXPECT_TRUE(keptAreaFiles(rig).empty());
    EXPECT_EQ(rig.link->JobFailText(), "job stopped; kept areas written back and read back");
}

TEST(KeptAreaBackup, CutLineAfterTheEraseLeavesTheAreasOnDiskForARestore) {
    auto config = quickChip();
    config.faults.cutAfterBlocks = 3;
    Rig rig(config);
    burnMac(rig);
    rig.cfg->SetCfgByName("SetBurnRf", "1");
    const std::string rf = rig.flash(kRfOffset, kRfUsed);
    ASSERT_EQ(rig.open(), "");
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(rig.burn(makeImage(100 * 1024), false));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(endsAsFailure(rig.events()));
    auto files = keptAreaFiles(rig);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(readFile(rig.work.path() / files[0]) == rf);
    const std::string text = rig.link->JobFailText();
    EXPECT_NE(text.find("; kept areas not written back ("), std::string::npos) << text;
    EXPECT_NE(text.find("), saved in " + files[0] + "; put them back with: zn417 restore --port "),
              std::string::npos)
        << text;

    // The same chip on a line that works again: its erased area comes back from the file.
    Rig again;
    again.chip.inspect([&](sim::ChipModel& m) {
        m.loadFlash(0, rig.chip.inspect([](sim::ChipModel& old) { return old.flash(); }));
    });
    ASSERT_NE(again.flash(kRfOffset, kRfUsed), rf);
    ASSERT_EQ(again.open(), "");
    EXPECT_TRUE(again.link->RestoreAreas(loadKeptAreas({rig.work.path() / files[0]})));
    EXPECT_TRUE(again.flash(kRfOffset, kRfUsed) == rf);
}

TEST(KeptAreaBackup, BackupThatCannotBeWrittenFailsTheBurnBeforeTheErase) {
    Rig rig;
    burnMac(rig);
    rig.cfg->SetCfgByName("SetBurnRf", "1");
    ASSERT_EQ(rig.open(), "");
    test::writeFile(rig.work.path() / "not-a-folder", "");
    rig.link->downloadJob().setKeptAreaFolder(rig.work.path() / "not-a-folder");
    ASSERT_TRUE(rig.burn(makeImage(4000), false));
    EXPECT_TRUE(endsAsFailure(rig.events()));
    EXPECT_TRUE(
        rig.link->JobFailText().starts_with("kept areas could not be saved, nothing erased"))
        << rig.link->JobFailText();
    EXPECT_EQ(eraseCount(rig), 0);
}

// A chip whose eFuse names no chip cannot have its areas bound to it: nothing is erased.
TEST(KeptAreaBackup, ChipWithoutWifiMac1KeepsEverythingAndIsNotErased) {
    auto config = quickChip();
    config.wifiMac1 = 0;  // an eFuse never programmed
    Rig rig(config);
    rig.cfg->SetCfgByName("SetBurnRf", "1");
    ASSERT_EQ(rig.open(), "");
    ASSERT_TRUE(rig.burn(makeImage(4000), false));
    EXPECT_TRUE(rig.link->JobFailText().starts_with("WIFI_MAC1 00:00:00:00:00:00 names no chip"))
        << rig.link->JobFailText();
    EXPECT_EQ(eraseCount(rig), 0);
    EXPECT_TRUE(keptAreaFiles(rig).empty());
}

// A byte damaged on the line while an area is saved never becomes the chip's area:
// it is read until two reads agree, or the burn stops before the erase.
TEST(KeptAreaBackup, AreaIsSavedOnlyWhenTwoReadsAgree) {
    for (int flips : {1, -1}) {
        SCOPED_TRACE(flips);
        auto config = quickChip();
        config.faults.metaFlips = flips;
        Rig rig(config);
        burnMac(rig);
        rig.cfg->SetCfgByName("SetBurnRf", "1");
        const std::string rf = rig.flash(kRfOffset, kRfUsed);
        ASSERT_EQ(rig.open(), "");
        ASSERT_TRUE(rig.burn(makeImage(4000), false));
        EXPECT_TRUE(rig.flash(kRfOffset, kRfUsed) == rf);
        if (flips == 1) {
            EXPECT_EQ(rig.link->JobFailText(), "");
        } else {
            EXPECT_TRUE(rig.link->JobFailText().starts_with("meta retry fails: no two of"))
                << rig.link->JobFailText();
            EXPECT_EQ(eraseCount(rig), 0);
        }
        EXPECT_TRUE(keptAreaFiles(rig).empty());
    }
}

// A chip that answers "OK" to the write-back without writing is caught by the read-back.
TEST(KeptAreaBackup, ChipConfirmingWithoutWritingFailsAndKeepsItsFiles) {
    auto config = quickChip();
    config.faults.restoreNoWrite = true;
    Rig rig(config);
    burnMac(rig);
    rig.cfg->SetCfgByName("SetBurnRf", "1");
    const std::string rf = rig.flash(kRfOffset, kRfUsed);
    ASSERT_EQ(rig.open(), "");
    ASSERT_TRUE(rig.burn(makeImage(4000), false));
    EXPECT_TRUE(endsAsFailure(rig.events()));
    auto files = keptAreaFiles(rig);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(readFile(rig.work.path() / files[0]) == rf);
    const std::string text = rig.link->JobFailText();
    EXPECT_TRUE(text.starts_with("Restore Meta fails: area rf reads back 0 bytes")) << text;
    EXPECT_NE(text.find("zn417 restore --port " + rig.chip.devicePath() + " --from " + files[0]),
              std::string::npos)
        << text;
}

// The chip answers again after a failure that follows the transfer: the write-back is
// tried again and the burn holds.
TEST(KeptAreaBackup, WriteBackIsTriedAgainWhenTheChipAnswersAgain) {
    for (const char* step : {"regr 0x8000002c", "meta"}) {
        SCOPED_TRACE(step);
        auto config = quickChip();
        config.faults.atStep = {sim::StepFault::Kind::Reset, step,
                                2};  // the one after the transfer
        Rig rig(config);
        burnMac(rig);
        rig.cfg->SetCfgByName("SetBurnRf", "1");
        const std::string rf = rig.flash(kRfOffset, kRfUsed);
        ASSERT_EQ(rig.open(), "");
        ASSERT_TRUE(rig.burn(makeImage(4000), false));
        EXPECT_EQ(rig.link->JobFailText(), "");
        EXPECT_TRUE(rig.flash(kRfOffset, kRfUsed) == rf);
        EXPECT_TRUE(keptAreaFiles(rig).empty());
    }
}

// The chip pulled after the erase and another put in: nothing of the first goes into
// the second, which keeps its own areas; the first's areas wait in their files.
TEST(KeptAreaBackup, ChipSwappedAfterTheEraseGetsNothingWritten) {
    auto config = quickChip();
    config.faults.atStep = {sim::StepFault::Kind::Swap, "f erase", 1};
    Rig rig(config);
    burnMac(rig);
    rig.cfg->SetCfgByName("SetBurnRf", "1");
    rig.cfg->SetCfgByName("SetBurnMac", "1");
    const std::string rf = rig.flash(kRfOffset, kRfUsed);
    ASSERT_EQ(rig.open(), "");
    rig.link->downloadJob().setReceiverWait(std::chrono::seconds(4));  // the new chip is in by then
    ASSERT_TRUE(rig.burn(makeImage(200 * 1024), false));
    ASSERT_EQ(rig.chip.swaps(), 1);
    const std::string text = rig.link->JobFailText();
    EXPECT_NE(text.find("not the same chip"), std::string::npos) << text;
    auto commands = rig.commands();  // the new chip's
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const std::string& c) { return c.starts_with("meta_restore="); }),
              0);
    auto fresh = config;  // the chip put in: the operator's next one
    fresh.faults.seed += 0x10000;
    sim::ChipModel own(fresh);
    EXPECT_TRUE(
        rig.flash(kRfOffset, kRfUsed) ==
        std::string(own.flash().begin() + kRfOffset, own.flash().begin() + kRfOffset + kRfUsed))
        << "the new chip keeps its own rf";
    auto files = keptAreaFiles(rig);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(readFile(rig.work.path() / files[1]) == rf);
    EXPECT_NE(text.find("zn417 restore --port"), std::string::npos) << text;
}

// Two chips with one WIFI_MAC1 on two ports at once: each run's files are its own,
// a success deletes only its own, a failure names files that hold its chip's areas.
TEST(KeptAreaBackup, TwoChipsWithOneWifiMac1KeepTheirOwnFiles) {
    for (bool bothFail : {false, true}) {
        SCOPED_TRACE(bothFail ? "both fail" : "one fails");
        auto failing = quickChip();
        failing.faults.refuseRestore = true;
        auto second = bothFail ? failing : quickChip();
        second.faults.seed = 2;  // other areas
        Rig rig(failing);
        burnMac(rig);
        sim::SimulatedChip other(second);
        other.inspect([](sim::ChipModel& m) {
            m.efuse().burnWord(0, 7, 0x2a);
            m.efuse().burnWord(0, 8, 0x0200);
        });
        rig.cfg->SetCfgByName("SetBurnRf", "1");
        ASSERT_EQ(rig.open(), "");
        SerialPort port;
        MessageQueue queue;
        auto link = openPortSession(port, other.devicePath(), 921600, 1, queue);
        test::writeFile(rig.work.path() / "image.bin", makeImage(4000));
        rig.cfg->SetCfgByName("SetFWPath", (rig.work.path() / "image.bin").string());
        rig.cfg->SetCfgByName("SetBurnAll", "0");
        const std::string rfA = rig.flash(kRfOffset, kRfUsed);
        const std::string rfB = other.inspect([](sim::ChipModel& m) {
            return std::string(m.flash().begin() + kRfOffset,
                               m.flash().begin() + kRfOffset + kRfUsed);
        });
        ASSERT_NE(rfA, rfB);
        ASSERT_TRUE(rig.link->XmodemStartDownload(*rig.cfg));
        ASSERT_TRUE(link->XmodemStartDownload(*rig.cfg));
        rig.link->WaitDownload();
        link->WaitDownload();
        auto files = keptAreaFiles(rig);
        ASSERT_EQ(files.size(), bothFail ? 2u : 1u);
        for (auto* job : {rig.link.get(), link.get()}) {
            const std::string text = job->JobFailText();
            if (text.empty()) continue;
            const std::string& rf = job == rig.link.get() ? rfA : rfB;
            auto named = std::find_if(files.begin(), files.end(), [&](const std::string& f) {
                return text.find(f) != std::string::npos;
            });
            ASSERT_NE(named, files.end()) << text;
            EXPECT_TRUE(readFile(rig.work.path() / *named) == rf) << *named;
        }
        EXPECT_EQ(link->JobFailText().empty(), !bothFail);
        for (const auto& f : files) std::filesystem::remove(rig.work.path() / f);
    }
}

// Areas of an earlier unfinished burn on disk are this chip's: its next burn writes
// them back; where the chip holds something else, nothing is guessed.
TEST(KeptAreaBackup, NextBurnOfAChipTakesItsAreasFromTheEarlierFiles) {
    for (bool disagree : {false, true}) {
        SCOPED_TRACE(disagree ? "the chip's area differs" : "the chip's area is blank");
        auto config = quickChip();
        config.faults.refuseRestore = true;
        Rig rig(config);
        burnMac(rig);
        rig.cfg->SetCfgByName("SetBurnRf", "1");
        const std::string rf = rig.flash(kRfOffset, kRfUsed);
        ASSERT_EQ(rig.open(), "");
        ASSERT_TRUE(rig.burn(makeImage(4000), false));
        auto earlier = keptAreaFiles(rig);
        ASSERT_EQ(earlier.size(), 1u);
        ASSERT_NE(rig.flash(kRfOffset, kRfUsed), rf);  // erased, not written back
        rig.chip.inspect([&](sim::ChipModel& m) {
            m.config().faults.refuseRestore = false;
            if (disagree) m.loadFlash(kRfOffset, sim::Bytes(16, 0x11));
        });
        ASSERT_TRUE(rig.burn(makeImage(4000), false));
        const std::string text = rig.link->JobFailText();
        if (disagree) {
            EXPECT_EQ(eraseCount(rig), 1);
            EXPECT_NE(text.find("differs from " + earlier[0]), std::string::npos) << text;
            EXPECT_NE(text.find("zn417 restore --port " + rig.chip.devicePath() + " --from " +
                                earlier[0]),
                      std::string::npos)
                << text;
            EXPECT_EQ(keptAreaFiles(rig), earlier);
        } else {
            EXPECT_EQ(text, "");
            EXPECT_TRUE(rig.flash(kRfOffset, kRfUsed) == rf);
            EXPECT_EQ(rig.link->downloadJob().keptAreaNote(),
                      "kept area rf restored from " + earlier[0]);
            EXPECT_TRUE(keptAreaFiles(rig).empty());
        }
    }
}

}  // namespace
}  // namespace zn417
