// The window as the operator meets it: start-up, frames, the configuration
// panel's controls and what they store, the poll, the close.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include "store/dltcfg.h"
#include "ui/main_window.h"
#include "ui/qt_operator_dialogs.h"
#include "ui/qt_translation.h"
#include "window_rig.h"

namespace zn417::test {
namespace {

// Drives the real window through a WindowRig and checks what it shows, what its settings hold and
// what reaches its files. Each test first writes any ini or record file it needs, because building
// the window in start() is what loads them. It then clicks controls or posts events to the
// station's queue. Events take effect when processThreadMsg() runs, which the tests call by hand.
// Boxes and file choosers are answered from the rig's scripted queues, so answers and files must
// be queued before the click that asks for them.
std::string iniValue(const std::filesystem::path& file, const std::string& key) {
    DLTCFG cfg(DLTCFG::LoadOnly{}, file);
    return cfg.ReadCfgByName(key);
}

TEST(Window, StartsWithTitleFramesAndStoredSettings) {
    WindowRig rig(1);
    // The stored values are picked so that each check can fail: SecurityBoot is on to show it
    // being forced off, and setburnall = 0 selects the full burn, which makes the BurnRF box
    // usable. The keys are lower case here and mixed case in the lookups below, so a lookup must
    // ignore case.
    writeFile(rig.work.path() / "download_cfg.ini",
              "[Setting]\nsetbaudrate = 250000\nsetenablesecboot = 1\nsetburnall = 0\n"
              "setburnrf = 1\nsetfwpath = /tmp/fw.bin\n");
    // Two days with different counts, so a total differs from either day alone: 5 + 1 = 6
    // successes and 2 + 1 = 3 failures.
    writeFile(rig.work.path() / "record.txt",
              "[2024-01-01] Success:5 Fail:2\n[2024-01-02] Success:1 Fail:1\n");
    QtStationView& gui = rig.start();
    gui.window->show();

    EXPECT_EQ(gui.window->windowTitle(), "ZN417 Download Tool beta");
    QStringList titles;
    // Direct children only, so a group box nested inside a frame would not add its title. The
    // comparison below also fixes the order of the frames.
    for (auto* frame : gui.window->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly))
        titles << frame->title();
    EXPECT_EQ(titles, QStringList({"配置选项", "烧录保留区域", "烧录区域", "统计区域"}));
    EXPECT_EQ(gui.window->minimumSize(), gui.window->maximumSize());  // not resizable

    // SecurityBoot is forced off at every start; other settings are shown as stored.
    EXPECT_FALSE(gui.SecurityBootEnable->isChecked());
    EXPECT_EQ(gui.station().settings().ReadCfgByName("SetEnableSecBoot"), "0");
    EXPECT_EQ(gui.BaudrateList->currentText(), "250000");
    EXPECT_EQ(gui.ImagePathEntry->text(), "/tmp/fw.bin");
    EXPECT_TRUE(gui.BurnRF->isChecked());
    EXPECT_TRUE(gui.BurnRF->isEnabled());          // full burn: boxes usable
    EXPECT_EQ(gui.BurnSuccessLabel->text(), "6");  // totals of every day
    EXPECT_EQ(gui.BurnFailLabel->text(), "3");
    // The counters' numbers reach screen readers as their values.
    auto valueOf = [](QWidget* w) {
        return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Value).toStdString();
    };
    EXPECT_EQ(valueOf(gui.BurnSuccessLabel), "6");
    EXPECT_EQ(valueOf(gui.BurnFailLabel), "3");
    EXPECT_FALSE(gui.BurnSuccessLabel->toolTip().isEmpty());
    EXPECT_EQ(gui.StartDownloadButton->text(), "开始烧录");
    // Rows count from 0 but their spoken names count from 1: row 0 is COM1 and row 7 is COM8.
    EXPECT_EQ(rig.row(0).comboCOM->accessibleName(), "COM1 port");
    EXPECT_EQ(rig.row(7).DownloadProgressbar->accessibleName(), "COM8 progress");
}

