// Opening ports and burning through the window, against simulated chips on
// pseudo-terminals and the real serial code.
#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "store/dltcfg.h"
#include "store/sqlite_production_db.h"
#include "ui/main_window.h"
#include "window_rig.h"

namespace zn417::test {
namespace {

// Counts the lines of text that equal line exactly. The search string carries its newline, so a
// last line without one is not counted, and a hit inside a longer line is dropped. "reset
// uart\nxreset uart\n" searched for "reset uart" gives 1, as the second hit follows an 'x'.
int countLines(const std::string& text, const std::string& line) {
    int n = 0;
    for (std::size_t at = text.find(line + "\n"); at != std::string::npos;
         at = text.find(line + "\n", at + 1)) {
        // The test for 0 has to come first: it keeps text[at - 1] from reading before the start of
        // the string.
        if (at == 0 || text[at - 1] == '\n') ++n;
    }
    return n;
}

TEST(WindowPorts, OpenFailuresKeepTheRowClosedWithTheirBox) {
    sim::ChipConfig silent = quickChip();
    silent.faults.silent = true;
    WindowRig rig(1, silent);
    rig.start();
    // The row has no port name yet, which is why the first expected text has two spaces in a row:
    // the empty name stands between them.
    rig.row(0).OpenUartButton->click();  // no port chosen
    rig.openRow(1, 0);                   // a chip that says nothing
    // The whole list is compared, so the order of the boxes and their number are checked along
    // with their words. A second box for the same failure would break the test.
    EXPECT_EQ(rig.dialogs.texts("error"),
              (std::vector<std::string>{"串口  打开错出",
                                        "串口 " + rig.farm.chip(0).devicePath() + " Sync Error"}));
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(rig.port(i).UartStat());
        EXPECT_EQ(rig.row(i).OpenUartButton->text(), "打开");
    }
}

// A rate written into the file by hand that is no number, or that no chip runs: the
// row stays closed before its port is touched.
TEST(WindowPorts, ARateNoChipRunsKeepsTheRowClosedWithItsBox) {
    for (const std::string rate : {"fast", "1"}) {
        SCOPED_TRACE(rate);
        WindowRig rig(1);
        // The rate has to be in place before start() brings the window up, so this sits between
        // building the rig and starting it.
        presetSettings({{"SetBaudrate", rate}});
        rig.start();
        rig.openRow(0, 0);
        EXPECT_EQ(rig.dialogs.texts("error"), std::vector<std::string>{"波特率 " + rate + " 无效"});
        EXPECT_FALSE(rig.port(0).UartStat());
        EXPECT_EQ(rig.row(0).OpenUartButton->text(), "打开");
    }
}

TEST(WindowPorts, EveryRowListsTheExtraPortsSortedAsText) {
    WindowRig rig(2);
    rig.start();
    auto& combo = *rig.row(3).comboCOM;
    // The list is read only after a popup, because opening the popup is what brings the ports in
    // it up to date.
    combo.showPopup();
    combo.hidePopup();
    QStringList listed;
    for (int i = 0; i < combo.count(); ++i) listed << combo.itemText(i);
    for (const auto& path : rig.farm.paths())
        EXPECT_TRUE(listed.contains(QString::fromStdString(path)));
    // QString's operator< compares character by character, not by number, so "/dev/pts/10" belongs
    // before "/dev/pts/2". A numeric sort in the window would fail the comparison below.
    QStringList sorted = listed;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(listed, sorted);
}

// At the first press both the image and the port are missing, yet only the image box appears: that
// check runs first and ends the press. With an image chosen, the second press gets as far as the
// port check. Neither may leave the button reading "停止烧录".
TEST(WindowBurn, StartChecksComeFirst) {
    WindowRig rig(1);
    QtStationView& gui = rig.start();
    gui.StartDownloadButton->click();  // no image chosen
    rig.chooseImage(makeImage(4096));
    gui.StartDownloadButton->click();  // no port open
    EXPECT_EQ(rig.dialogs.texts("error"),
              (std::vector<std::string>{"檔案不存在", "没有开打任何串口"}));
    EXPECT_FALSE(gui.station().burnStarted());
    EXPECT_EQ(gui.StartDownloadButton->text(), "开始烧录");
}

TEST(WindowBurn, AFullBurnKeepingAreasNeedsFirmwareInTheImage) {
    WindowRig rig(1);
    QtStationView& gui = rig.start();
    // Button 0 of the group is the full burn and button 1 the XIP burn. The refusal needs the full
    // burn together with a kept area, so both are clicked before the start.
    gui.BurnModeGroup->button(0)->click();
    gui.BurnRF->click();
    rig.chooseImage(std::string(4096, '\x5a'));  // no firmware magic
    rig.openRow(0, 0);
    gui.StartDownloadButton->click();
    const auto errors = rig.dialogs.texts("error");
    ASSERT_EQ(errors.size(), 1u);
    // in the operator's words, the image named as it is
    EXPECT_NE(errors[0].find("没有固件标志"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("image.bin"), std::string::npos) << errors[0];
    EXPECT_FALSE(gui.station().burnStarted());
    EXPECT_EQ(gui.StartDownloadButton->text(), "开始烧录");
    // The port is open by now, so a refused start could still have set its thread going. The two
    // checks show that no thread runs and that the chip was sent no job command.
    EXPECT_FALSE(rig.port(0).UartImp->GetUartThreadStatus());
    EXPECT_EQ(rig.jobCommandsOf(0), 0u);
}

// What `zn417 burn` refuses before anything is sent, the start press refuses too, in the
// operator's words.
TEST(WindowBurn, BrokenQuadTableOrUnwritableRecordRefusesTheStart) {
    // One way to make a start impossible: spoil damages a file in the rig's working directory, and
    // reason is the beginning of the expected box. The box is searched for it, so whatever detail
    // follows the last colon is left open.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> spoil;
        const char* reason;
    };
    const Case cases[] = {
        {"quad_enable.ini",
         [](const auto& dir) { writeFile(dir / "quad_enable.ini", "[mapping]\n0x1540c8 = abc\n"); },
         "无法开始烧录:\nQuad Enable 表无法使用，未发送任何数据: "},
        {"record.txt",
         [](const auto& dir) {
             // A directory under the file's name cannot be opened for writing, even by root,
             // whereas taking away write permission would not stop root. The file must go first,
             // since a directory cannot be created over it; removing a file that does not exist is
             // no error.
             std::filesystem::remove(dir / "record.txt");
             std::filesystem::create_directory(dir / "record.txt");
         },
         "无法开始烧录:\nrecord.txt 无法记录结果，未发送任何数据: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowRig rig(1);
        QtStationView& gui = rig.start();
        rig.chooseImage(makeImage(4096));
        rig.openRow(0, 0);
        // The damage is done after the window is up and the port is open, so the start press
        // itself has to notice it. Spoiling the files earlier would test the window's start
        // instead.
        c.spoil(rig.work.path());
        gui.StartDownloadButton->click();
        const auto errors = rig.dialogs.texts("error");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
        EXPECT_FALSE(gui.station().burnStarted());
        EXPECT_EQ(gui.StartDownloadButton->text(), "开始烧录");
        EXPECT_FALSE(rig.port(0).UartImp->GetUartThreadStatus());
        EXPECT_EQ(rig.jobCommandsOf(0), 0u);
    }
}

// The parameter is the id of the button to click in BurnModeGroup: 1 for XIP, 0 for the full burn.
class WindowBurnModes : public testing::TestWithParam<int> {};

TEST_P(WindowBurnModes, ThreeRowsBurnCountRecordAndWindUp) {
    WindowRig rig(3);
    QtStationView& gui = rig.start();
    gui.BurnModeGroup->button(GetParam())->click();
    rig.chooseImage(makeImage(64 * 1024));
    // Chips 0, 1 and 2 go on rows 1, 4 and 6, so no row has the index of its chip. Code that mixed
    // the two up would show its result on the wrong row.
    const int rows[] = {1, 4, 6};
    for (int i = 0; i < 3; ++i) rig.openRow(rows[i], i);
    for (int r : rows) ASSERT_TRUE(rig.port(r).UartStat()) << r;

    // The capture starts after the ports are open, so it holds the burn's output alone. It is
    // ended before ASSERT_TRUE(woundUp), because an ASSERT leaves the test at once and GoogleTest
    // allows only one capture of stdout at a time.
    testing::internal::CaptureStdout();
    gui.StartDownloadButton->click();
    EXPECT_EQ(gui.StartDownloadButton->text(), "停止烧录");
    EXPECT_EQ(rig.port(1).state(), RowState::Burning);
    // Row 0 was not opened, and the start must pass it over instead of marking it as burning.
    EXPECT_EQ(rig.port(0).state(), RowState::Closed);
    const bool woundUp = rig.pumpUntil([&] { return !rig.burning(); });
    const std::string console = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(woundUp);

    EXPECT_EQ(gui.StartDownloadButton->text(), "开始烧录");
    // Whole lines are counted, one for each of the three chips. The progress message below is only
    // searched for, because its row and the rest of its text may differ.
    EXPECT_EQ(countLines(console, "reset uart"), 3);
    EXPECT_NE(console.find("'ProcessBar Val', 50]"), std::string::npos);
    for (int r : rows) {
        EXPECT_EQ(rig.row(r).DownloadProgressbar->stateText(), "done") << r;
        // A finished burn leaves the port open, so the operator can start again without opening
        // the row anew.
        EXPECT_TRUE(rig.port(r).UartStat());
    }
    EXPECT_EQ(gui.BurnSuccessLabel->text(), "3");
    EXPECT_EQ(gui.BurnFailLabel->text(), "0");
    EXPECT_NE(readFile(rig.work.path() / "record.txt").find("Success:3 Fail:0"), std::string::npos);
}

// The generator turns the parameter into the last part of the test name, so the two runs end in
// "/Xip" and "/Full" instead of a bare index. GoogleTest wants these names unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(XipAndFull, WindowBurnModes, testing::Values(1, 0),
                         [](const testing::TestParamInfo<int>& mode) {
                             return mode.param == 1 ? "Xip" : "Full";
                         });

TEST(WindowBurn, StopEndsEveryJobAndCountsEachResultOnce) {
    WindowRig rig(3, quickChip(), /*pace=*/true);
    QtStationView& gui = rig.start();
    // With ten line bits to a byte, 921600 baud carries 92160 bytes a second, and 1048576 / 92160
    // is about 11.4 s. That leaves plenty of time to press stop while the three transfers are
    // still running.
    rig.chooseImage(makeImage(1024 * 1024));  // about 11 s a chip at 921600 baud
    for (int i = 0; i < 3; ++i) rig.openRow(i, i);
    gui.StartDownloadButton->click();
    // The stop is pressed only once the three bars show progress. Pressed earlier, it could meet a
    // job that has not begun its transfer, and the test would no longer cover stopping a running
    // one.
    ASSERT_TRUE(rig.pumpUntil([&] {
        for (int i = 0; i < 3; ++i)
            if (rig.row(i).DownloadProgressbar->state() != ProgressCanvas::State::Progress)
                return false;
        return true;
    }));

    const auto pressed = std::chrono::steady_clock::now();
    // click() returns only when the handler is done, so the time taken covers the whole stop. The
    // threads are checked below without pumping events in between: the stop has to wait for them
    // itself.
    gui.StartDownloadButton->click();
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(30));
    EXPECT_EQ(gui.StartDownloadButton->text(), "开始烧录");
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(rig.port(i).UartImp->GetUartThreadStatus());

