// Opening ports and burning through the window, against simulated chips on
// pseudo-terminals and the real serial code.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "store/dltcfg.h"
#include "ui/main_window.h"
#include "window_rig.h"

namespace zn417::test {
namespace {

int countLines(const std::string& text, const std::string& line) {
    int n = 0;
    for (std::size_t at = text.find(line + "\n"); at != std::string::npos;
         at = text.find(line + "\n", at + 1)) {
        if (at == 0 || text[at - 1] == '\n') ++n;
    }
    return n;
}

TEST(WindowPorts, OpenFailuresKeepTheRowClosedWithTheirBox) {
    sim::ChipConfig silent = quickChip();
    silent.faults.silent = true;
    WindowRig rig(1, silent);
    GUI& gui = rig.start();

    rig.row(0).OpenUartButton->click();  // no port chosen
    rig.openRow(1, 0);                   // a chip that says nothing
    gui.ToolCfg.SetCfgByName("SetBaudrate", "fast");
    rig.openRow(2, 0);
    gui.ToolCfg.SetCfgByName("SetBaudrate", "1");  // a number, but no chip runs it
    rig.openRow(3, 0);
    const std::string path = rig.farm.chip(0).devicePath();
    EXPECT_EQ(rig.dialogs.texts("error"),
              (std::vector<std::string>{"串口  打开错出", "串口 " + path + " Sync Error",
                                        "波特率 fast 无效", "波特率 1 无效"}));
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(rig.row(i).UartStat);
        EXPECT_EQ(rig.row(i).OpenUartButton->text(), "打开");
    }
}

TEST(WindowPorts, EveryRowListsTheExtraPortsSortedAsText) {
    WindowRig rig(2);
    rig.start();
    auto& combo = *rig.row(3).comboCOM;
    combo.showPopup();
    combo.hidePopup();
    QStringList listed;
    for (int i = 0; i < combo.count(); ++i) listed << combo.itemText(i);
    for (const auto& path : rig.farm.paths())
        EXPECT_TRUE(listed.contains(QString::fromStdString(path)));
    QStringList sorted = listed;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(listed, sorted);
}

TEST(WindowBurn, StartChecksComeFirst) {
    WindowRig rig(1);
    GUI& gui = rig.start();
    gui.StartDownloadButton->click();  // no image chosen
    rig.chooseImage(makeImage(4096));
    gui.StartDownloadButton->click();  // no port open
    EXPECT_EQ(rig.dialogs.texts("error"),
              (std::vector<std::string>{"檔案不存在", "没有开打任何串口"}));
    EXPECT_FALSE(gui.UartDownStarted);
    EXPECT_EQ(gui.StartDownloadButton->text(), "开始烧录");
}

TEST(WindowBurn, AFullBurnKeepingAreasNeedsFirmwareInTheImage) {
    WindowRig rig(1);
    GUI& gui = rig.start();
    gui.BurnModeGroup->button(0)->click();
    gui.BurnRF->CheckButton->click();
    rig.chooseImage(std::string(4096, '\x5a'));  // no firmware magic
    rig.openRow(0, 0);
    gui.StartDownloadButton->click();
    const auto errors = rig.dialogs.texts("error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("firmware magic"), std::string::npos) << errors[0];
    EXPECT_FALSE(gui.UartDownStarted);
    EXPECT_EQ(gui.StartDownloadButton->text(), "开始烧录");
    EXPECT_FALSE(rig.row(0).UartImp->GetUartThreadStatus());
    EXPECT_EQ(rig.jobCommandsOf(0), 0u);
}

class WindowBurnModes : public testing::TestWithParam<int> {};

TEST_P(WindowBurnModes, ThreeRowsBurnCountRecordAndWindUp) {
    WindowRig rig(3);
    GUI& gui = rig.start();
    gui.BurnModeGroup->button(GetParam())->click();
    rig.chooseImage(makeImage(64 * 1024));
    const int rows[] = {1, 4, 6};
    for (int i = 0; i < 3; ++i) rig.openRow(rows[i], i);
    for (int r : rows) ASSERT_TRUE(rig.row(r).UartStat) << r;

    testing::internal::CaptureStdout();
    gui.StartDownloadButton->click();
    EXPECT_EQ(gui.StartDownloadButton->text(), "停止烧录");
    EXPECT_FALSE(rig.row(1).bShowReadSuccess);
    EXPECT_TRUE(rig.row(0).bShowReadSuccess);
    const bool woundUp = rig.pumpUntil([&] { return !rig.burning(); });
    const std::string console = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(woundUp);

    EXPECT_EQ(gui.StartDownloadButton->text(), "开始烧录");
    EXPECT_EQ(countLines(console, "reset uart"), 3);
    EXPECT_NE(console.find("'ProcessBar Val', 50]"), std::string::npos);
    for (int r : rows) {
        EXPECT_EQ(rig.row(r).DownloadProgressbar->stateText(), "done") << r;
        EXPECT_TRUE(rig.row(r).UartStat);
    }
    EXPECT_EQ(gui.BurnSuccessLabel->text(), "3");
    EXPECT_EQ(gui.BurnFailLabel->text(), "0");
    EXPECT_NE(readFile(rig.work.path() / "record.txt").find("Success:3 Fail:0"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(XipAndFull, WindowBurnModes, testing::Values(1, 0),
                         [](const testing::TestParamInfo<int>& mode) {
                             return mode.param == 1 ? "Xip" : "Full";
                         });

TEST(WindowBurn, StopEndsEveryJobAndCountsEachResultOnce) {
    WindowRig rig(3, quickChip(), /*pace=*/true);
    GUI& gui = rig.start();
    rig.chooseImage(makeImage(1024 * 1024));  // about 11 s a chip at 921600 baud
    for (int i = 0; i < 3; ++i) rig.openRow(i, i);
    gui.StartDownloadButton->click();
    ASSERT_TRUE(rig.pumpUntil([&] {
        for (int i = 0; i < 3; ++i)
            if (rig.row(i).DownloadProgressbar->state() != ProgressCanvas::State::Progress)
                return false;
        return true;
    }));

    const auto pressed = std::chrono::steady_clock::now();
    gui.StartDownloadButton->click();
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(30));
    EXPECT_EQ(gui.StartDownloadButton->text(), "开始烧录");
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(rig.row(i).UartImp->GetUartThreadStatus());

    rig.pumpUntil([&] { return gui.MessQueue.empty(); }, std::chrono::seconds(5));
    gui.processThreadMsg();
    EXPECT_EQ(gui.BurnFailLabel->text(), "3");
    EXPECT_EQ(gui.BurnSuccessLabel->text(), "0");
    EXPECT_NE(readFile(rig.work.path() / "record.txt").find("Success:0 Fail:3"), std::string::npos);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rig.row(i).DownloadProgressbar->state(), ProgressCanvas::State::Error);
}

TEST(WindowBurn, ClosingWhileJobsRunSavesSettingsAndJoinsTheJobs) {
    WindowRig rig(2, quickChip(), /*pace=*/true);
    GUI& gui = rig.start();
    rig.chooseImage(makeImage(96 * 1024));
    rig.openRow(0, 0);
    rig.openRow(1, 1);
    gui.StartDownloadButton->click();
    gui.window->close();
    EXPECT_FALSE(gui.window->isVisible());
    DLTCFG saved(DLTCFG::LoadOnly{}, rig.work.path() / "download_cfg.ini");
    EXPECT_EQ(saved.ReadCfgByName("SetFWPath"), (rig.work.path() / "image.bin").string());
    gui.processThreadMsg();  // the poll is over: nothing more is handled
    EXPECT_FALSE(gui.MessQueue.empty());
    rig.gui.reset();  // joins both jobs before their ports and the queue go away
    EXPECT_EQ(readFile(rig.work.path() / "record.txt"), "");
}

TEST(WindowBurn, EightChipsScreenshotWithProgressSuccessAndFailure) {
    WindowRig rig(8, quickChip(), /*pace=*/true);
    for (int i = 6; i < 8; ++i) {
        rig.farm.chip(i).inspect(
            [](sim::ChipModel& m) { m.config().faults.cutAfterBytes = 40000; });
    }
    GUI& gui = rig.start();
    gui.window->show();
    rig.chooseImage(makeImage(64 * 1024));
    // Fast rows finish while the slow ones still send.
    gui.ToolCfg.SetCfgByName("SetBaudrate", "1500000");
    for (int i : {0, 1, 2, 6, 7}) rig.openRow(i, i);
    gui.ToolCfg.SetCfgByName("SetBaudrate", "115200");
    for (int i : {3, 4, 5}) rig.openRow(i, i);
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(rig.row(i).UartStat) << i;
    gui.StartDownloadButton->click();
    using State = ProgressCanvas::State;
    auto stateOf = [&](int i) { return rig.row(i).DownloadProgressbar->state(); };
    ASSERT_TRUE(rig.pumpUntil([&] {
        return stateOf(0) == State::Finish && stateOf(1) == State::Finish &&
               stateOf(6) == State::Error && stateOf(7) == State::Error;
    }));
    EXPECT_EQ(stateOf(3), State::Progress);
    screenshot(*gui.window, "window_burning_8");
    gui.StartDownloadButton->click();  // stop the slow rows; the cut rows cannot reopen
    EXPECT_EQ(gui.StartDownloadButton->text(), "开始烧录");
    EXPECT_FALSE(rig.row(6).UartStat);
    EXPECT_EQ(rig.row(6).OpenUartButton->text(), "打开");
    EXPECT_TRUE(rig.row(3).UartStat);
}

}  // namespace
}  // namespace zn417::test

namespace zn417::test {
namespace {

// The window honours SetTraceFile: one trace line per result, with the chip's MAC.
TEST(WindowBurn, SetTraceFileGetsOneLinePerResult) {
    WindowRig rig(2);
    rig.farm.chip(1).inspect([](sim::ChipModel& m) {
        m.efuse().burnWord(0, 7, 0x44332211);
        m.efuse().burnWord(0, 8, 0x6655);
    });
    GUI& gui = rig.start();
    gui.ToolCfg.SetCfgByName("SetTraceFile", "trace.jsonl");
    gui.BurnModeGroup->button(0)->click();
    rig.chooseImage(makeImage(8 * 1024));
    rig.openRow(0, 0);
    rig.openRow(3, 1);
    gui.StartDownloadButton->click();
    ASSERT_TRUE(rig.pumpUntil([&] { return !rig.burning(); }));

    const std::string trace = readFile(rig.work.path() / "trace.jsonl");
    ASSERT_EQ(countOf(trace, "\n"), 2) << trace;
    EXPECT_EQ(countOf(trace, "\"result\":\"success\""), 2);
    EXPECT_EQ(countOf(trace, "\"wifi_mac1\":\"66:55:44:33:22:11\""), 1);
    EXPECT_EQ(countOf(trace, "\"wifi_mac1\":\"00:00:00:00:00:00\""), 1);
}

}  // namespace
}  // namespace zn417::test
