// The operator layer's flows against simulated chips through the real serial
// code, with a recording view instead of a window: burn, stop, read-back, key
// burning, the eFuse settings, and a row whose adapter goes away and comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "efuse/efuse_settings.h"
#include "integration/device/sim_rig.h"
#include "sim/simulated_chip.h"
#include "station/gui.h"
#include "store/host_name.h"
#include "store/process_owner.h"
#include "store/sqlite_production_db.h"
#include "unit/station/preset_settings.h"
#include "unit/station/recording_view.h"

namespace zn417::test {
namespace {

// The key as the chip's retention words give it back: SECURE_KEY holds the key's
// nine 4-byte groups in reverse order.
std::vector<std::uint8_t> keyAsRead(const std::string& key) {
    std::vector<std::uint8_t> field(36);
    for (std::size_t b = 0; b < 36; ++b)
        field[b] = static_cast<std::uint8_t>(key[4 * (8 - b / 4) + b % 4]);
    return field;
}

struct FlowRig {
    // settings: what download_cfg.ini holds when the station starts.
    explicit FlowRig(int chips, bool pace = false, sim::ChipConfig config = quickChip(),
                     const std::function<void(int, sim::ChipConfig&)>& tune = {},
                     const Settings& settings = {})
        : farm(chips, config, pace, tune) {
        presetSettings(settings);
        GuiOptions options;
        options.extraPorts = farm.paths();
        gui = std::make_unique<GUI>(view, options);
    }

    FlowRig(int chips, const Settings& settings)
        : FlowRig(chips, /*pace=*/false, quickChip(), {}, settings) {}

    void openRow(int row, int chip) {
        gui->processPortChoice(row, farm.chip(chip).devicePath());
        gui->processOpenCloseUartButton(row);
    }

    void chooseImage(const std::string& bytes) {
        writeFile(work.path() / "image.bin", bytes);
        view.files.push_back((work.path() / "image.bin").string());
        gui->processImageOpenButten();
    }

    // Runs the poll until `done` holds (bounded so that a fault cannot hang the suite).
    bool pumpUntil(const std::function<bool()>& done,
                   std::chrono::seconds bound = std::chrono::seconds(60)) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end) {
            gui->processThreadMsg();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::string chipFlash(int chip, std::size_t size) {
        return farm.chip(chip).inspect([&](sim::ChipModel& m) {
            return std::string(m.flash().begin(), m.flash().begin() + static_cast<long>(size));
        });
    }

    WorkDir work;  // first: the layer's files live here
    sim::SimFarm farm;
    RecordingView view;
    std::unique_ptr<GUI> gui;
};

TEST(StationBurn, RowsOneFourSixBurnInBothModesCountRecordAndWindUp) {
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode == 1 ? "xip" : "full");
        FlowRig rig(3);
        GUI& gui = *rig.gui;
        gui.processBurnModeChoice(mode);
        const std::string image = makeImage(64 * 1024);
        rig.chooseImage(image);
        const int rows[] = {1, 4, 6};
        for (int i = 0; i < 3; ++i) rig.openRow(rows[i], i);
        EXPECT_EQ(rig.view.controls.rows[4].openButton.caption, "关闭");

        gui.processStartDownload();
        const StationControls& during = rig.view.controls;
        EXPECT_EQ(during.startButton.caption, "停止烧录");
        // The plan taken at the press cannot change while the jobs run.
        for (const ControlState& c :
             {during.burnModeRadios, during.imageOpen, during.keyOpen, during.baudList})
            EXPECT_FALSE(c.enabled);
        EXPECT_FALSE(during.keepRf.enabled);
        EXPECT_EQ(gui.row(1).state(), RowState::Burning);
        EXPECT_EQ(gui.row(0).state(), RowState::Closed);
        ASSERT_TRUE(rig.pumpUntil([&] { return !gui.burnStarted(); }));

        EXPECT_EQ(rig.view.controls.startButton.caption, "开始烧录");
        EXPECT_TRUE(rig.view.painted.empty()) << "a wind-up has nothing to wait for";
        EXPECT_TRUE(rig.view.controls.burnModeRadios.enabled);
        for (int r : rows) {
            EXPECT_EQ(rig.view.bars[static_cast<std::size_t>(r)].state, RowBar::State::Finish) << r;
            EXPECT_TRUE(gui.row(r).UartStat());
        }
        EXPECT_EQ(rig.view.successes, 3);
        EXPECT_EQ(rig.view.failures, 0);
        EXPECT_NE(readFile(rig.work.path() / "record.txt").find("Success:3 Fail:0"),
                  std::string::npos);
        if (mode == 0) {  // the full burn writes the image from the flash's start
            for (int chip = 0; chip < 3; ++chip)
                EXPECT_TRUE(rig.chipFlash(chip, image.size()) == image) << chip;
        }
        EXPECT_TRUE(rig.view.boxes.empty());
    }
}

// With SetRateFallback = 1 a row whose chip does not confirm 1500000 opens at 921600, and
// its chip is burned and traced there with why.
TEST(StationBurn, RateFallbackOpensARowAtTheRateItsLineHoldsAndTracesWhy) {
    auto config = quickChip();
    config.faults.noRateAbove = 921600;
    FlowRig rig(
        1, false, config, {},
        {{"SetRateFallback", "1"}, {"SetBaudrate", "1500000"}, {"SetTraceFile", "trace.jsonl"}});
    rig.chooseImage(makeImage(4096));
    rig.openRow(0, 0);
    ASSERT_TRUE(rig.gui->row(0).UartStat())
        << (rig.view.errors().empty() ? "" : rig.view.errors()[0]);
    rig.gui->processStartDownload();
    ASSERT_TRUE(rig.pumpUntil([&] { return !rig.gui->burnStarted(); }));
    EXPECT_EQ(rig.view.successes, 1);
    const auto line = nlohmann::json::parse(readFile(rig.work.path() / "trace.jsonl"));
    EXPECT_EQ(line["rate"], 921600) << line.dump();
    EXPECT_EQ(line["rate_note"], "rate lowered from 1500000 to 921600: rate switch not confirmed")
        << line.dump();
    EXPECT_TRUE(rig.view.boxes.empty());
}

TEST(StationBurn, EachResultGoesIntoTheDatabaseWhoseStateTheStatisticsShow) {
    {
        // Told at the start-up, and again at the press that it refuses.
        FlowRig rig(1, {{"SetDbUrl", "mysql://line/db"}});
        rig.chooseImage(makeImage(4096));
        rig.openRow(0, 0);
        rig.gui->processStartDownload();
        EXPECT_FALSE(rig.gui->burnStarted()) << "nothing starts without its database";
        ASSERT_EQ(rig.view.errors().size(), 2u);
        for (const std::string& error : rig.view.errors())
            EXPECT_NE(error.find("mysql://line/db"), std::string::npos) << error;
    }
    FlowRig rig(2, {{"SetDbUrl", "sqlite:line.db"}});
    rig.chooseImage(makeImage(4096));
    rig.openRow(0, 0);
    rig.openRow(3, 1);
    rig.gui->processStartDownload();
    ASSERT_TRUE(rig.pumpUntil([&] { return !rig.gui->burnStarted(); }));
    EXPECT_EQ(rig.view.databaseState, "数据库: 本机文件");
    const auto stored = SqliteProductionDb(rig.work.path() / "line.db").resultsSince({});
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(stored[0].entry.success && stored[1].entry.success);
    EXPECT_TRUE(rig.view.boxes.empty());
}