    // Results reach the labels through the station's queue, so it is given time to drain, and one
    // more processThreadMsg() handles what may still be waiting. The counts must be 3 and not 6,
    // even if a stopped job reports after the stop has counted it.
    rig.pumpUntil([&] { return gui.station().queue().empty(); }, std::chrono::seconds(5));
    gui.station().processThreadMsg();
    EXPECT_EQ(gui.BurnFailLabel->text(), "3");
    EXPECT_EQ(gui.BurnSuccessLabel->text(), "0");
    EXPECT_NE(readFile(rig.work.path() / "record.txt").find("Success:0 Fail:3"), std::string::npos);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rig.row(i).DownloadProgressbar->state(), ProgressCanvas::State::Error);
}

// A stop cancels every running transfer on its chip before the port is reset, so a
// start right after it burns every chip without touching them.
TEST(WindowBurn, StopLeavesEveryChipReadyForTheNextStart) {
    WindowRig rig(3, quickChip(), /*pace=*/true);
    QtStationView& gui = rig.start();
    gui.BurnModeGroup->button(0)->click();
    const std::string image = makeImage(256 * 1024);
    rig.chooseImage(image);
    for (int i = 0; i < 3; ++i) rig.openRow(i, i);
    gui.StartDownloadButton->click();
    ASSERT_TRUE(rig.pumpUntil([&] {
        for (int i = 0; i < 3; ++i) {
            // A value of at least 30 means that a good part of the image has gone over on each
            // chip, so the stop has an unfinished transfer to cancel and the next start a
            // half-written flash to deal with.
            const auto& bar = *rig.row(i).DownloadProgressbar;
            if (bar.state() != ProgressCanvas::State::Progress || bar.value() < 30) return false;
        }
        return true;
    }));
    gui.StartDownloadButton->click();  // stop
    ASSERT_FALSE(rig.burning());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rig.port(i).reason(), "已停止") << i;
        // The chip's own wire log is asked, not the window: of the control entries sent by the
        // host, those made of the single byte 0x18, ASCII CAN, are counted. The expected 2 is the
        // pair that cancels a transfer.
        const auto cancels = rig.farm.chip(i).inspect([](sim::ChipModel& m) {
            auto controls =
                m.wireLog().select(sim::WireDirection::HostToChip, sim::WireKind::Control);
            return std::count_if(controls.begin(), controls.end(),
                                 [](const sim::WireEntry& e) { return e.bytes == Bytes{0x18}; });
        });
        EXPECT_EQ(cancels, 2) << "chip " << i << ": the transfer was not cancelled on it";
    }

    // No event is pumped and no chip is reset between the stop and this press. If the stop left a
    // chip in the middle of a transfer, the burn would fail here.
    gui.StartDownloadButton->click();  // at once, the chips untouched
    ASSERT_TRUE(rig.burning());
    ASSERT_TRUE(rig.pumpUntil([&] { return !rig.burning(); }));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rig.row(i).DownloadProgressbar->state(), ProgressCanvas::State::Finish) << i;
        EXPECT_EQ(rig.port(i).reason(), "") << i;
        // The flash is compared from its first byte for the length of the image. The cast is
        // needed where char is signed: a byte 0xff would otherwise be compared as -1 with 255 and
        // never match.
        const bool holdsImage = rig.farm.chip(i).inspect([&](sim::ChipModel& m) {
            return std::equal(
                image.begin(), image.end(), m.flash().begin(),
                [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
        });
        EXPECT_TRUE(holdsImage) << "chip " << i;
    }
    // The counters run on across starts: the stop added three failures, and the second start adds
    // three successes without clearing them.
    EXPECT_EQ(gui.BurnSuccessLabel->text(), "3");
    EXPECT_EQ(gui.BurnFailLabel->text(), "3");
}