TEST(Window, ABrokenSettingsFileIsToldAtStartWithWhereTheOldOneIs) {
    WindowRig rig(1);
    // The second [Setting] header is what breaks the file. The 9600 before it is readable, which
    // lets the baud rate check below tell a half-loaded file from the defaults.
    writeFile(rig.work.path() / "download_cfg.ini", "[Setting]\nsetbaudrate = 9600\n[Setting]\n");
    QtStationView& gui = rig.start();
    const auto errors = rig.dialogs.texts("error");
    // An ASSERT, because the lines below index errors[0].
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("已损坏"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("download_cfg.ini.bak"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("现使用默认设置"), std::string::npos);
    EXPECT_EQ(gui.BaudrateList->currentText(), "921600");  // the default, not the broken file's
    // The backup must hold the broken text unchanged, so the operator can still recover settings
    // from it.
    EXPECT_EQ(readFile(rig.work.path() / "download_cfg.ini.bak"),
              "[Setting]\nsetbaudrate = 9600\n[Setting]\n");
}

// The boxes an operator meets most, raised by the window itself: each with its
// title and text, an error with only OK, a question with Yes and No, No the default.
TEST(Window, BoxesShowTheirTitleTextAndButtons) {
    sim::ChipConfig silent = quickChip();
    silent.faults.silent = true;
    WindowRig rig(1, silent);
    QtStationView& gui = rig.start();
    gui.window->show();
    screenshot(*gui.window, "window_idle");

    // From here to the reset click, each step raises exactly one box, in the order of the expected
    // table below. The boxes are matched by index, so a step added or moved here needs the same
    // change there.
    gui.StartDownloadButton->click();  // no firmware chosen
    // With an image chosen, the next start gets past the file check and reaches the port check.
    rig.chooseImage(makeImage(4096));
    gui.StartDownloadButton->click();    // no port open
    // With no port chosen the name in the message is empty, which is why the expected text has two
    // spaces in a row.
    rig.row(0).OpenUartButton->click();  // no port chosen
    rig.openRow(1, 0);                   // a chip that says nothing
    // Error boxes take no answer from the queue, so this one is left for the clear-record
    // question.
    rig.dialogs.answers = {false};
    gui.ResetButton->click();

    const auto error = QMessageBox::Critical;
    const auto question = QMessageBox::Question;
    const QMessageBox::StandardButtons ok = QMessageBox::Ok;
    const QMessageBox::StandardButtons yesNo = QMessageBox::Yes | QMessageBox::No;
    const std::string path = rig.farm.chip(0).devicePath();
    struct Expected {
        const char* name;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        std::string title, text;
    };
    const std::vector<Expected> expected = {
        {"box_file_missing", error, ok, "错误", "檔案不存在"},
        {"box_no_port", error, ok, "错误", "没有开打任何串口"},
        {"box_open_error", error, ok, "错误", "串口  打开错出"},
        {"box_sync_error", error, ok, "错误", "串口 " + path + " Sync Error"},
        {"box_clear_record", question, yesNo, "提示", "确认清除记录？"},
    };
    ASSERT_EQ(rig.dialogs.boxes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Expected& e = expected[i];
        // ScriptedDialogs only records a box and shows nothing. The real one is rebuilt here from
        // the recorded kind, title and text, so the icon and buttons checked are those makeBox
        // gives to that kind.
        auto box = shownBox(rig.dialogs.boxes[i], gui.window.get());
        EXPECT_EQ(box->windowTitle().toStdString(), e.title) << e.name;
        EXPECT_EQ(box->text().toStdString(), e.text) << e.name;
        EXPECT_EQ(box->icon(), e.icon) << e.name;
        EXPECT_EQ(box->standardButtons(), e.buttons) << e.name;
        if (e.buttons == yesNo) {
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No)) << e.name;
        }
        screenshot(*box, e.name);
    }
}