TEST(StationBurn, SetUserMacNeedsADatabaseAndGivesEachChipItsMac2) {
    {
        FlowRig rig(1, {{"SetUserMac", "1"}});
        rig.chooseImage(makeImage(4096));
        rig.openRow(0, 0);
        rig.gui->processStartDownload();
        EXPECT_FALSE(rig.gui->burnStarted()) << "no pool without a database";
        ASSERT_EQ(rig.view.errors().size(), 1u);
    }
    FlowRig rig(1, {{"SetUserMac", "1"}, {"SetDbUrl", "sqlite:line.db"}});
    {
        SqliteProductionDb pool(rig.work.path() / "line.db");
        pool.addMacBlock(0x0A1122000001ull, 3);
        // Left reserved by a zn417 of this station that died (its chip is in no row),
        // and held by a live one (this process stands in for it): the start settles
        // the first only.
        ASSERT_TRUE(pool.reserveMac({"02:00:00:00:00:0d", stationHostName(), "COM9", ""}));
        ASSERT_TRUE(
            pool.reserveMac({"02:00:00:00:00:0e", stationHostName(), "COM8", thisProcessOwner()}));
    }
    rig.chooseImage(makeImage(4096));
    rig.openRow(0, 0);
    rig.gui->processStartDownload();
    ASSERT_TRUE(rig.pumpUntil([&] { return !rig.gui->burnStarted(); }));
    SqliteProductionDb pool(rig.work.path() / "line.db");
    const auto stored = pool.resultsSince({});
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].entry.wifiMac2, "0a:11:22:00:00:03");
    const MacPoolCounts counts = pool.macCounts();
    EXPECT_EQ(std::vector({counts.free, counts.reserved, counts.burned, counts.quarantined}),
              std::vector<std::uint64_t>({0, 1, 1, 1}));
    EXPECT_EQ(pool.showMac(0x0A1122000001ull)->state, MacState::quarantined);
}

TEST(StationBurn, AStopCountsEachResultOnceAndLeavesTheChipsReady) {
    FlowRig rig(3, /*pace=*/true);
    GUI& gui = *rig.gui;
    rig.chooseImage(makeImage(256 * 1024));
    for (int i = 0; i < 3; ++i) rig.openRow(i, i);
    gui.processStartDownload();
    ASSERT_TRUE(rig.pumpUntil([&] {
        for (int i = 0; i < 3; ++i) {
            const RowBar& bar = rig.view.bars[static_cast<std::size_t>(i)];
            if (bar.state != RowBar::State::Progress || bar.value < 30) return false;
        }
        return true;
    }));
    gui.processStartDownload();  // stop
    EXPECT_FALSE(gui.burnStarted());
    EXPECT_EQ(rig.view.controls.startButton, (ControlState{true, "开始烧录"}));
    rig.pumpUntil([&] { return gui.queue().empty(); }, std::chrono::seconds(5));
    EXPECT_EQ(rig.view.failures, 3);
    EXPECT_EQ(rig.view.successes, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rig.view.reasons[static_cast<std::size_t>(i)], "已停止") << i;
        EXPECT_EQ(rig.view.bars[static_cast<std::size_t>(i)].state, RowBar::State::Error);
    }
    gui.processStartDownload();  // at once: every chip is ready
    ASSERT_TRUE(rig.pumpUntil([&] { return !gui.burnStarted(); }));
    EXPECT_EQ(rig.view.successes, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.view.reasons[static_cast<std::size_t>(i)], "");
    EXPECT_NE(readFile(rig.work.path() / "record.txt").find("Success:3 Fail:3"), std::string::npos);
}

constexpr std::size_t kRfOffset = 0x1FD000, kMacOffset = 0x1FE000, kRawOffset = 0x1F0000;

// A full burn keeping rf, mac and user_raw on one paced chip, stopped (by the stop
// button, a close press or the window's close) while its image goes over the wire.
struct KeptAreasRig : FlowRig {
    explicit KeptAreasRig(sim::ChipConfig config = quickChip())
        : FlowRig(1, /*pace=*/true, config) {
        gui->processBurnModeChoice(0);
        for (ControlId box : {ControlId::KeepRf, ControlId::KeepMac, ControlId::KeepRaw})
            gui->toggle(box, true);
        chooseImage(makeImage(512 * 1024));
        openRow(0, 0);
        areas = keptAreas();
    }
    std::string keptAreas() {
        return farm.chip(0).inspect([](sim::ChipModel& m) {
            std::string bytes;
            for (std::size_t offset : {kRfOffset, kMacOffset, kRawOffset})
                bytes.append(m.flash().begin() + static_cast<long>(offset),
                             m.flash().begin() + static_cast<long>(offset + 0x200));
            return bytes;
        });
    }
    bool transferRuns() {
        return pumpUntil([&] {
            return view.bars[0].state == RowBar::State::Progress && view.bars[0].value >= 30;
        });
    }
    std::string areas;
};

// From the write-back's meta mode on, every reply of the chip comes 600 ms late: the
// write-back of three areas takes several seconds, well past the stop's grace.
sim::ChipConfig slowWriteBack() {
    auto config = quickChip();
    config.faults.atStep = {sim::StepFault::Kind::Slow, "meta", 2};
    return config;
}

TEST(StationBurn, AStopLetsASlowWriteBackFinishAndTheRowStaysReady) {
    KeptAreasRig rig(slowWriteBack());
    GUI& gui = *rig.gui;
    gui.processStartDownload();
    ASSERT_TRUE(rig.transferRuns());
    gui.processStartDownload();  // stop
    // The window holds still while the write-back ends: it says so before it waits.
    ASSERT_EQ(rig.view.painted.size(), 1u);
    EXPECT_EQ(rig.view.painted[0].startButton, (ControlState{false, "正在停止..."}));
    EXPECT_EQ(rig.view.controls.startButton, (ControlState{true, "开始烧录"}));
    rig.pumpUntil([&] { return gui.queue().empty(); }, std::chrono::seconds(5));
    EXPECT_EQ(rig.view.failures, 1);
    const std::string why = gui.row(0).UartImp->JobFailText();
    EXPECT_EQ(why.rfind("job stopped; kept areas written back", 0), 0u) << why;
    EXPECT_TRUE(rig.keptAreas() == rig.areas);
    EXPECT_TRUE(gui.row(0).UartStat());
    EXPECT_EQ(rig.view.controls.rows[0].openButton.caption, "关闭");

    rig.farm.chip(0).inspect([](sim::ChipModel& m) { m.config().faults.replyDelayMs = 0; });
    gui.processStartDownload();  // the next start, without reopening the port
    ASSERT_TRUE(rig.pumpUntil([&] { return !gui.burnStarted(); }));
    EXPECT_EQ(rig.view.successes, 1) << rig.view.reasons[0];
    EXPECT_TRUE(rig.keptAreas() == rig.areas);
    EXPECT_TRUE(rig.view.errors().empty());
}