// A row tells why it failed where the operator looks; a device that vanished
// leaves the lists at the next popup.
TEST(WindowBurn, AFailedRowShowsItsReasonAndAVanishedPortLeavesTheList) {
    WindowRig rig(2, quickChip(), /*pace=*/true);
    // The line is cut after 40000 bytes, fewer than the 65536 of the image, so chip 1 drops out in
    // the middle of its burn while chip 0 can finish.
    rig.farm.chip(1).inspect([](sim::ChipModel& m) { m.config().faults.cutAfterBytes = 40000; });
    QtStationView& gui = rig.start();
    gui.window->show();
    rig.chooseImage(makeImage(64 * 1024));
    rig.openRow(0, 0);
    rig.openRow(1, 1);
    // An open row keeps its port: a real click on its list opens nothing.
    EXPECT_FALSE(rig.row(0).comboCOM->isEnabled());
    EXPECT_TRUE(rig.row(2).comboCOM->isEnabled());
    // The click goes to a disabled list. Had it been taken, the popup would now be the active one,
    // so a null active popup shows that it was ignored.
    QTest::mouseClick(rig.row(0).comboCOM, Qt::LeftButton);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    gui.StartDownloadButton->click();
    ASSERT_TRUE(rig.pumpUntil([&] { return !rig.burning(); }));

    auto& failed = rig.row(1);
    // Seen at a glance: red across the bar, the reason in red and in Chinese.
    const QImage bar = failed.DownloadProgressbar->grab().toImage();
    EXPECT_EQ(bar.pixelColor(190, 11), QColor(Qt::red));
    EXPECT_EQ(failed.StatusLabel->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_FALSE(rig.port(1).UartStat());
    const std::string reason = rig.port(1).reason();
    // The phrase must appear exactly once, so a cause reported from two places may not be joined
    // to itself. The same full text then has to be in the tooltip and in the accessible
    // description.
    EXPECT_EQ(countOf(reason, "串口已断开"), 1) << reason;
    EXPECT_EQ(failed.DownloadProgressbar->toolTip().toStdString(), reason);
    EXPECT_EQ(failed.DownloadProgressbar->accessibleDescription().toStdString(), reason);
    EXPECT_FALSE(failed.StatusLabel->text().isEmpty());
    EXPECT_EQ(rig.port(0).reason(), "");
    screenshot(*gui.window, "window_failed_row_reason");

    const QString gone = QString::fromStdString(rig.farm.chip(1).devicePath());
    const QString kept = QString::fromStdString(rig.farm.chip(0).devicePath());
    failed.comboCOM->showPopup();
    failed.comboCOM->hidePopup();
    EXPECT_EQ(failed.comboCOM->findText(gone), -1);
    EXPECT_NE(failed.comboCOM->findText(kept), -1);

    // Row 0 is still open, so this press starts a real burn. The cleared reason is checked before
    // events are pumped, which ties it to the press itself, and the wait at the end lets that burn
    // finish before the rig goes away.
    gui.StartDownloadButton->click();  // the next start clears every reason
    EXPECT_EQ(rig.port(1).reason(), "");
    EXPECT_TRUE(failed.StatusLabel->text().isEmpty());
    ASSERT_TRUE(rig.pumpUntil([&] { return !rig.burning(); }));
}

// The wind-up after the last job runs no start check: an image removed during the
// burn cannot hold the button on "停止烧录".
TEST(WindowBurn, AnImageRemovedDuringTheBurnStillWindsUp) {
    WindowRig rig(1, quickChip(), /*pace=*/true);
    QtStationView& gui = rig.start();
    rig.chooseImage(makeImage(64 * 1024));
    rig.openRow(0, 0);
    gui.StartDownloadButton->click();
    // The press has returned, so the start checks have already passed with the image in place.
    // From here on, a check of the path would fail and show a box such as "檔案不存在", which is why
    // the error count must stay 0.
    std::filesystem::rename(rig.work.path() / "image.bin", rig.work.path() / "moved.bin");
    ASSERT_TRUE(rig.pumpUntil([&] { return !rig.burning(); }, std::chrono::seconds(30)));
    EXPECT_EQ(gui.StartDownloadButton->text(), "开始烧录");
    EXPECT_EQ(rig.shown("error"), 0u);
    EXPECT_EQ(gui.BurnSuccessLabel->text(), "1");
}

// A burn works on what it started with: an operator's click on "烧录XIP" during a
// full burn that keeps the RF calibration changes nothing, and the chip keeps it.
TEST(WindowBurn, ABurnKeepsThePlanItStartedWith) {
    auto chip = quickChip();
    // Read as six bytes this is 02:00:00:00:00:2a.
    chip.wifiMac1 = 0x02000000002AULL;  // kept areas are bound to it
    WindowRig rig(1, chip, /*pace=*/true);
    QtStationView& gui = rig.start();
    gui.window->show();
    QTest::mouseClick(gui.BurnModeGroup->button(0), Qt::LeftButton);  // "全部烧录"
    QTest::mouseClick(gui.BurnRF, Qt::LeftButton);                    // "保留RF校准"
    ASSERT_EQ(gui.station().settings().ReadCfgByName("SetBurnRf"), "1");
    const auto& rf = *sim::findFlashArea("rf");
    // Copies the area out of the simulated flash while inspect() has the chip, so the copy taken
    // before the burn does not change with it and can be compared afterwards.
    auto rfArea = [&] {
        return rig.farm.chip(0).inspect([&](sim::ChipModel& m) {
            return Bytes(m.flash().begin() + rf.offset, m.flash().begin() + rf.offset + rf.size);
        });
    };
    const Bytes calibration = rfArea();
    rig.chooseImage(makeImage(512 * 1024));
    rig.openRow(0, 0);
    gui.StartDownloadButton->click();
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.row(0).DownloadProgressbar->value() >= 30; }));

    QWidget* xip = gui.BurnModeGroup->button(1);
    QTest::mouseClick(xip, Qt::LeftButton);
    EXPECT_FALSE(xip->isEnabled());
    EXPECT_TRUE(gui.BurnModeGroup->button(0)->isChecked());
    // SetBurnAll reads "0" while the full burn is chosen, whatever its name suggests. Finding "0"
    // here therefore means that the click on XIP stored nothing.
    EXPECT_EQ(gui.station().settings().ReadCfgByName("SetBurnAll"), "0");
    // The pointers are of different widget types, so a bare braced list would give the loop no
    // common type. Naming std::initializer_list<QWidget*> converts each one to the base class.
    for (QWidget* w : std::initializer_list<QWidget*>{gui.BurnRF, gui.ImageOpenButton,
                                                      gui.SecurityKeyOpenButton, gui.BaudrateList})
        EXPECT_FALSE(w->isEnabled()) << w->accessibleName().toStdString();

    ASSERT_TRUE(rig.pumpUntil([&] { return !rig.burning(); }));
    EXPECT_EQ(rig.row(0).DownloadProgressbar->state(), ProgressCanvas::State::Finish)
        << rig.port(0).reason();
    EXPECT_EQ(rfArea(), calibration);
    EXPECT_NE(readFile(rig.work.path() / "record.txt").find("Success:1 Fail:0"), std::string::npos);
    // The wind-up gives everything back.
    for (QWidget* w :
         std::initializer_list<QWidget*>{xip, gui.BurnRF, gui.ImageOpenButton, gui.BaudrateList})
        EXPECT_TRUE(w->isEnabled());
}

