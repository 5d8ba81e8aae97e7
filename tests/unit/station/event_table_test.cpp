// The event table without any toolkit: posted events against the controls, the
// counters, the bars, the boxes and the record, as one table of cases.
#include <gtest/gtest.h>

#include "unit/station/preset_settings.h"
#include "unit/station/station_rig.h"

namespace zn417::test {
namespace {

// One row of the table. The defaults describe an idle station, so a case names only what its
// events change. Designated initializers must follow the order of the members, so a new member's
// place matters to the cases that use it.
struct EventCase {
    const char* name = "";
    // Posted together and in this order; each has a port, a name and, for the bar events, a value.
    std::vector<PortEvent> events{};
    // What the controls show afterwards.
    bool startEnabled = true;
    bool rowsEnabled = true;  // every row's open and read buttons
    ControlState securityBoot{true, "安全加密..."};
    ControlState efuseWrite{true, "写入Efuse"};
    std::string row1Read = "读取Flash";
    // Counters, row 2's bar, the boxes in order, and today's record line.
    std::int64_t successes = 0, failures = 0;
    // Only row 2's bar is compared, so a case about the bar has to post to port 2.
    RowBar bar2{};
    std::vector<std::string> boxes{};
    // Empty means that the record must hold nothing; otherwise this text has to appear somewhere
    // in it.
    std::string record{};
};

using E = PortEventName;
using S = RowBar::State;

// The order of events within a case matters: 45 comes before 95 and 5, so the bar staying at 45
// shows that both later values were ignored, not that the bar was never set.
const std::vector<EventCase> kCases = {
    {.name = "progress",
     .events = {{2, E::ProcessBarReset}, {2, E::ProcessBarVal, 45}},
     .bar2 = {S::Progress, 45}},
    {.name = "progress outside 10..90 leaves the bar",
     .events = {{2, E::ProcessBarVal, 45}, {2, E::ProcessBarVal, 95}, {2, E::ProcessBarVal, 5}},
     .bar2 = {S::Progress, 45}},
    {.name = "error bar",
     .events = {{2, E::ProcessBarVal, 35}, {2, E::ProcessBarError, 35}},
     .bar2 = {S::Error, 35}},
    {.name = "success counted, recorded, bar done",
     .events = {{2, E::BurnSuccess}},
     .successes = 1,
     .bar2 = {S::Finish, 100},
     .record = "Success:1 Fail:0"},
    {.name = "failure counted and recorded, bar red",
     .events = {{2, E::BurnFail}},
     .failures = 1,
     .bar2 = {S::Error, 0},
     .record = "Success:0 Fail:1"},
    {.name = "an event for a port that does not exist changes nothing",
     .events = {{9, E::BurnSuccess}, {-1, E::ProcessBarVal, 50}}},
    {.name = "thread exit while idle does nothing", .events = {{0, E::ThreadExit}}},
    {.name = "read start locks every port and the key burning",
     .events = {{1, E::ReadFlashStart}},
     .startEnabled = false,
     .rowsEnabled = false,
     .securityBoot = {false, "安全加密..."},
     .row1Read = "读取中..."},
    {.name = "read success gives back and tells",
     .events = {{1, E::ReadFlashStart}, {1, E::ReadFlashSuccess}},
     .boxes = {"读取完毕"}},
    {.name = "read failure gives back and says why",
     .events = {{1, E::ReadFlashStart}, {1, E::ReadFlashFail}},
     .boxes = {"串口  读取Flash失败: "}},
    {.name = "key burning locks",
     .events = {{0, E::WriteKeyStart}},
     .startEnabled = false,
     .rowsEnabled = false,
     .securityBoot = {false, "加密中..."}},
    {.name = "key burning end gives back and tells",
     .events = {{0, E::WriteKeyStart}, {0, E::WriteKeyEnd}},
     .boxes = {"写入完毕"}},
    {.name = "an end without its start still tells",
     .events = {{0, E::WriteKeyEnd}},
     .boxes = {"写入完毕"}},
    {.name = "eFuse write locks its button, not the key burning",
     .events = {{0, E::WriteSettingStart}},
     .startEnabled = false,
     .rowsEnabled = false,
     .efuseWrite = {false, "写入中..."}},
    {.name = "eFuse write end gives back",
     .events = {{0, E::WriteSettingStart}, {0, E::WriteSettingEnd}}},
    {.name = "refusals give back what the press took",
     .events = {{0, E::WriteKeyRefused}, {0, E::WriteSettingRefused}}},
};

TEST(StationEventTable, EachCase) {
    for (const EventCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, so counters, boxes and the record file do not carry over from
        // the case before.
        StationRig rig;
        rig.start();
        rig.post(c.events);
        const StationControls& shown = rig.view.controls;
        // The view holds what it was last told and the layer holds its own state. A change that
        // the layer makes without passing it on shows up here.
        EXPECT_EQ(shown, rig.gui->controls()) << "the view is behind the layer";
        EXPECT_EQ(shown.startButton, (ControlState{c.startEnabled, "开始烧录"}));
        for (const RowControls& row : shown.rows) {
            EXPECT_EQ(row.openButton, (ControlState{c.rowsEnabled, "打开"}));
            // Captions are left out of this loop because the row being read shows a different one;
            // row 1's is compared below.
            EXPECT_EQ(row.readButton.enabled, c.rowsEnabled);
        }
        EXPECT_EQ(shown.rows[1].readButton.caption, c.row1Read);
        EXPECT_EQ(shown.securityBootButton, c.securityBoot);
        EXPECT_EQ(shown.efuseWrite, c.efuseWrite);
        // No case locks these two: they stay usable during reads and key or eFuse writes.
        EXPECT_TRUE(shown.efuseConf.enabled);
        EXPECT_TRUE(shown.clearButton.enabled);
        EXPECT_EQ(rig.view.successes, c.successes);
        EXPECT_EQ(rig.view.failures, c.failures);
        EXPECT_EQ(rig.view.bars[2], c.bar2);
        // Only the texts are compared here; a case with no boxes also proves that nothing was
        // shown.
        std::vector<std::string> boxes;
        for (const Box& box : rig.view.boxes) boxes.push_back(box.text);
        EXPECT_EQ(boxes, c.boxes);
        const std::string record = fileText(rig.dir.path() / "record.txt");
        if (c.record.empty()) {
            EXPECT_EQ(record, "");
        } else {
            // Searched for rather than compared whole, because a record line begins with the day's
            // date.
            EXPECT_NE(record.find(c.record), std::string::npos) << record;
        }
        // Ignored events, such as those for port 9, must be taken off the queue as well.
        EXPECT_TRUE(rig.gui->queue().empty());
    }
}

TEST(StationEventTable, AFailedBurnShowsItsReasonBesideTheBar) {
    StationRig rig;
    rig.start();
    // Neither event carries a reason text, so the row falls back to the general failure text. The
    // status shown and the row's own reason must agree.
    rig.post({{3, E::ProcessBarError, 40}, {3, E::BurnFail}});
    EXPECT_EQ(rig.view.statuses[3], (RowStatus{RowStatus::Tone::Failure, "烧录失败"}));
    EXPECT_EQ(rig.gui->row(3).reason(), "烧录失败");
}

TEST(StationEventTable, AResultThatRecordTxtCannotTakeIsCountedAndTold) {
    StationRig rig;
    // A directory under the file's name makes writing fail without depending on permissions, which
    // would not stop a test run as root.
    std::filesystem::create_directory(rig.dir.path() / "record.txt");  // not a file
    rig.start();
    rig.post({{2, E::BurnSuccess}});
    // The count goes up even though the record could not be written; the single error box tells
    // the operator about the difference.
    EXPECT_EQ(rig.view.successes, 1);
    ASSERT_EQ(rig.view.errors().size(), 1u);
    EXPECT_NE(rig.view.errors()[0].find("未能记入"), std::string::npos);
    // The yes confirms the clear, so what fails afterwards is the clearing itself and not the
    // question.
    rig.view.answers = {true};
    rig.gui->processClenRecord();
    EXPECT_EQ(rig.view.successes, 1);  // not cleared: the box says so
    EXPECT_NE(rig.view.errors().back().find("记录未能清除"), std::string::npos);
}

TEST(StationStatistics, CountersStartFromEveryDayAndTheClearAsksFirst) {
    StationRig rig;
    // Placed before the start because the counters are read from the file then: 5 + 1 successes
    // and 2 + 1 failures give 6 and 3.
    putFile(rig.dir.path() / "record.txt",
            "[2024-01-01] Success:5 Fail:2\n[2024-01-02] Success:1 Fail:1\n");
    rig.start();
    EXPECT_EQ(rig.view.successes, 6);
    EXPECT_EQ(rig.view.failures, 3);
    // Answers are used up in order: the first press gets No and must change nothing, the second
    // gets Yes and clears both the counters and the file.
    rig.view.answers = {false, true};
    rig.gui->processClenRecord();
    EXPECT_EQ(rig.view.successes, 6);
    rig.gui->processClenRecord();
    EXPECT_EQ(rig.view.successes, 0);
    EXPECT_EQ(rig.view.failures, 0);
    EXPECT_EQ(fileText(rig.dir.path() / "record.txt"), "");
    // Two presses, two questions: a clear that succeeds shows no further box.
    ASSERT_EQ(rig.view.boxes.size(), 2u);
    EXPECT_EQ(rig.view.boxes[0],
              (Box{Box::Icon::Question, "提示", "确认清除记录？", Box::Buttons::YesNo}));
    // A clear during a burn: the next result counts from 0 and today gets one line.
    rig.post({{0, E::BurnFail}});
    // 1 and not 4: the old total must not come back with the next result.
    EXPECT_EQ(rig.view.failures, 1);
    const std::string record = fileText(rig.dir.path() / "record.txt");
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 1) << record;
}

// The run's settings exist only in the window until its close saves them: a save that
// fails asks before they are lost, No keeps the window, Yes closes it all the same.
TEST(StationStatistics, AClosingWindowWhoseSettingsCannotBeSavedAsksFirst) {
    StationRig rig;
    rig.start();
    // Done after the start, so the window has loaded its settings normally and only the save at
    // closing fails. The file has to go first, since a directory cannot be created over it.
    std::filesystem::remove(rig.dir.path() / "download_cfg.ini");
    std::filesystem::create_directory(rig.dir.path() / "download_cfg.ini");
    const Box asked{Box::Icon::Warning, "警告",
                    "设置无法保存到 download_cfg.ini（原因见控制台）。\n仍然关闭窗口吗？",
                    Box::Buttons::YesNo};
    // The first close gets No and the second Yes. The same question must come both times, so a
    // refused close leaves the window able to ask again.
    rig.view.answers = {false, true};
    EXPECT_FALSE(rig.gui->CloseWindowsHdl());
    EXPECT_FALSE(rig.gui->closed());
    EXPECT_TRUE(rig.gui->CloseWindowsHdl());
    EXPECT_TRUE(rig.gui->closed());
    EXPECT_EQ(rig.view.boxes, (std::vector<Box>{asked, asked}));
}

// The checks of the start press that need no chip, and the setting-bound controls.
TEST(StationControlsTest, StartChecksAndSettingBoundControls) {
    StationRig rig;
    GUI& gui = rig.start();
    // The checks run one after another and stop at the first that fails, so each press adds one
    // error. The three texts compared below rely on this order.
    gui.processStartDownload();  // no image chosen
    putFile(rig.dir.path() / "image.bin", std::string(4096, 'x'));
    // What the file dialog will return; it has to be set before the open button is pressed.
    rig.view.files = {(rig.dir.path() / "image.bin").string()};
    gui.processImageOpenButten();
    EXPECT_EQ(rig.view.lastFilters, (std::vector<std::string>{"BIN (*.bin)", "All Files (*)"}));
    EXPECT_EQ(rig.view.controls.imagePath, (rig.dir.path() / "image.bin").string());
    // The image exists now, so the press gets past the first check and fails on the ports. Reading
    // back has its own text for the same lack.
    gui.processStartDownload();  // no port open
    gui.proecessReadBackFlash(0);
    EXPECT_EQ(rig.view.errors(),
              (std::vector<std::string>{"檔案不存在", "没有开打任何串口", "没有开打串口"}));
    EXPECT_FALSE(gui.burnStarted());
    EXPECT_EQ(rig.view.controls.startButton.caption, "开始烧录");

    // The keep boxes take input in the full burn only.
    EXPECT_EQ(rig.view.controls.burnMode, 1);
    EXPECT_FALSE(rig.view.controls.keepMac.enabled);
    // Mode 0 is the full burn and unlocks the box. Going back to mode 1 only locks it again: the
    // tick stays, as the last comparison shows with checked true and enabled false.
    gui.processBurnModeChoice(0);
    gui.toggle(ControlId::KeepMac, true);
    EXPECT_EQ(gui.settings().ReadCfgByName("SetBurnAll"), "0");
    EXPECT_EQ(gui.settings().ReadCfgByName("SetBurnMac"), "1");
    EXPECT_EQ(rig.view.controls.keepMac, (CheckState{true, true}));
    gui.processBurnModeChoice(1);
    EXPECT_EQ(rig.view.controls.keepMac, (CheckState{true, false}));
}

TEST(StationControlsTest, ARateWrittenByHandIsListedAndKeptUntilTheOperatorPicksAnother) {
    StationRig rig;
    // Has to come before the start, which is when the settings are read.
    presetSettings({{"SetBaudrate", "250000"}});
    GUI& gui = rig.start();
    EXPECT_EQ(rig.view.controls.baudRate, "250000");
    EXPECT_EQ(rig.view.controls.baudRates,
              (std::vector<std::string>{"250000", "9600", "115200", "921600", "1500000"}));
    gui.choose(ControlId::BaudRate, "1500000");
    EXPECT_EQ(gui.settings().ReadCfgByName("SetBaudrate"), "1500000");
    EXPECT_EQ(rig.view.controls.baudRate, "1500000");
    // The list had five entries while 250000 was in use. Once another rate is picked it drops out
    // and the four standard ones remain.
    EXPECT_EQ(rig.view.controls.baudRates.size(), 4u);
}

// A changed setting reaches the file when its handler ends; a file that cannot take
// it is told once, not at every event, and tried again at the next change.
TEST(StationControlsTest, AChangedSettingIsSavedAtOnceAndAFailedSaveIsToldOnce) {
    StationRig rig;
    GUI& gui = rig.start();
    const auto file = rig.dir.path() / "download_cfg.ini";
    gui.processBaudrateChoice("115200");
    // The file holds the key in lower case, although the code asks for it as SetBaudrate.
    EXPECT_NE(fileText(file).find("setbaudrate = 115200"), std::string::npos);

    std::filesystem::remove(file);
    std::filesystem::create_directory(file);  // no file can replace it now
    gui.processBaudrateChoice("9600");
    // These events end handlers too while the setting is still unsaved, and choosing 9600 again
    // changes nothing. None of the three may add a second box.
    rig.post({{2, E::ProcessBarVal, 40}, {2, E::ProcessBarVal, 45}});
    gui.processBaudrateChoice("9600");
    ASSERT_EQ(rig.view.errors().size(), 1u);
    EXPECT_NE(rig.view.errors()[0].find("设置未能写入"), std::string::npos);
    // A new value is a new change, so the save is tried again and its failure told again: the
    // second box.
    gui.processBaudrateChoice("921600");
    EXPECT_EQ(rig.view.errors().size(), 2u);

    // With the directory gone the next change can be written. The error count staying at 2 shows
    // that a successful save adds no box.
    std::filesystem::remove(file);
    gui.processBaudrateChoice("1500000");
    EXPECT_NE(fileText(file).find("setbaudrate = 1500000"), std::string::npos);
    EXPECT_EQ(rig.view.errors().size(), 2u);
}

// Each control of the window's table that stands for a setting writes its own setting,
// and what the view is told to show for it follows: the table, the layer's setting-bound
// boxes and the controls agree.
TEST(StationControlsTest, EachSettingBoundControlOfTheTableWritesItsSettingAndShowsIt) {
    StationRig rig;
    GUI& gui = rig.start();
    gui.toggle(ControlId::BurnAll, true);  // the keep boxes take input in the full burn only
    for (const ControlSpec& spec : kControlTable) {
        // The radio buttons and the rate list share the table but are driven differently, so they
        // are tested after the loop.
        if (spec.kind != ControlKind::CheckBox) continue;
        SCOPED_TRACE(spec.settingKey);
        // On comes first so that the setting is seen to change both ways; each box is left off for
        // the next one.
        for (bool on : {true, false}) {  // SecurityBoot: every confirmation answered yes
            gui.toggle(spec.id, on);
            EXPECT_EQ(gui.settings().ReadCfgByName(spec.settingKey), on ? "1" : "0");
            const ShownControl shown = shownOf(rig.view.controls, spec);
            EXPECT_EQ(shown.checked, on);
            EXPECT_TRUE(shown.enabled);
            EXPECT_EQ(shown.caption, spec.text);
        }
    }
    // The two buttons share one setting, which takes the mode of the button switched on. After
    // each step exactly that button may show as checked.
    for (ControlId radio : {ControlId::BurnXip, ControlId::BurnAll}) {
        gui.toggle(radio, true);
        EXPECT_EQ(gui.settings().ReadCfgByName("SetBurnAll"),
                  std::to_string(controlSpec(radio).mode));
        for (ControlId other : {ControlId::BurnXip, ControlId::BurnAll})
            EXPECT_EQ(shownOf(rig.view.controls, controlSpec(other)).checked, other == radio);
    }
    // The loop ended on BurnAll, whose mode is 0, so the setting must still be 0 after this call.
    gui.toggle(ControlId::BurnXip, false);  // the other one going on: it calls nothing
    EXPECT_EQ(gui.settings().ReadCfgByName("SetBurnAll"), "0");
    gui.choose(ControlId::BaudRate, "115200");
    EXPECT_EQ(gui.settings().ReadCfgByName("SetBaudrate"), "115200");
    EXPECT_EQ(shownOf(rig.view.controls, controlSpec(ControlId::BaudRate)).value, "115200");
}

TEST(StationControlsTest, SecurityBootTakesThreeConfirmations) {
    // Each row gives the answers in order and the value stored at the end. A No at any of the
    // three questions leaves the setting at 0; only three times Yes stores 1.
    const std::vector<std::pair<std::deque<bool>, const char*>> cases = {{{false}, "0"},
                                                                         {{true, false}, "0"},
                                                                         {{true, true, false}, "0"},
                                                                         {{true, true, true}, "1"}};
    for (const auto& [answers, stored] : cases) {
        StationRig rig;
        GUI& gui = rig.start();
        rig.view.answers = answers;
        gui.toggle(ControlId::SecurityBoot, true);
        // As many boxes as answers: a No ends the questions at once, and after the third Yes no
        // fourth one follows.
        EXPECT_EQ(rig.view.boxes.size(), answers.size());
        for (const Box& box : rig.view.boxes) {
            EXPECT_EQ(box.title, "警告");
            EXPECT_EQ(box.icon, Box::Icon::Warning);
        }
        EXPECT_EQ(gui.settings().ReadCfgByName("SetEnableSecBoot"), stored);
        // The box must show what was stored, so a refused tick goes back to unchecked.
        EXPECT_EQ(rig.view.controls.securityBoot.checked, std::string(stored) == "1");
    }
}

TEST(StationControlsTest, ABrokenSettingsFileIsToldAtStartWithWhereTheOldOneIs) {
    StationRig rig;
    // The second section of the same name makes the file invalid. Its rate of 9600 is readable but
    // must not be taken over: the whole file is given up for the defaults, hence 921600 below.
    putFile(rig.dir.path() / "download_cfg.ini", "[Setting]\nsetbaudrate = 9600\n[Setting]\n");
    rig.start();
    ASSERT_EQ(rig.view.errors().size(), 1u);
    EXPECT_NE(rig.view.errors()[0].find("现使用默认设置"), std::string::npos);
    EXPECT_EQ(rig.view.controls.baudRate, "921600");
}

}  // namespace
}  // namespace zn417::test