// A close press on a burning row asks; No leaves the burn alone, Yes stops it safely
// (the areas back on the chip, the result counted and recorded) and then closes.
TEST(StationBurn, AClosePressOnABurningRowAsksThenStopsItBeforeClosing) {
    KeptAreasRig rig;
    GUI& gui = *rig.gui;
    gui.processStartDownload();
    ASSERT_TRUE(rig.transferRuns());
    rig.view.answers = {false};
    gui.processOpenCloseUartButton(0);
    ASSERT_EQ(rig.view.boxes.size(), 1u);
    EXPECT_EQ(rig.view.boxes[0],
              (Box{Box::Icon::Question, "提示",
                   "串口 " + gui.row(0).COM() + " 正在烧录。\n停止它的烧录，记录结果后关闭串口吗？",
                   Box::Buttons::YesNo}));
    EXPECT_TRUE(gui.row(0).UartStat());
    EXPECT_TRUE(gui.burnStarted());

    rig.view.answers = {true};
    gui.processOpenCloseUartButton(0);
    EXPECT_FALSE(gui.row(0).UartStat());
    EXPECT_EQ(rig.view.controls.rows[0].openButton.caption, "打开");
    EXPECT_EQ(rig.view.failures, 1);
    const std::string why = gui.row(0).UartImp->JobFailText();
    EXPECT_EQ(why.rfind("job stopped; kept areas written back", 0), 0u) << why;
    EXPECT_TRUE(rig.keptAreas() == rig.areas);
    EXPECT_NE(readFile(rig.work.path() / "record.txt").find("Success:0 Fail:1"), std::string::npos);
    EXPECT_FALSE(gui.burnStarted());
    EXPECT_EQ(rig.view.controls.startButton.caption, "开始烧录");
}

// The window's close while a burn runs asks; No keeps the window and the burn, Yes
// stops the burn safely, records its result and saves the settings before it goes.
TEST(StationBurn, ClosingTheWindowMidBurnAsksThenRecordsEveryResult) {
    KeptAreasRig rig;
    GUI& gui = *rig.gui;
    gui.processStartDownload();
    ASSERT_TRUE(rig.transferRuns());
    rig.view.answers = {false};
    EXPECT_FALSE(gui.CloseWindowsHdl());
    EXPECT_FALSE(gui.closed());
    EXPECT_TRUE(gui.burnStarted());
    rig.view.answers = {true};
    EXPECT_TRUE(gui.CloseWindowsHdl());
    EXPECT_TRUE(gui.closed());
    ASSERT_EQ(rig.view.boxes.size(), 2u);
    EXPECT_EQ(rig.view.boxes[1],
              (Box{Box::Icon::Question, "提示", "正在烧录。\n停止所有烧录，记录结果后关闭窗口吗？",
                   Box::Buttons::YesNo}));
    EXPECT_FALSE(gui.row(0).UartImp->GetUartThreadStatus());
    EXPECT_EQ(rig.view.failures, 1);
    EXPECT_NE(readFile(rig.work.path() / "record.txt").find("Success:0 Fail:1"), std::string::npos);
    EXPECT_TRUE(rig.keptAreas() == rig.areas);
    DLTCFG saved(DLTCFG::LoadOnly{}, rig.work.path() / "download_cfg.ini");
    EXPECT_EQ(saved.ReadCfgByName("SetBurnAll"), "0");
}

TEST(StationReadBack, SavesTheFlashAndHoldsEveryPortUntilItEnds) {
    FlowRig rig(2, /*pace=*/true, quickChip(), {}, {{"BinFileSize", "65536"}});
    GUI& gui = *rig.gui;
    rig.openRow(0, 0);
    rig.openRow(1, 1);
    const auto target = rig.work.path() / "flash.bin";
    rig.view.files.push_back(target.string());
    gui.proecessReadBackFlash(0);
    EXPECT_EQ(rig.view.lastFilters, std::vector<std::string>{"BIN (*.bin)"});
    // Held from the press on, not only from the start event.
    EXPECT_FALSE(rig.view.controls.startButton.enabled);
    EXPECT_FALSE(rig.view.controls.rows[1].openButton.enabled);
    EXPECT_FALSE(rig.view.controls.securityBootButton.enabled);
    ASSERT_TRUE(
        rig.pumpUntil([&] { return rig.view.controls.rows[0].readButton.caption == "读取中..."; }));
    gui.proecessEfuseConfigure();  // the same chip: refused, naming what runs
    gui.processStartDownload();
    // A close press that reaches the row anyway (its button is disabled) closes
    // nothing under the read.
    gui.processOpenCloseUartButton(0);
    EXPECT_TRUE(gui.row(0).UartStat());
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.view.texts(Box::Icon::Information).size() == 1; }));
    EXPECT_EQ(rig.view.texts(Box::Icon::Information)[0], "读取完毕");
    const std::string busy = "串口 " + rig.farm.chip(0).devicePath() + " 正在读取Flash，请等它结束";
    EXPECT_EQ(rig.view.errors(), (std::vector<std::string>{busy, "檔案不存在", busy}));
    EXPECT_TRUE(gui.row(0).UartStat());
    EXPECT_TRUE(readFile(target) == rig.chipFlash(0, 64 * 1024));
    EXPECT_EQ(rig.view.controls, gui.controls());
    EXPECT_TRUE(rig.view.controls.startButton.enabled);
    EXPECT_EQ(rig.view.controls.rows[0].readButton, (ControlState{true, "读取Flash"}));
}

TEST(StationReadBack, RefusedOnAPortThatBurns) {
    FlowRig rig(1, /*pace=*/true, quickChip(), {}, {{"BinFileSize", "4096"}});
    GUI& gui = *rig.gui;
    rig.chooseImage(makeImage(512 * 1024));
    rig.openRow(0, 0);
    gui.processStartDownload();
    rig.view.files.push_back((rig.work.path() / "flash.bin").string());
    gui.proecessReadBackFlash(0);
    EXPECT_EQ(rig.view.errors(), std::vector<std::string>{"串口 " + rig.farm.chip(0).devicePath() +
                                                          " 正在烧录，请等它结束"});
    EXPECT_EQ(rig.view.files.size(), 1u);  // the chooser never opened
    gui.processStartDownload();            // stop
    EXPECT_FALSE(gui.burnStarted());
}