TEST(Window, ConfigurationControlsStoreAtOnceAndCloseSavesThem) {
    WindowRig rig(1);
    QtStationView& gui = rig.start();

    // Burn mode: XIP greys out the three boxes without touching their ticks.
    EXPECT_FALSE(gui.BurnMacAddr->isEnabled());  // XIP is the default
    // Button 0 is the full burn and button 1 is XIP. SetBurnAll stores the same number, so the
    // full burn reads back as "0" and XIP as "1".
    gui.BurnModeGroup->button(0)->click();
    gui.BurnMacAddr->click();
    EXPECT_EQ(gui.station().settings().ReadCfgByName("SetBurnMac"), "1");
    gui.BurnModeGroup->button(1)->click();
    EXPECT_EQ(gui.station().settings().ReadCfgByName("SetBurnAll"), "1");
    EXPECT_FALSE(gui.BurnMacAddr->isEnabled());
    EXPECT_TRUE(gui.BurnMacAddr->isChecked());
    gui.BurnModeGroup->button(0)->click();
    EXPECT_EQ(gui.station().settings().ReadCfgByName("SetBurnAll"), "0");
    EXPECT_TRUE(gui.BurnMacAddr->isEnabled());

    // Baud rate from the list.
    gui.BaudrateList->setCurrentText("1500000");
    // Setting the text in code changes the selection, but Qt emits activated only for a user's
    // choice, so the test emits it itself.
    emit gui.BaudrateList->activated(gui.BaudrateList->currentIndex());
    EXPECT_EQ(gui.station().settings().ReadCfgByName("SetBaudrate"), "1500000");

    // Choosers: their filters; a pick stores the path, a cancel changes nothing.
    rig.dialogs.files = {QString("/data/fw.bin"), QString()};
    // The first click takes /data/fw.bin. The second takes the empty text, which the scripted
    // dialogs turn into a cancel, so the entry must still show the first path.
    gui.ImageOpenButton->click();
    EXPECT_EQ(rig.dialogs.lastFilters, QStringList({"BIN (*.bin)", "All Files (*)"}));
    gui.ImageOpenButton->click();
    EXPECT_EQ(gui.ImagePathEntry->text(), "/data/fw.bin");
    rig.dialogs.files = {QString("/data/pub.key")};
    gui.SecurityKeyOpenButton->click();
    EXPECT_EQ(rig.dialogs.lastFilters, QStringList({"KEY (*.key)", "All Files (*)"}));

    // The entries take no typing: the choosers set them.
    QTest::keyClicks(gui.ImagePathEntry, "/typed/elsewhere.bin");
    EXPECT_EQ(gui.ImagePathEntry->text(), "/data/fw.bin");
    EXPECT_EQ(gui.station().settings().ReadCfgByName("SetFWPath"), "/data/fw.bin");

    gui.window->close();
    // The checks above asked the window's own settings in memory. From here iniValue opens the
    // file with a separate DLTCFG, so a value passes only if it is on disk once close() has
    // returned.
    const auto file = rig.work.path() / "download_cfg.ini";
    EXPECT_EQ(iniValue(file, "SetFWPath"), "/data/fw.bin");
    EXPECT_EQ(iniValue(file, "SetSecKeyPath"), "/data/pub.key");
    EXPECT_EQ(iniValue(file, "SetBaudrate"), "1500000");
    EXPECT_EQ(iniValue(file, "SetBurnAll"), "0");
    EXPECT_EQ(iniValue(file, "SetBurnMac"), "1");
}

TEST(Window, PollPrintsAndHandlesEveryQueuedEventInOrder) {
    WindowRig rig(1);
    QtStationView& gui = rig.start();
    // An event is a row index, a name and a value. No job runs in this test; the posted events
    // alone move the bars.
    gui.station().queue().post({2, PortEventName::ProcessBarReset, 0});
    gui.station().queue().post({2, PortEventName::ProcessBarVal, 45});
    gui.station().queue().post(
        {2, PortEventName::ProcessBarVal, 95});  // outside 10..90: bar unchanged
    gui.station().queue().post({4, PortEventName::ProcessBarError, 35});
    // Capture starts after the posts and ends right after the poll, so the text holds what this
    // one call printed.
    testing::internal::CaptureStdout();
    gui.station().processThreadMsg();
    const std::string console = testing::internal::GetCapturedStdout();
    // One call must drain the whole queue, not take one event per poll.
    EXPECT_TRUE(gui.station().queue().empty());
    // Searching for the three lines as one string proves their order and that nothing is printed
    // between them. The line for the reset event is not part of the search.
    EXPECT_NE(console.find("[2, 'ProcessBar Val', 45]\n[2, 'ProcessBar Val', 95]\n"
                           "[4, 'ProcessBar Error', 35]\n"),
              std::string::npos);
    // Still 45 although 95 came later: the second value was printed but did not reach the bar.
    EXPECT_EQ(rig.row(2).DownloadProgressbar->stateText(), "45%");
    // Row 4 had no progress before its error, so the 35 comes from the error event itself.
    EXPECT_EQ(rig.row(4).DownloadProgressbar->stateText(), "failed at 35%");
}