// "连续烧录": a real click stores SetContinueBurn at once and the start press burns
// continuously; while it does, the box takes no click.
TEST(WindowBurn, TheContinuousBoxStoresAtOnceAndIsLockedWhileBurning) {
    WindowRig rig(1);
    QtStationView& gui = rig.start();
    gui.window->show();
    auto setting = [&] { return gui.station().settings().ReadCfgByName("SetContinueBurn"); };
    EXPECT_EQ(setting(), "0");
    QTest::mouseClick(gui.ContinueBurn, Qt::LeftButton);
    EXPECT_TRUE(gui.ContinueBurn->isChecked());
    EXPECT_EQ(setting(), "1");

    rig.chooseImage(makeImage(16 * 1024));
    rig.openRow(0, 0);
    gui.StartDownloadButton->click();
    // A continuous burn does not end after a chip, so waiting for burning() to turn false would
    // time out. The row's reason is the sign to wait for; here it carries a prompt after a
    // success, hence the check that it is not red.
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.port(0).reason() == "完成，请更换芯片"; }));
    EXPECT_NE(rig.row(0).StatusLabel->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_FALSE(gui.ContinueBurn->isEnabled());
    QTest::mouseClick(gui.ContinueBurn, Qt::LeftButton);
    EXPECT_TRUE(gui.ContinueBurn->isChecked());
    EXPECT_EQ(setting(), "1");

    // The row is only waiting for another chip when stop is pressed, so the stop adds no failure
    // and the record below keeps "Success:1 Fail:0". Stopping a running transfer does count as
    // one.
    gui.StartDownloadButton->click();  // "停止烧录"
    EXPECT_TRUE(gui.ContinueBurn->isEnabled());
    QTest::mouseClick(gui.ContinueBurn, Qt::LeftButton);
    EXPECT_EQ(setting(), "0");
    // The chip left in its socket was burned once.
    EXPECT_NE(readFile(rig.work.path() / "record.txt").find("Success:1 Fail:0"), std::string::npos);
}