TEST(StationKeyBurning, RefusalsFirstThenRowsTwoAndFiveBurnOneAfterTheOther) {
    FlowRig rig(2);
    GUI& gui = *rig.gui;
    const auto shortKey = rig.work.path() / "short.key";
    writeFile(shortKey, makeImage(20, 11));
    rig.view.files.push_back(shortKey.string());
    gui.processSecurityKeyOpenButten();
    gui.processSecurityBootButten();  // a key too short, told in the operator's words
    const std::string key = makeImage(40, 11);
    writeFile(rig.work.path() / "pub.key", key);
    rig.view.files.push_back((rig.work.path() / "pub.key").string());
    gui.processSecurityKeyOpenButten();
    gui.processSecurityBootButten();  // not ticked
    rig.view.answers = {true, true, true};
    gui.toggle(ControlId::SecurityBoot, true);
    gui.processSecurityBootButten();  // no port open
    EXPECT_EQ(rig.view.errors(),
              (std::vector<std::string>{
                  "公钥文件 " + shortKey.string() + " 只有 20 字节；公钥需要 36 字节",
                  "Please Enable SecurityBoot checkbox", "没有开打任何串口"}));
    EXPECT_TRUE(rig.view.controls.securityBootButton.enabled);

    rig.openRow(2, 0);
    rig.openRow(5, 1);
    gui.processSecurityBootButten();
    EXPECT_FALSE(rig.view.controls.securityBootButton.enabled);  // from the press on
    EXPECT_FALSE(rig.view.controls.startButton.enabled);
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.view.texts(Box::Icon::Information).size() == 1; }));
    EXPECT_EQ(rig.view.texts(Box::Icon::Information)[0], "写入完毕");
    EXPECT_EQ(rig.view.errors().size(), 3u);
    EXPECT_EQ(rig.view.controls.securityBootButton, (ControlState{true, "安全加密..."}));
    EXPECT_TRUE(rig.view.controls.startButton.enabled);
    for (int r : {2, 5}) {
        EfuseCtrl image;
        image.readAll(*gui.row(r).UartImp);
        EXPECT_EQ(image.getEfuseValue("SECURE_KEY"), keyAsRead(key)) << r;
    }
}

// Each chip of the rig names itself: WIFI_MAC1 0N:00:00:00:5a:02 for chip N - 1.
void giveChipsTheirMac1(FlowRig& rig, int chips) {
    for (int i = 0; i < chips; ++i)
        rig.farm.chip(i).inspect([i](sim::ChipModel& m) {
            m.efuse().burnWord(0, 7, 0x00005a02U);
            m.efuse().burnWord(0, 8, static_cast<std::uint32_t>(i + 1) << 8);
        });
}

// What a chip's eFuse holds, and how many program commands it ever took.
struct ChipFuses {
    sim::EfuseModel::Image raw;
    std::ptrdiff_t programs;
    bool operator==(const ChipFuses&) const = default;
};

ChipFuses chipFuses(FlowRig& rig, int chip) {
    return rig.farm.chip(chip).inspect([](sim::ChipModel& m) {
        const auto lines = m.commandLines();
        return ChipFuses{m.efuse().rawImage(),
                         std::count(lines.begin(), lines.end(), "regw 0xc2000110 0x1000")};
    });
}

const EfuseDialogAnswer kMac2AndSwd{"aa:bb:cc:dd:ee:ff", "0123456789abcdef0011223344556677"};

// Presses "写入Efuse", says yes to the confirmation and waits for the write's end.
void writeAndWait(FlowRig& rig) {
    rig.view.answers = {true};
    rig.gui->proecessEfuseWrite();
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.view.controls.efuseWrite.enabled; }));
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.view.boxes.size() > 1; }));
}

TEST(StationEfuse, TheWriteProgramsOnlyTheBitsTheFieldsAddIntoTheChipThatWasRead) {
    FlowRig rig(2, false, unprogrammedChip());
    giveChipsTheirMac1(rig, 2);
    rig.farm.chip(1).inspect([](sim::ChipModel& m) { m.efuse().burnWord(0, 10, 0x00000f00U); });
    rig.openRow(1, 1);  // row 0 closed: the first open row is read
    rig.view.efuseAnswers.push_back(kMac2AndSwd);
    rig.gui->proecessEfuseConfigure();
    ASSERT_EQ(rig.view.efuseFields.size(), 1u);
    EXPECT_EQ(rig.view.efuseFields[0].mac2, "00:00:00:00:00:00");
    EXPECT_TRUE(rig.view.efuseFields[0].mac2Editable);
    const ChipFuses before = chipFuses(rig, 1);

    writeAndWait(rig);
    const std::string port = rig.farm.chip(1).devicePath();
    EXPECT_EQ(rig.view.texts(Box::Icon::Warning),
              std::vector<std::string>{"Are you sure write to efuse ?\n串口: " + port +
                                       "\n写入: MAC2 aa:bb:cc:dd:ee:ff, SWD Key（" +
                                       std::to_string(34 + 56) + " 位，不可撤销）"});
    EXPECT_TRUE(rig.view.errors().empty()) << rig.view.errors().front();
    EXPECT_EQ(
        rig.view.texts(Box::Icon::Information).back(),
        "串口 " + port + " 写入Efuse成功：MAC2 aa:bb:cc:dd:ee:ff, SWD Key（90 位，已读回核对）");
    EXPECT_EQ(rig.view.controls.efuseWrite.caption, "写入Efuse");

    // The chip keeps its own bits, programmed once; only the fields' bits were sent.
    EfuseCtrl expected;
    expected.efuseBytes = before.raw;
    expected.setEfuseValue("WIFI_MAC2", {0xff, 0xee, 0xdd, 0xcc, 0xbb, 0xaa});
    expected.setEfuseValue("SWD_KEY", *swdFieldOf(kMac2AndSwd.swdKey));
    const ChipFuses after = chipFuses(rig, 1);
    EXPECT_TRUE(std::equal(after.raw.begin(), after.raw.end(), expected.efuseBytes.begin()));
    EXPECT_EQ(after.programs - before.programs, 90);
}