TEST(Window, StartAndEndEventsLockAndUnlockTheirControls) {
    WindowRig rig(1);
    QtStationView& gui = rig.start();
    // The event names row 1, yet the checks look at row 5 and the shared buttons too: a read on
    // one row locks the others.
    gui.station().queue().post({1, PortEventName::ReadFlashStart, 0});
    gui.station().processThreadMsg();
    EXPECT_FALSE(gui.StartDownloadButton->isEnabled());
    EXPECT_FALSE(rig.row(5).OpenUartButton->isEnabled());
    EXPECT_FALSE(gui.SecurityBootButton->isEnabled());
    EXPECT_EQ(rig.row(1).ReadBackButton->text(), "读取中...");
    // A failed read must unlock just as a finished one does, or the operator would be left with
    // dead controls.
    gui.station().queue().post({1, PortEventName::ReadFlashFail, 0});
    gui.station().processThreadMsg();
    EXPECT_TRUE(gui.StartDownloadButton->isEnabled());
    EXPECT_TRUE(rig.row(5).OpenUartButton->isEnabled());
    EXPECT_TRUE(gui.SecurityBootButton->isEnabled());
    EXPECT_EQ(rig.row(1).ReadBackButton->text(), "读取Flash");

    // Writing settings locks less than reading: its own button is disabled while the SecurityBoot
    // button stays usable.
    gui.station().queue().post({0, PortEventName::WriteSettingStart, 0});
    gui.station().processThreadMsg();
    EXPECT_EQ(gui.EfuseWriteButton->text(), "写入中...");
    EXPECT_FALSE(gui.EfuseWriteButton->isEnabled());
    EXPECT_TRUE(gui.SecurityBootButton->isEnabled());
    // An end without its start still shows its box and enables its line.
    gui.station().queue().post({0, PortEventName::WriteKeyEnd, 0});
    gui.station().queue().post({0, PortEventName::WriteSettingEnd, 0});
    gui.station().processThreadMsg();
    // Two end events were handled in that poll, but exactly one inform box is expected.
    EXPECT_EQ(rig.dialogs.texts("inform"), std::vector<std::string>{"写入完毕"});
    EXPECT_TRUE(gui.EfuseWriteButton->isEnabled());
    EXPECT_EQ(gui.SecurityBootButton->text(), "安全加密...");
}

TEST(Window, AResultThatRecordTxtCannotTakeIsCountedAndTold) {
    WindowRig rig(1);
    QtStationView& gui = rig.start();
    std::filesystem::remove(rig.work.path() / "record.txt");
    // A folder under that name makes writing the record fail. It is put there after start(), so
    // the window itself loads normally and the first error box comes from the burn result.
    std::filesystem::create_directory(rig.work.path() / "record.txt");  // not a file
    gui.station().queue().post({2, PortEventName::BurnSuccess, 0});
    gui.station().processThreadMsg();
    EXPECT_EQ(gui.BurnSuccessLabel->text(), "1");
    ASSERT_EQ(rig.shown("error"), 1u);
    EXPECT_NE(rig.dialogs.texts("error")[0].find("未能记入"), std::string::npos);
    // The operator confirms, so the clearing is really tried and fails on the folder.
    rig.dialogs.answers = {true};
    gui.ResetButton->click();
    EXPECT_EQ(gui.BurnSuccessLabel->text(), "1");  // not cleared: the box says so
    // The newest box is the one to check, as the error from the burn result is still first in the
    // list.
    EXPECT_NE(rig.dialogs.texts("error").back().find("记录未能清除"), std::string::npos);
}

TEST(Window, ClearRecordAsksFirst) {
    WindowRig rig(1);
    writeFile(rig.work.path() / "record.txt", "[2024-01-01] Success:5 Fail:2\n");
    QtStationView& gui = rig.start();
    // One answer for each click: the refusal keeps the 5, the confirmation brings both counters to
    // 0 and empties the file.
    rig.dialogs.answers = {false, true};
    gui.ResetButton->click();
    EXPECT_EQ(gui.BurnSuccessLabel->text(), "5");
    gui.ResetButton->click();
    EXPECT_EQ(gui.BurnSuccessLabel->text(), "0");
    EXPECT_EQ(gui.BurnFailLabel->text(), "0");
    EXPECT_EQ(readFile(rig.work.path() / "record.txt"), "");
    EXPECT_EQ(rig.dialogs.boxes.at(0).title, "提示");
    EXPECT_EQ(rig.dialogs.boxes.at(0).text, "确认清除记录？");
}

}  // namespace
}  // namespace zn417::test

