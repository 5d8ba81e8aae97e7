// A row's read button against simulated chips: the file, the failure box, and
// one operation per port.
#include <gtest/gtest.h>

#include <QPushButton>

#include "ui/main_window.h"
#include "window_rig.h"

namespace zn417::test {
namespace {

constexpr std::size_t kReadSize = 64 * 1024;

// The read-back's size is in the file before the window starts.
QtStationView& startReading(WindowRig& rig, std::size_t size = kReadSize) {
    presetSettings({{"BinFileSize", std::to_string(size)}});
    return rig.start();
}

void chooseReadTarget(WindowRig& rig, const std::filesystem::path& file) {
    rig.dialogs.files.push_back(QString::fromStdString(file.string()));
}

TEST(WindowReadBack, SavesTheFlashAndLocksEveryPortUntilItEnds) {
    WindowRig rig(2, quickChip(), /*pace=*/true);
    QtStationView& gui = startReading(rig);
    gui.window->show();
    rig.openRow(0, 0);
    rig.openRow(1, 1);
    rig.row(3).ReadBackButton->click();  // a closed row
    EXPECT_EQ(rig.dialogs.texts("error"), std::vector<std::string>{"没有开打串口"});

    const auto target = rig.work.path() / "flash.bin";
    writeFile(target, "old contents");
    chooseReadTarget(rig, target);
    rig.row(0).ReadBackButton->click();
    EXPECT_EQ(rig.dialogs.lastFilters, QStringList({"BIN (*.bin)"}));
    // Locked from the press on, not only from the next poll.
    EXPECT_FALSE(gui.StartDownloadButton->isEnabled());
    EXPECT_FALSE(rig.row(1).ReadBackButton->isEnabled());
    EXPECT_FALSE(rig.row(1).OpenUartButton->isEnabled());
    EXPECT_FALSE(gui.SecurityBootButton->isEnabled());
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.row(0).ReadBackButton->text() == "读取中..."; }));
    screenshot(*gui.window, "window_reading");

    // "EfuseConf" (never disabled) would read the same chip: refused, naming it.
    gui.EfuseConfButton->click();
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.shown("inform") == 1; }));
    EXPECT_EQ(rig.dialogs.texts("inform").back(), "读取完毕");
    EXPECT_EQ(rig.dialogs.texts("error").at(1),
              "串口 " + rig.farm.chip(0).devicePath() + " 正在读取Flash，请等它结束");
    EXPECT_EQ(readFile(target), rig.farm.chip(0).inspect([](sim::ChipModel& m) {
        return std::string(m.flash().begin(), m.flash().begin() + kReadSize);
    }));
    EXPECT_EQ(rig.row(0).ReadBackButton->text(), "读取Flash");
    EXPECT_TRUE(gui.StartDownloadButton->isEnabled());
    EXPECT_TRUE(rig.row(1).OpenUartButton->isEnabled());
    EXPECT_TRUE(gui.SecurityBootButton->isEnabled());
}

TEST(WindowReadBack, AShortReadSaysWhatCameAndGivesEveryControlBack) {
    WindowRig rig(1);
    QtStationView& gui = startReading(rig);
    rig.openRow(0, 0);
    // The chip loses bytes from now on (seeded, so always the same ones): the
    // identification gets through, the dump comes short.
    rig.farm.chip(0).inspect([](sim::ChipModel& m) { m.config().faults.dropRate = 0.001; });
    const auto target = rig.work.path() / "flash.bin";
    chooseReadTarget(rig, target);
    rig.row(0).ReadBackButton->click();
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.shown("error") == 1; }));
    const std::string box = rig.dialogs.texts("error").front();
    // the reason in the operator's words: how much of the asked size came
    EXPECT_NE(box.find("/ 65536 字节"), std::string::npos) << box;
    EXPECT_NE(box.find(target.string() + ".partial"), std::string::npos) << box;
    EXPECT_TRUE(std::filesystem::exists(target.string() + ".partial"));
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(rig.shown("inform"), 0u);
    EXPECT_TRUE(gui.StartDownloadButton->isEnabled());
    EXPECT_TRUE(rig.row(0).ReadBackButton->isEnabled());
    EXPECT_TRUE(rig.row(0).OpenUartButton->isEnabled());
    EXPECT_TRUE(gui.SecurityBootButton->isEnabled());
    EXPECT_EQ(rig.row(0).ReadBackButton->text(), "读取Flash");
}

TEST(WindowReadBack, RefusedOnAPortThatBurns) {
    WindowRig rig(1, quickChip(), /*pace=*/true);
    QtStationView& gui = startReading(rig);
    rig.chooseImage(makeImage(512 * 1024));
    rig.openRow(0, 0);
    gui.StartDownloadButton->click();
    chooseReadTarget(rig, rig.work.path() / "flash.bin");
    rig.row(0).ReadBackButton->click();
    EXPECT_EQ(rig.dialogs.texts("error"),
              std::vector<std::string>{"串口 " + rig.farm.chip(0).devicePath() +
                                       " 正在烧录，请等它结束"});
    EXPECT_EQ(rig.dialogs.files.size(), 1u);  // the chooser never opened
    gui.StartDownloadButton->click();         // stop
    EXPECT_EQ(gui.StartDownloadButton->text(), "开始烧录");
}

}  // namespace
}  // namespace zn417::test

namespace zn417::test {
namespace {

TEST(WindowReadBack, TheBurnWindUpLeavesAReadingPortAlone) {
    WindowRig rig(2, quickChip(), /*pace=*/true);
    QtStationView& gui = startReading(rig, 256 * 1024);
    rig.chooseImage(makeImage(512 * 1024));
    rig.openRow(0, 0);
    gui.StartDownloadButton->click();
    rig.openRow(1, 1);  // opened while row 0 burns
    rig.dialogs.files.push_back(QString::fromStdString((rig.work.path() / "flash.bin").string()));
    rig.row(1).ReadBackButton->click();
    gui.station().processStartDownload();  // what the wind-up after the last job runs
    EXPECT_EQ(gui.StartDownloadButton->text(), "开始烧录");
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.shown("inform") == 1; }));
    EXPECT_EQ(rig.dialogs.texts("inform").front(), "读取完毕");
    EXPECT_EQ(rig.shown("error"), 0u);
    EXPECT_EQ(std::filesystem::file_size(rig.work.path() / "flash.bin"), 256u * 1024u);
}

}  // namespace
}  // namespace zn417::test