// The write is refused, with a box that says why, and nothing reaches any chip,
// unless it goes into the chip that was read, with bits still to add.
TEST(StationEfuse, TheWriteIsRefusedForAnyChipButTheOneReadAndWithNothingToAdd) {
    struct Case {
        const char* what;
        bool efuseConf;                           // EfuseConf read row 0's chip first
        std::function<void(FlowRig&)> meanwhile;  // between the read and the press
        const char* refusal;
    };
    const Case cases[] = {
        {"no EfuseConf", false, {}, "没有读取Efuse"},
        {"row 1 closed", true, [](FlowRig& r) { r.gui->processOpenCloseUartButton(0); },
         "已关闭：只写入读取的那颗芯片"},
        {"its chip swapped", true,
         [](FlowRig& r) {
             // Another chip in the socket, answering at the working rate.
             r.farm.chip(0).inspect(
                 [](sim::ChipModel& m) { m.efuse().burnWord(0, 7, 0x00770000U); });
         },
         "已不是读取的那颗芯片（读取时 WIFI_MAC1 01:00:00:00:5a:02，现在 01:00:00:77:5a:02）"},
        {"twice in a row", true, [](FlowRig& r) { writeAndWait(r); }, "没有需要写入的内容"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlowRig rig(2, false, unprogrammedChip());
        giveChipsTheirMac1(rig, 2);
        rig.openRow(0, 0);
        rig.openRow(1, 1);
        if (c.efuseConf) {
            rig.view.efuseAnswers.push_back(kMac2AndSwd);
            rig.gui->proecessEfuseConfigure();
        }
        if (c.meanwhile) c.meanwhile(rig);
        const ChipFuses before[] = {chipFuses(rig, 0), chipFuses(rig, 1)};
        const std::size_t boxes = rig.view.boxes.size();
        const std::size_t asked = rig.view.texts(Box::Icon::Warning).size();

        rig.view.answers = {true};
        rig.gui->proecessEfuseWrite();
        ASSERT_EQ(rig.view.boxes.size(), boxes + 1);
        EXPECT_EQ(rig.view.boxes.back().icon, Box::Icon::Error);
        EXPECT_NE(rig.view.boxes.back().text.find(c.refusal), std::string::npos)
            << rig.view.boxes.back().text;
        EXPECT_EQ(rig.view.texts(Box::Icon::Warning).size(), asked) << "refused before asking";
        EXPECT_TRUE(rig.view.controls.efuseWrite.enabled);
        rig.pumpUntil([] { return false; }, std::chrono::seconds(1));
        EXPECT_TRUE(chipFuses(rig, 0) == before[0]);
        EXPECT_TRUE(chipFuses(rig, 1) == before[1]);
    }
}

// The confirmation is up for as long as the operator thinks: a chip pulled and
// another put in meanwhile is found by the worker's read just before the first bit.
TEST(StationEfuse, AChipSwappedWhileTheConfirmationIsUpGetsNothing) {
    FlowRig rig(1, false, unprogrammedChip());
    giveChipsTheirMac1(rig, 1);
    rig.openRow(0, 0);
    rig.view.efuseAnswers.push_back(kMac2AndSwd);
    rig.gui->proecessEfuseConfigure();
    rig.view.onBox = [&rig](const Box& box) {
        if (box.icon != Box::Icon::Warning) return;
        rig.farm.chip(0).inspect([](sim::ChipModel& m) { m.efuse().burnWord(0, 7, 0x00770000U); });
    };
    writeAndWait(rig);
    ASSERT_EQ(rig.view.texts(Box::Icon::Warning).size(), 1u);
    ASSERT_EQ(rig.view.errors().size(), 1u);
    EXPECT_NE(rig.view.errors()[0].find("已烧写 0 位"), std::string::npos) << rig.view.errors()[0];
    EXPECT_NE(rig.view.errors()[0].find("插座中已不是读取的那颗芯片（读取时 WIFI_MAC1 "
                                        "01:00:00:00:5a:02，现在 01:00:00:77:5a:02）"),
              std::string::npos)
        << rig.view.errors()[0];
    EXPECT_EQ(chipFuses(rig, 0).programs, 0);
    EXPECT_TRUE(rig.view.controls.efuseWrite.enabled);
}

// A chip that takes fewer bits than were sent: the box says so in the operator's
// words, the missing bytes as the chip reads them.
TEST(StationEfuse, BitsTheChipDoesNotHoldAfterTheWriteAreToldInTheOperatorsWords) {
    sim::ChipConfig config = unprogrammedChip();
    config.faults.efuseBitsThenSag = 5;
    FlowRig rig(1, false, config);
    giveChipsTheirMac1(rig, 1);
    rig.openRow(0, 0);
    rig.view.efuseAnswers.push_back(kMac2AndSwd);
    rig.gui->proecessEfuseConfigure();
    writeAndWait(rig);
    ASSERT_EQ(rig.view.errors().size(), 1u);
    const std::string box = rig.view.errors()[0];
    EXPECT_EQ(box.rfind("串口 " + rig.farm.chip(0).devicePath() + " 写入Efuse失败：", 0), 0u)
        << box;
    EXPECT_NE(box.find("。读回的Efuse缺少已写入的位: byte "), std::string::npos) << box;
}

// The dialog runs the UI loop: clicks the view had queued may close row 1 and read
// row 2's chip meanwhile. What was typed for row 1's chip is then stored nowhere, so
// no write can give it to row 2's.
TEST(StationEfuse, FieldsTypedForOneChipAreNotStoredIntoAnImageReadMeanwhile) {
    FlowRig rig(2, false, unprogrammedChip());
    giveChipsTheirMac1(rig, 2);
    rig.openRow(0, 0);
    rig.openRow(1, 1);
    rig.view.efuseAnswers.push_back(kMac2AndSwd);
    rig.view.onEfuseDialog = [&rig] {
        rig.gui->processOpenCloseUartButton(0);
        rig.gui->proecessEfuseConfigure();  // its own dialog cancelled
    };
    rig.gui->proecessEfuseConfigure();
    ASSERT_EQ(rig.view.efuseFields.size(), 2u);
    EXPECT_EQ(rig.view.errors(),
              std::vector<std::string>{"Efuse 已重新读取（串口 " + rig.farm.chip(1).devicePath() +
                                       "），此前输入的内容未保存"});
    const ChipFuses before = chipFuses(rig, 1);
    rig.view.answers = {true};
    rig.gui->proecessEfuseWrite();
    rig.pumpUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_TRUE(chipFuses(rig, 1) == before);
}

// The confirmation runs the UI loop too: clicks the view had queued may close the
// row, or close and open it again (a new link on the port). A closed row gets
// nothing; one opened again is written through its link as it is now.
TEST(StationEfuse, TheWriteTakesTheRowAsItIsAfterTheConfirmation) {
    struct Case {
        const char* what;
        int presses;  // on the row's open/close button while the box is up
        bool written;
    };
    for (const Case& c : {Case{"closed", 1, false}, Case{"closed and opened again", 2, true}}) {
        SCOPED_TRACE(c.what);
        FlowRig rig(1, false, unprogrammedChip());
        giveChipsTheirMac1(rig, 1);
        rig.openRow(0, 0);
        rig.view.efuseAnswers.push_back(kMac2AndSwd);
        rig.gui->proecessEfuseConfigure();
        rig.view.onBox = [&rig, &c](const Box& box) {
            if (box.icon != Box::Icon::Warning) return;
            for (int i = 0; i < c.presses; ++i) rig.gui->processOpenCloseUartButton(0);
        };
        rig.view.answers = {true};
        rig.gui->proecessEfuseWrite();
        rig.view.onBox = {};
        ASSERT_TRUE(rig.pumpUntil([&] { return rig.view.boxes.size() == 2; }));
        ASSERT_TRUE(rig.pumpUntil([&] { return rig.view.controls.efuseWrite.enabled; }));
        EXPECT_EQ(rig.view.boxes.back().icon, c.written ? Box::Icon::Information : Box::Icon::Error)
            << rig.view.boxes.back().text;
        if (!c.written) {
            EXPECT_NE(rig.view.boxes.back().text.find("已关闭"), std::string::npos)
                << "refused before any worker: " << rig.view.boxes.back().text;
        }
        EXPECT_EQ(chipFuses(rig, 0).programs, c.written ? 90 : 0);
    }
}

// Opened again after the write, both fields are written: Ok has nothing left to store.
TEST(StationEfuse, TheDialogOverWrittenFieldsHasNothingLeftToStore) {
    FlowRig rig(1, false, unprogrammedChip());
    giveChipsTheirMac1(rig, 1);
    rig.openRow(0, 0);
    rig.view.efuseAnswers.push_back(kMac2AndSwd);
    rig.gui->proecessEfuseConfigure();
    writeAndWait(rig);
    rig.view.efuseAnswers.push_back(EfuseDialogAnswer{"", ""});
    rig.gui->proecessEfuseConfigure();
    ASSERT_EQ(rig.view.efuseFields.size(), 2u);
    EXPECT_EQ(rig.view.efuseFields[1].mac2, "mac2 already written");
    EXPECT_FALSE(rig.view.efuseFields[1].mac2Editable);
    EXPECT_FALSE(rig.view.efuseFields[1].swdEditable);
    ASSERT_EQ(rig.view.errors().size(), 1u);
    EXPECT_NE(rig.view.errors()[0].find("nothing left to write"), std::string::npos);
}

// Chips that an operator swaps after each burn; the socket stays empty long enough
// for the port to see it (two looks, about a second).
sim::ChipConfig swappedChip() {
    auto config = quickChip();
    config.swap = {.awayMs = 1500, .spreadMs = 300, .idleMs = 300};
    return config;
}

// A chip by its socket and its WIFI_MAC1: every chip the operator puts in has its own.
using ChipId = std::tuple<int, std::uint32_t, std::uint32_t>;

ChipId chipId(int socket, const sim::ChipModel& m) {
    return {socket, m.efuse().word(0, 7), m.efuse().word(0, 8)};
}

struct ContinuousRig : FlowRig {
    explicit ContinuousRig(const std::function<void(int, sim::ChipConfig&)>& tune = {},
                           const Settings& settings = {})
        : FlowRig(2, /*pace=*/false, swappedChip(), tune, settings) {
        for (int i = 0; i < 2; ++i) {
            farm.chip(i).onChipRemoved([this, i](const sim::ChipModel& m) {
                std::lock_guard guard(lock);
                if (m.xmodemTransfers() > 0) burned.insert(chipId(i, m));
            });
        }
        gui->toggle(ControlId::ContinueBurn, true);
        chooseImage(makeImage(64 * 1024));
        for (int i = 0; i < 2; ++i) openRow(i, i);
    }
    // The chips' threads outlive what their callbacks fill in.
    ~ContinuousRig() {
        for (int i = 0; i < 2; ++i) farm.chip(i).onChipRemoved({});
    }
    ContinuousRig(const ContinuousRig&) = delete;
    ContinuousRig& operator=(const ContinuousRig&) = delete;
    // Runs the poll until `done`, keeping every status text the rows showed.
    bool pumpSeeing(const std::function<bool()>& done) {
        return pumpUntil([&] {
            for (int i = 0; i < 2; ++i) seen[i].insert(view.reasons[static_cast<std::size_t>(i)]);
            return done();
        });
    }
    // The chips that took an image: those taken away and those in the sockets. A chip
    // taken away stays the socket's model until the next one is put in, so it is seen
    // both ways, and counted once.
    int chipsBurned() {
        for (int i = 0; i < 2; ++i) {
            const auto id = farm.chip(i).inspect([i](sim::ChipModel& m) {
                return m.xmodemTransfers() > 0 ? std::optional(chipId(i, m)) : std::nullopt;
            });
            std::lock_guard guard(lock);
            if (id) burned.insert(*id);
        }
        std::lock_guard guard(lock);
        return static_cast<int>(burned.size());
    }

    std::mutex lock;
    std::set<ChipId> burned;
    std::array<std::set<std::string>, 2> seen;
};

TEST(StationContinuous, EachSwappedChipIsCountedOnceAndTheStopGivesTheControlsBack) {
    ContinuousRig rig;
    GUI& gui = *rig.gui;
    EXPECT_EQ(gui.settings().ReadCfgByName("SetContinueBurn"), "1");
    EXPECT_TRUE(rig.view.controls.continueBurn.checked);
    gui.processStartDownload();
    EXPECT_EQ(rig.view.controls.startButton, (ControlState{true, "停止烧录"}));
    EXPECT_FALSE(rig.view.controls.continueBurn.enabled);
    EXPECT_FALSE(rig.view.controls.rows[0].openButton.enabled);

    // Stopped while both chips wait to be swapped: no burn is cut short.
    const std::string done = "完成，请更换芯片";
    ASSERT_TRUE(rig.pumpSeeing([&] {
        return rig.view.successes >= 5 && rig.view.reasons[0] == done &&
               rig.view.reasons[1] == done;
    }));
    const int swapsAtStop = rig.farm.chip(0).swaps();
    gui.processStartDownload();
    EXPECT_FALSE(gui.burnStarted());
    rig.pumpUntil([&] { return gui.queue().empty(); }, std::chrono::seconds(5));
    EXPECT_EQ(rig.view.controls.startButton, (ControlState{true, "开始烧录"}));
    EXPECT_TRUE(rig.view.controls.continueBurn.enabled);
    EXPECT_EQ(rig.view.controls.rows[0].openButton, (ControlState{true, "关闭"}));
    // The operator takes the burned chip away after the stop too, and it is counted
    // while its socket is empty (unless it was already back).
    ASSERT_TRUE(rig.pumpUntil(
        [&] { return rig.farm.chip(0).chipAway() || rig.farm.chip(0).swaps() > swapsAtStop; }));
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(rig.seen[i].count("等待芯片")) << i;
        EXPECT_TRUE(rig.seen[i].count(done)) << i;
        EXPECT_TRUE(gui.row(i).UartStat()) << i;
        EXPECT_GE(rig.farm.chip(i).swaps(), 2) << i;
    }
    // Every chip burned once and counted once, no more and no fewer.
    EXPECT_EQ(rig.view.successes, rig.chipsBurned());
    EXPECT_EQ(rig.view.failures, 0);
    EXPECT_NE(readFile(rig.work.path() / "record.txt")
                  .find("Success:" + std::to_string(rig.view.successes) + " Fail:0"),
              std::string::npos);
    EXPECT_TRUE(rig.view.errors().empty());
}

