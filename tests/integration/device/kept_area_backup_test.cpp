// A full burn that keeps areas saves them to disk before the erase and never
// leaves them only in memory: a failure after the erase writes them back when the
// chip still answers, and always names the files.
#include <gtest/gtest.h>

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
                  "Restore Meta fails: area rf not written back; kept areas saved in " + files[0]);
    }
}

TEST(KeptAreaBackup, StopAfterTheEraseWritesTheKeptAreasBack) {
    Rig rig;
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
        if (e->name == "ProcessBar Val" && e->value == 15) break;
    }
    rig.link->AbortJob();
    rig.link->WaitDownload();

    EXPECT_EQ(eraseCount(rig), 1);
    EXPECT_TRUE(rig.flash(kRfOffset, kRfUsed) == rf);
    EXPECT_TRUE(rig.flash(kMacOffset, kMacUsed) == mac);
    // An unprogrammed eFuse names no chip: the files carry the port's name.
    auto files = keptAreaFiles(rig);
    ASSERT_EQ(files.size(), 2u);
    const std::string port = keptAreaChipOfPort(rig.chip.devicePath());
    EXPECT_TRUE(files[0].starts_with("mac_" + port + "_")) << files[0];
    EXPECT_TRUE(files[1].starts_with("rf_" + port + "_")) << files[1];
    EXPECT_EQ(rig.link->JobFailText(),
              "job stopped; kept areas written back, also saved in " + files[1] + ", " + files[0]);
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
    EXPECT_TRUE(text.ends_with("), saved in " + files[0])) << text;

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
    rig.cfg->SetCfgByName("SetBurnRf", "1");
    ASSERT_EQ(rig.open(), "");
    test::writeFile(rig.work.path() / "not-a-folder", "");
    rig.link->KeptAreaFolder = rig.work.path() / "not-a-folder";
    ASSERT_TRUE(rig.burn(makeImage(4000), false));
    EXPECT_TRUE(endsAsFailure(rig.events()));
    EXPECT_TRUE(
        rig.link->JobFailText().starts_with("kept areas could not be saved, nothing erased"))
        << rig.link->JobFailText();
    EXPECT_EQ(eraseCount(rig), 0);
}

}  // namespace
}  // namespace zn417