// "关闭" on a burning row and the window's close both ask first (No keeps the burn);
// Yes stops the burn safely, counts and records it, and only then closes.
TEST(WindowBurn, AClosePressOnABurningRowAndTheWindowCloseAskFirst) {
    WindowRig rig(2, quickChip(), /*pace=*/true);
    QtStationView& gui = rig.start();
    rig.chooseImage(makeImage(1024 * 1024));
    rig.openRow(0, 0);
    rig.openRow(1, 1);
    gui.StartDownloadButton->click();
    ASSERT_TRUE(rig.pumpUntil([&] {
        return rig.row(0).DownloadProgressbar->state() == ProgressCanvas::State::Progress &&
               rig.row(1).DownloadProgressbar->state() == ProgressCanvas::State::Progress;
    }));
    // The answers stand in for the operator and must be set before the click, because the question
    // is asked and answered within it. false is No.
    rig.dialogs.answers = {false};
    QTest::mouseClick(rig.row(0).OpenUartButton, Qt::LeftButton);
    ASSERT_EQ(rig.shown("question"), 1u);
    EXPECT_NE(rig.dialogs.texts("question")[0].find("停止它的烧录"), std::string::npos);
    EXPECT_EQ(rig.row(0).OpenUartButton->text(), "关闭");
    EXPECT_TRUE(rig.port(0).UartImp->GetUartThreadStatus());
    screenshot(*gui.window, "window_close_press_asked");

    rig.dialogs.answers = {true};
    QTest::mouseClick(rig.row(0).OpenUartButton, Qt::LeftButton);
    EXPECT_EQ(rig.row(0).OpenUartButton->text(), "打开");
    EXPECT_FALSE(rig.port(0).UartStat());
    // The count is read straight after the click, with no events pumped: the stop, its result and
    // the closing of the port have to be complete when the press returns.
    EXPECT_EQ(gui.BurnFailLabel->text(), "1");
    EXPECT_TRUE(rig.burning());  // the other row goes on

    // Without show() the check after the refused close could not pass, as a window that was never
    // shown is not visible either.
    gui.window->show();
    rig.dialogs.answers = {false};
    gui.window->close();
    EXPECT_TRUE(gui.window->isVisible());
    EXPECT_FALSE(gui.station().closed());
    rig.dialogs.answers = {true};
    gui.window->close();
    EXPECT_FALSE(gui.window->isVisible());
    // Two presses on the row's button and two attempts to close the window make four questions,
    // one each, whatever the answer was.
    EXPECT_EQ(rig.shown("question"), 4u);
    // The settings are loaded again from the disk, which proves that closing wrote them out and
    // did not just hold them in memory.
    DLTCFG saved(DLTCFG::LoadOnly{}, rig.work.path() / "download_cfg.ini");
    EXPECT_EQ(saved.ReadCfgByName("SetFWPath"), (rig.work.path() / "image.bin").string());
    // One failure comes from the row closed by its button, the other from the row still burning
    // when the window closed.
    EXPECT_NE(readFile(rig.work.path() / "record.txt").find("Success:0 Fail:2"), std::string::npos);
}