TEST(StationContinuous, AStopEndsAJobThatHangsAndCountsItsChipOnceAsFailed) {
    // Chip 1 stops answering when it is asked into meta mode: its job waits out the
    // replies of that exchange (about 20 s) and does not see the stop meanwhile.
    ContinuousRig rig([](int i, sim::ChipConfig& c) {
        if (i == 1) c.faults.atStep = {sim::StepFault::Kind::Silent, "meta", 1};
    });
    GUI& gui = *rig.gui;
    gui.processStartDownload();
    const std::string done = "完成，请更换芯片";
    ASSERT_TRUE(rig.pumpSeeing([&] {
        return rig.view.reasons[0] == done &&
               rig.farm.chip(1).inspect([](sim::ChipModel& m) { return m.stepFaultBegun(); });
    }));
    const auto pressed = std::chrono::steady_clock::now();
    gui.processStartDownload();
    // Only a hang guard: waiting for the job would take the whole exchange.
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(15));
    EXPECT_EQ(rig.view.controls.startButton, (ControlState{true, "开始烧录"}));
    rig.pumpUntil([&] { return gui.queue().empty(); }, std::chrono::seconds(5));

    // The hung chip is one failure; every chip of the other row one success.
    EXPECT_EQ(rig.view.failures, 1);
    EXPECT_EQ(rig.view.successes, rig.chipsBurned());
    EXPECT_NE(readFile(rig.work.path() / "record.txt")
                  .find("Success:" + std::to_string(rig.view.successes) + " Fail:1"),
              std::string::npos);
    EXPECT_NE(rig.view.reasons[1].find("失败，请更换芯片"), std::string::npos);
    // Every row stays open after a stop, also the one whose chip does not answer.
    EXPECT_TRUE(gui.row(1).UartStat());
    EXPECT_TRUE(gui.row(0).UartStat());
}