namespace zn417::test {
namespace {

// The settings follow the state of their controls, however it changes: a screen
// reader's toggle action changes no mouse state, and still stores the setting
// (and still asks the three SecurityBoot questions).
TEST(Window, SettingsFollowTheControlsStateNotTheMouse) {
    WindowRig rig(1);
    QtStationView& gui = rig.start();
    // A failed ASSERT inside this lambda leaves only the lambda, and the test goes on after the
    // call.
    auto toggle = [](QWidget* widget) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(face, nullptr);
        ASSERT_NE(face->actionInterface(), nullptr);
        face->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    };
    // The full burn is chosen first because XIP, the default, greys out BurnRF, which is toggled
    // next.
    toggle(gui.BurnModeGroup->button(0));  // "全部烧录"
    EXPECT_TRUE(gui.BurnModeGroup->button(0)->isChecked());
    EXPECT_EQ(gui.station().settings().ReadCfgByName("SetBurnAll"), "0");
    EXPECT_TRUE(gui.BurnRF->isEnabled());
    toggle(gui.BurnRF);
    EXPECT_EQ(gui.station().settings().ReadCfgByName("SetBurnRf"), "1");

    // Yes, then no: the second refusal ends the questions, so two warnings appear and not three,
    // and the tick is taken back.
    rig.dialogs.answers = {true, false};
    toggle(gui.SecurityBootEnable);
    EXPECT_EQ(rig.shown("warning"), 2u);
    EXPECT_FALSE(gui.SecurityBootEnable->isChecked());
    EXPECT_EQ(gui.station().settings().ReadCfgByName("SetEnableSecBoot"), "0");
    rig.dialogs.answers = {true, true, true};
    gui.SecurityBootEnable->setChecked(true);
    // The count runs over the whole test: 2 warnings from the refused try and 3 from this one make
    // 5.
    EXPECT_EQ(rig.shown("warning"), 5u);
    EXPECT_EQ(gui.station().settings().ReadCfgByName("SetEnableSecBoot"), "1");
}

// Qt's standard buttons speak Chinese among the window's Chinese texts.
TEST(Window, StandardButtonsAreChineseWhenTheSystemHasQtsTranslation) {
    // The translation is loaded before the window and the box exist, so their button texts are
    // looked up with it in place.
    if (!loadQtChineseTranslation(*QCoreApplication::instance()))
        GTEST_SKIP() << "qtbase_zh_CN is not installed (qt6-translations-l10n)";
    WindowRig rig(1);
    QtStationView& gui = rig.start();
    auto box = QtOperatorDialogs::makeBox(QtOperatorDialogs::BoxKind::Warning, "警告",
                                          "Are you sure write to efuse ?", gui.window.get());
    box->show();
    // The checks only rule out the English words, so they do not depend on the exact wording of
    // the installed translation.
    const QString yes = box->button(QMessageBox::Yes)->text();
    EXPECT_FALSE(yes.contains("Yes")) << yes.toStdString();
    EXPECT_FALSE(box->button(QMessageBox::No)->text().contains("No"));
    screenshot(*box, "box_chinese_standard_buttons");
}

// With simulated chips (the demo), rows 1..N start on chips 1..N.
TEST(Window, PreselectedPortsAreChosenInTheFirstRows) {
    // Two chips for more than two rows: rows 0 and 1 each get a path and row 2 must stay empty.
    WindowRig rig(2);
    rig.start(rig.farm.paths());
    EXPECT_EQ(rig.port(0).COM(), rig.farm.chip(0).devicePath());
    EXPECT_EQ(rig.port(1).COM(), rig.farm.chip(1).devicePath());
    EXPECT_EQ(rig.port(2).COM(), "");
    EXPECT_EQ(rig.row(1).comboCOM->currentText().toStdString(), rig.farm.chip(1).devicePath());
    // Preselecting only chooses the port. The row still has to be opened, and this click does it
    // without the choosing step of openRow.
    rig.row(1).OpenUartButton->click();
    EXPECT_TRUE(rig.port(1).UartStat());
}

}  // namespace
}  // namespace zn417::test