TEST(WindowBurn, EightChipsScreenshotWithProgressSuccessAndFailure) {
    WindowRig rig(8, quickChip(), /*pace=*/true);
    for (int i = 6; i < 8; ++i) {
        rig.farm.chip(i).inspect(
            [](sim::ChipModel& m) { m.config().faults.cutAfterBytes = 40000; });
    }
    QtStationView& gui = rig.start();
    gui.window->show();
    rig.chooseImage(makeImage(64 * 1024));
    // Fast rows finish while the slow ones still send.
    rig.chooseRate("1500000");
    // A row takes the rate chosen at the time it is opened, so the order matters. At ten bits a
    // byte, 65536 bytes need about 0.4 s at 1500000 baud and about 5.7 s at 115200, which is why
    // row 3 is still busy when the fast rows are done.
    for (int i : {0, 1, 2, 6, 7}) rig.openRow(i, i);
    rig.chooseRate("115200");
    for (int i : {3, 4, 5}) rig.openRow(i, i);
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(rig.port(i).UartStat()) << i;
    gui.StartDownloadButton->click();
    using State = ProgressCanvas::State;
    auto stateOf = [&](int i) { return rig.row(i).DownloadProgressbar->state(); };
    ASSERT_TRUE(rig.pumpUntil([&] {
        return stateOf(0) == State::Finish && stateOf(1) == State::Finish &&
               stateOf(6) == State::Error && stateOf(7) == State::Error;
    }));
    EXPECT_EQ(stateOf(3), State::Progress);
    screenshot(*gui.window, "window_burning_8");
    gui.StartDownloadButton->click();  // stop the slow rows; the cut rows' devices are gone
    EXPECT_EQ(gui.StartDownloadButton->text(), "开始烧录");
    EXPECT_FALSE(rig.port(6).UartStat());
    // Gone, not closed: the row waits for its adapter, and its button ends the wait.
    EXPECT_EQ(rig.port(6).state(), RowState::AdapterGone);
    EXPECT_EQ(rig.row(6).OpenUartButton->text(), "关闭");
    EXPECT_TRUE(rig.port(3).UartStat());
}

}  // namespace
}  // namespace zn417::test