TEST(StationContinuous, ARowWhoseAdapterIsGoneShowsItAndAStopEndsItWhileTheOtherGoesOn) {
    ContinuousRig rig([](int i, sim::ChipConfig& c) {
        if (i == 1) c.faults.cutAfterBlocks = 2;
    });
    GUI& gui = *rig.gui;
    gui.processStartDownload();
    ASSERT_TRUE(rig.pumpSeeing([&] { return gui.row(1).state() == RowState::AdapterGone; }));
    const std::int64_t before = rig.view.successes;
    ASSERT_TRUE(rig.pumpSeeing([&] { return rig.view.successes >= before + 2; }));
    EXPECT_EQ(rig.view.failures, 1);
    EXPECT_TRUE(gui.burnStarted());
    EXPECT_EQ(rig.view.controls.startButton.caption, "停止烧录");
    // Gone, not closed: the failed chip's reason and that the row waits for its adapter.
    const std::string why = rig.view.reasons[1];
    EXPECT_NE(why.find("串口适配器已拔出 (" + rig.farm.chip(1).devicePath() + ")"),
              std::string::npos)
        << why;
    EXPECT_NE(why.find("等待适配器重新接入"), std::string::npos) << why;
    EXPECT_EQ(rig.view.bars[1].state, RowBar::State::Error);
    EXPECT_EQ(gui.row(1).state(), RowState::AdapterGone);
    EXPECT_EQ(rig.view.controls.rows[1].openButton, (ControlState{false, "关闭"}));
    EXPECT_TRUE(gui.row(0).UartStat());
    // The stop ends the waiting row at once; the row goes on looking by itself.
    gui.processStartDownload();
    EXPECT_EQ(rig.view.controls.startButton, (ControlState{true, "开始烧录"}));
    EXPECT_EQ(gui.row(1).state(), RowState::AdapterGone);
    EXPECT_EQ(rig.view.controls.rows[1].openButton, (ControlState{true, "关闭"}));
    EXPECT_EQ(rig.view.controls.rows[1].portList.enabled, false);
    // Its close press stops the looking.
    gui.processOpenCloseUartButton(1);
    EXPECT_EQ(gui.row(1).state(), RowState::Closed);
    EXPECT_EQ(rig.view.controls.rows[1].openButton, (ControlState{true, "打开"}));
}

// Without reopening its port, a row burns the chip in its socket at the next start:
// the same chip, a failed one re-seated, or another put in (both just powered up).
TEST(StationBurn, TheNextStartBurnsTheChipInTheSocketWhateverCameBetween) {
    struct Case {
        const char* what;
        bool firstFails;  // every block of the first burn arrives corrupted
        std::function<void(sim::SimulatedChip&)> between;
    };
    const Case cases[] = {
        {"the same chip stays", false, {}},
        {"the failed chip re-seated", true,
         [](sim::SimulatedChip& socket) { socket.putIn(socket.takeOut()); }},
        {"another chip put in", false,
         [](sim::SimulatedChip& socket) {
             socket.takeOut();
             sim::ChipConfig other = quickChip();
             other.wifiMac1 += 5;
             socket.putIn(sim::ChipModel(other));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlowRig rig(1);
        GUI& gui = *rig.gui;
        gui.processBurnModeChoice(0);
        const std::string image = makeImage(64 * 1024);
        rig.chooseImage(image);
        rig.openRow(0, 0);
        if (c.firstFails)
            rig.farm.chip(0).inspect([](sim::ChipModel& m) { m.config().faults.corruptRate = 1; });
        gui.processStartDownload();
        ASSERT_TRUE(rig.pumpUntil([&] { return !gui.burnStarted(); }));
        rig.farm.chip(0).inspect([](sim::ChipModel& m) { m.config().faults.corruptRate = 0; });
        if (c.between) c.between(rig.farm.chip(0));

        gui.processStartDownload();
        ASSERT_TRUE(rig.pumpUntil([&] { return !gui.burnStarted(); }));
        const int failed = c.firstFails ? 1 : 0;
        EXPECT_EQ(rig.view.successes, 2 - failed) << rig.view.reasons[0];
        EXPECT_EQ(rig.view.failures, failed);
        EXPECT_TRUE(rig.chipFlash(0, image.size()) == image);
        EXPECT_TRUE(rig.view.errors().empty()) << rig.view.errors().front();
    }
}

// A port works at the rate it was opened with: a rate chosen afterwards is for the
// ports opened next. Each chip is burned at its port's rate, one-shot and continuous,
// and the trace says that rate and the socket (a pseudo-terminal's: its name).
TEST(StationBurn, ARateChosenAfterTheOpenWaitsForTheNextOpenAndTheTraceSaysSo) {
    const Settings traced = {{"SetTraceFile", "trace.jsonl"}};
    auto chooseSlowerRate = [](FlowRig& rig) { rig.gui->processBaudrateChoice("115200"); };
    auto expectBurnedAtTheOpenRate = [](FlowRig& rig) {
        const std::string trace = readFile(rig.work.path() / "trace.jsonl");
        EXPECT_NE(trace.find("\"rate\":921600"), std::string::npos) << trace;
        EXPECT_EQ(trace.find("\"rate\":115200"), std::string::npos) << trace;
        std::istringstream lines(trace);
        for (std::string line; std::getline(lines, line);) {
            const auto json = nlohmann::json::parse(line);
            EXPECT_EQ(json["socket"], json["port"]) << line;
        }
    };
    {
        SCOPED_TRACE("one-shot");
        FlowRig rig(1, traced);
        rig.chooseImage(makeImage(8 * 1024));
        rig.openRow(0, 0);
        chooseSlowerRate(rig);
        rig.gui->processStartDownload();
        ASSERT_TRUE(rig.pumpUntil([&] { return !rig.gui->burnStarted(); }));
        EXPECT_EQ(rig.view.successes, 1) << rig.view.reasons[0];
        expectBurnedAtTheOpenRate(rig);
        EXPECT_EQ(rig.farm.chip(0).inspect([](sim::ChipModel& m) { return m.baudrate(); }),
                  921600u);
    }
    {
        SCOPED_TRACE("continuous");
        ContinuousRig rig({}, traced);
        chooseSlowerRate(rig);
        rig.gui->processStartDownload();
        ASSERT_TRUE(rig.pumpSeeing([&] { return rig.view.successes >= 2; }));
        rig.gui->processStartDownload();  // stop
        EXPECT_EQ(rig.view.failures, 0);
        expectBurnedAtTheOpenRate(rig);
    }
}

// The close press's question runs the UI loop: the burn may end meanwhile and a
// read-back (a click the view had queued) take the row. Yes then closes no port
// under that read.
TEST(StationBurn, AClosePressWhoseBurnEndedWhileItAskedLeavesAReadBackThatTookTheRow) {
    FlowRig rig(1, /*pace=*/true, quickChip(), {}, {{"BinFileSize", "262144"}});
    GUI& gui = *rig.gui;
    rig.chooseImage(makeImage(64 * 1024));
    rig.openRow(0, 0);
    const auto target = rig.work.path() / "flash.bin";
    gui.processStartDownload();
    rig.view.onBox = [&](const Box& box) {
        if (box.buttons != Box::Buttons::YesNo) return;
        ASSERT_TRUE(rig.pumpUntil([&] { return !gui.burnStarted(); }));
        rig.view.files.push_back(target.string());
        gui.proecessReadBackFlash(0);
    };
    rig.view.answers = {true};
    gui.processOpenCloseUartButton(0);
    rig.view.onBox = {};
    ASSERT_TRUE(rig.pumpUntil([&] { return !isHold(gui.row(0).state()); }));
    EXPECT_EQ(rig.view.texts(Box::Icon::Information), std::vector<std::string>{"读取完毕"});
    EXPECT_TRUE(readFile(target) == rig.chipFlash(0, 256 * 1024));
    EXPECT_TRUE(gui.row(0).UartStat());
    EXPECT_EQ(rig.view.successes, 1);
}

// A row opened while another burns continuously may run a read-back: the adapter of
// the continuous port pulled meanwhile leaves the port under that read alone.
TEST(StationContinuous, AnAdapterGoneOnTheLastPortLeavesAReadBackOnARowOpenedMeanwhileAlone) {
    FlowRig rig(2, /*pace=*/true, quickChip(), {}, {{"BinFileSize", "524288"}});
    GUI& gui = *rig.gui;
    gui.toggle(ControlId::ContinueBurn, true);
    rig.chooseImage(makeImage(16 * 1024));
    rig.openRow(1, 1);
    gui.processStartDownload();
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.view.successes == 1; }));
    rig.openRow(0, 0);
    const auto target = rig.work.path() / "flash.bin";
    rig.view.files.push_back(target.string());
    gui.proecessReadBackFlash(0);
    ASSERT_TRUE(rig.pumpUntil([&] { return gui.row(0).state() == RowState::Reading; }));
    rig.farm.chip(1).inspect([](sim::ChipModel& m) { m.config().faults.cutAfterBytes = 0; });
    ASSERT_TRUE(rig.pumpUntil([&] { return gui.row(1).state() == RowState::AdapterGone; }));
    ASSERT_TRUE(rig.pumpUntil([&] { return gui.row(0).state() != RowState::Reading; }));
    EXPECT_EQ(rig.view.texts(Box::Icon::Information), std::vector<std::string>{"读取完毕"});
    EXPECT_TRUE(readFile(target) == rig.chipFlash(0, 512 * 1024));
    EXPECT_TRUE(gui.row(0).UartStat());
}

// A socket behind a device link (as `zn417 sim --link` makes them), open in row 1:
// "pulling" its adapter cuts the chip's line, whose terminal then vanishes; "putting it
// back" points the link at a new chip's terminal.
struct SocketRig : FlowRig {
    SocketRig() : FlowRig(0) {
        auto config = quickChip();
        config.faults.cutAfterBlocks = 3;
        chip = std::make_unique<sim::SimulatedChip>(config);
        socket = work.path() / "zn417-sim0";
        std::filesystem::create_symlink(chip->devicePath(), socket);
        chooseImage(makeImage(64 * 1024));
        gui->processPortChoice(0, socket.string());
        gui->processOpenCloseUartButton(0);
    }
    ~SocketRig() { gui.reset(); }  // before the chips
    SocketRig(const SocketRig&) = delete;
    SocketRig& operator=(const SocketRig&) = delete;
    // Another chip in the socket, its adapter back under the same name.
    void putAdapterBack() {
        auto config = quickChip();
        config.wifiMac1 = 0x02000000002BULL;
        next = std::make_unique<sim::SimulatedChip>(config);
        std::filesystem::remove(socket);
        std::filesystem::create_symlink(next->devicePath(), socket);
    }
    int nextChipTransfers() {
        return next->inspect([](sim::ChipModel& m) { return m.xmodemTransfers(); });
    }

    std::filesystem::path socket;
    std::unique_ptr<sim::SimulatedChip> chip, next;
};

TEST(StationAdapterReturn, AOneShotRowShowsItsAdapterGoneAndIsReadyForTheNextStartWhenItIsBack) {
    SocketRig rig;
    GUI& gui = *rig.gui;
    ASSERT_TRUE(gui.row(0).UartStat());
    gui.processStartDownload();
    ASSERT_TRUE(rig.pumpUntil([&] { return !gui.burnStarted(); }));
    EXPECT_EQ(rig.view.failures, 1);
    EXPECT_EQ(gui.row(0).state(), RowState::AdapterGone);
    EXPECT_NE(rig.view.reasons[0].find("串口适配器已拔出 (" + rig.socket.string() + ")"),
              std::string::npos)
        << rig.view.reasons[0];
    EXPECT_EQ(rig.view.controls.rows[0].openButton, (ControlState{true, "关闭"}));

    rig.putAdapterBack();
    ASSERT_TRUE(rig.pumpUntil([&] { return gui.row(0).state() == RowState::Ready; }));
    EXPECT_TRUE(gui.row(0).UartStat());
    EXPECT_EQ(rig.view.reasons[0].find("等待适配器重新接入"), std::string::npos);
    EXPECT_EQ(rig.view.controls.rows[0].openButton, (ControlState{true, "关闭"}));
    gui.processStartDownload();
    ASSERT_TRUE(rig.pumpUntil([&] { return !gui.burnStarted(); }));
    EXPECT_EQ(rig.view.successes, 1);
    EXPECT_EQ(rig.nextChipTransfers(), 1);
}

TEST(StationAdapterReturn, AContinuousRowTakesItsAdapterBackAndBurnsTheNextChipByItself) {
    SocketRig rig;
    GUI& gui = *rig.gui;
    gui.toggle(ControlId::ContinueBurn, true);
    gui.processStartDownload();
    ASSERT_TRUE(rig.pumpUntil([&] { return gui.row(0).state() == RowState::AdapterGone; }));
    EXPECT_EQ(rig.view.failures, 1);
    EXPECT_NE(rig.view.reasons[0].find("等待适配器重新接入"), std::string::npos)
        << rig.view.reasons[0];

    rig.putAdapterBack();
    ASSERT_TRUE(rig.pumpUntil([&] { return rig.view.successes == 1; }));
    EXPECT_EQ(rig.nextChipTransfers(), 1);
    EXPECT_EQ(gui.row(0).state(), RowState::Burning);
    EXPECT_TRUE(gui.burnStarted());
    gui.processStartDownload();
    EXPECT_EQ(rig.view.controls.startButton, (ControlState{true, "开始烧录"}));
    EXPECT_TRUE(gui.row(0).UartStat());
}

}  // namespace
}  // namespace zn417::test