namespace zn417::test {
namespace {

// The window honours SetTraceFile: one trace line per result, with the chip's MAC.
TEST(WindowBurn, SetTraceFileGetsOneLinePerResultAndSetDbUrlOneRowWhoseStateIsShown) {
    WindowRig rig(2);  // the chips' own WIFI_MAC1s: 02:00:00:00:00:2a and 02:00:00:00:00:2b
    // Both settings must be there before start(). The trace name is relative and is looked up in
    // the rig's working directory below; the database URL names no file, and the rows are found in
    // zn417.db in that same directory.
    presetSettings({{"SetTraceFile", "trace.jsonl"}, {"SetDbUrl", "sqlite:"}});
    QtStationView& gui = rig.start();
    gui.BurnModeGroup->button(0)->click();
    rig.chooseImage(makeImage(8 * 1024));
    rig.openRow(0, 0);
    rig.openRow(3, 1);
    gui.StartDownloadButton->click();
    ASSERT_TRUE(rig.pumpUntil([&] { return !rig.burning(); }));

    const std::string trace = readFile(rig.work.path() / "trace.jsonl");
    // Two newlines mean two complete lines. With each MAC found once, neither chip can have taken
    // both lines.
    ASSERT_EQ(countOf(trace, "\n"), 2) << trace;
    EXPECT_EQ(countOf(trace, "\"result\":\"success\""), 2);
    EXPECT_EQ(countOf(trace, "\"wifi_mac1\":\"02:00:00:00:00:2a\""), 1) << trace;
    EXPECT_EQ(countOf(trace, "\"wifi_mac1\":\"02:00:00:00:00:2b\""), 1) << trace;
    EXPECT_EQ(SqliteProductionDb(rig.work.path() / "zn417.db").resultsSince({}).size(), 2u);
    EXPECT_EQ(gui.DatabaseLabel->text(), QString("数据库: 本机文件"));
}

}  // namespace
}  // namespace zn417::test
