// Burn control and statistics: the start/stop button with its start and stop
// branches, counting and recording each result, the wind-up after the last job,
// and the record's clear.
#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "device/burn_plan.h"
#include "device/failure_reason.h"
#include "efuse/mac2_recovery.h"
#include "station/gui.h"
#include "station/operator_texts.h"
#include "store/console.h"
#include "store/host_name.h"
#include "store/settings_problem.h"
#include "store/utf8_path.h"

namespace zn417 {

namespace {

// Why a chip does not answer again after a stop; the usual one, a chip not back in its
// shell, has a text of its own.
Failure afterTheStop(const Failure& why) {
    if (why.ownKind() == FailureKind::sync_port_error && why.clauses().empty())
        return Failure(FailureKind::sync_after_stop);
    return Failure(FailureKind::after_the_stop, {why});
}

}  // namespace

void GUI::processStartDownload() {
    const Refresh refresh(*this);
    consoleLine(std::string("processStartDownload ") + (UartDownStarted ? "True" : "False"));
    // Only a start needs the image: a stop goes through whatever happened to the file.
    if (UartDownStarted) {
        stopBurn();
        return;
    }
    const std::string path = ToolCfg.ReadCfgByName("SetFWPath");
    consoleLine("Load file = " + path);
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(utf8Path(path), ec)) {
        error("檔案不存在");
        return;
    }
    startBurn();
}

void GUI::startBurn() {
    const std::vector<int> open = openRows();
    if (open.empty()) {
        tellNoPortOpen();
        return;
    }
    // A read-back or an eFuse flow on one of the ports keeps the burn off it.
    if (refuseIfBusy(open)) return;
    // One plan for every row, taken now: a setting changed while the jobs run
    // changes the next burn only. A plan that would lose the chips' kept areas
    // is refused before anything is sent.
    BurnPlan plan;
    if (const Failure refused = startRefusal(plan); refused.failed()) {
        consoleLine("burn refused: " + refused.english());
        error("无法开始烧录:\n" + operatorReason(refused));
        return;
    }
    UartDownStarted = true;
    showControls();
    for (auto& row : UartItemList) row->clearReason();
    continuousRun_ = ContinueBurn.checked();
    // A continuous port looks for its chips itself.
    const std::vector<Failure> notFound =
        continuousRun_ ? std::vector<Failure>(open.size()) : findChips(open);
    startTrace(plan);
    settleLeftoverMacs(open);
    prepareMac2Steps();
    if (continuousRun_) {
        startContinuous(open, plan);
        return;
    }
    std::string refused;
    bool anyStarted = false;
    for (std::size_t k = 0; k < open.size(); ++k) {
        auto& row = *UartItemList[static_cast<std::size_t>(open[k])];
        Failure why = notFound[k];
        // WIFI_MAC1 for the trace, read while the chip still sits in its boot shell.
        if (!why.failed()) why = row.job()->start(plan, /*readMac=*/trace_.has_value());
        if (!why.failed()) {
            row.moveTo(RowState::Burning);
            anyStarted = true;
        } else {
            consoleLine(row.rowName() + ": burn not started: " + why.english());
            if (!refused.empty()) refused += "\n";
            refused += "串口 " + row.COM() + " 未开始烧录: " + operatorReason(why);
        }
    }
    // A job that cannot start posts nothing, so the operator hears it here; with
    // no job at all the burn is wound up at once instead of waiting for ever.
    if (!refused.empty()) error(refused);
    if (!anyStarted) stopBurn();
}

Failure GUI::startRefusal(BurnPlan& plan) {
    if (Failure why = caughtFailure([&] { plan = burnPlanOf(ToolCfg); }); why.failed()) return why;
    if (Failure why = burnPlanProblem(plan); why.failed()) return why;
    // What `zn417 burn` refuses up front the window refuses too: broken settings,
    // and a record that could not take the results.
    if (Failure why = settingsProblem(ToolCfg); why.failed()) return why;
    if (std::string why = ToolRecord.writeProblem(); !why.empty())
        return Failure(FailureKind::record_unusable, {std::move(why)});
    if (Failure why = openDatabase(); why.failed()) return why;
    if (ToolCfg.ReadCfgByName("SetUserMac") == "1") return mac2SourceProblem(database_.get());
    return {};
}

std::vector<Failure> GUI::findChips(const std::vector<int>& open) {
    std::vector<Failure> why(open.size());
    std::vector<std::thread> looks;
    // Each row's own port and link only; about half a second each, side by side.
    for (std::size_t k = 0; k < open.size(); ++k)
        looks.emplace_back([this, &why, &open, k] {
            why[k] = caughtFailure([this, &open, k] { row(open[k]).resyncChip(); });
        });
    for (auto& look : looks) look.join();
    return why;
}

void GUI::prepareMac2Steps() {
    const bool assign = ToolCfg.ReadCfgByName("SetUserMac") == "1";
    mac2Steps_.clear();
    for (auto& row : UartItemList) {
        mac2Steps_.push_back(
            assign ? std::make_unique<Mac2Assignment>(
                         Mac2Source{database_.get(), stationHostName(), macLowWaterOf(ToolCfg),
                                    [](const std::string& text) { consoleWarning(text); }},
                         row->COM())
                   : nullptr);
        if (row->job()) row->job()->setChipStep(mac2Steps_.back().get());
    }
}

void GUI::settleLeftoverMacs(const std::vector<int>& open) {
    if (leftoverMacsSettled_ || ToolCfg.ReadCfgByName("SetUserMac") != "1" || !database_) return;
    std::vector<EfusePort> sockets;
    for (int i : open) {
        auto& row = *UartItemList[static_cast<std::size_t>(i)];
        sockets.push_back({row.COM(), row.UartImp.get()});
    }
    std::vector<Failure> unread;
    const std::string why = failureReason([&] {
        StartSettling settling = settleAtStart(*database_, stationHostName(), sockets);
        for (const SettledReservation& one : settling.settled)
            consoleLine("leftover MAC reservation: " + settledText(one));
        unread = std::move(settling.unread);
    });
    // Tried again at the next start; the chips' own steps meanwhile keep to theirs.
    if (!why.empty()) consoleLine("leftover MAC reservations not settled: " + why);
    leftoverMacsSettled_ = why.empty();
    for (const Failure& failure : unread) consoleLine(failure.english());
}

void GUI::startTrace(const BurnPlan& plan) {
    trace_.reset();
    const std::string file = ToolCfg.ReadCfgByName("SetTraceFile");
    if (file.empty() && !database_) return;
    trace_ = burnTraceOf(file, plan);
    trace_->database = database_.get();
    // The job tells the operator about an image it cannot read; the trace still
    // gets its result.
    if (trace_->failure.failed()) consoleLine("trace: " + trace_->failure.english());
}

void GUI::countChip(const UART_BURN_CFG& row, const ChipResult& chip) {
    ChipResult identified = chip;
    // A row whose chip never got a job: its port still says where it sits.
    if (identified.socket.empty()) identifyPort(identified, row.UartSer);
    const RecordedResult done = recordBurnResult(
        ToolRecord, trace_ ? &*trace_ : nullptr, burnResultOf(row.COM(), identified),
        ChipFacts{chip.jedec, chip.phases,
                  chip.rate != 0 ? chip.rate : (row.UartImp ? row.UartImp->UartBaudrate : 0)});
    ++(chip.success ? BurnSuccessCnt : BurnFailCnt);
    showCounters();
    if (!done.recorded) tellNotRecorded(row, chip.success);
    if (!done.traceError.empty()) {
        consoleWarning("trace: " + done.traceError);
        error("trace: " + done.traceError);
    }
    if (!done.databaseError.empty()) {
        consoleWarning("database: " + done.databaseError);
        error("数据库未能保存此结果:\n" + done.databaseError);
    }
    showDatabaseState();
}

void GUI::eventBurnFail(UART_BURN_CFG& row) {
    if (continuousRun_) return;  // counted with its chip at "Swap Chip"
    ChipResult chip = row.job() ? row.job()->result() : ChipResult{};
    chip.success = false;
    Failure why = chipFailure(chip);
    if (!why.failed()) why = Failure(FailureKind::burn_fail);
    if (row.portLost().failed() &&
        why.english().find(row.portLost().english()) == std::string::npos)
        why.then(row.portLost());
    row.showReason(std::move(why));
    countChip(row, chip);
}

void GUI::eventBurnSuccess(UART_BURN_CFG& row) {
    row.setDownloadPBFinish();
    if (continuousRun_) return;
    ChipResult chip = row.job() ? row.job()->result() : ChipResult{};
    chip.success = true;
    chip.reason.clear();
    const std::string mac2 = chip.wifiMac2.empty() ? "" : "WIFI_MAC2 " + chip.wifiMac2;
    // The job's note (kept areas taken from an earlier burn's files, the second MAC's step)
    // comes as its English clauses, each of a kind.
    const std::string note = operatorReason(Failure::parse(chip.note));
    if (!note.empty() || !mac2.empty())
        row.showNote(RowStatus::Tone::Success,
                     mac2 + (mac2.empty() || note.empty() ? "" : "; ") + note);
    countChip(row, chip);
}

void GUI::burnEnded(UART_BURN_CFG& row) {
    if (row.state() != RowState::Burning) return;
    if (row.UartImp && row.UartImp->GetUartThreadStatus()) return;  // its job still runs
    row.moveTo(RowState::Ready);
}

void GUI::eventThreadExit(UART_BURN_CFG& row) {
    if (!continuous_[static_cast<std::size_t>(row.UartID)]) burnEnded(row);
    if (continuousRun_) return;  // each chip's job ends; the port goes on
    // A job whose adapter went away: the row looks for it from now on, the others burn on.
    if (row.state() == RowState::Ready && row.UartSer.deviceGone()) row.adapterLeft(/*watch=*/true);
    const bool stillBurning = std::any_of(UartItemList.begin(), UartItemList.end(), [](auto& r) {
        return r->UartStat() && r->UartImp && r->UartImp->GetUartThreadStatus();
    });
    // The wind-up is the stop branch itself: no start check can hold it up.
    if (!stillBurning && UartDownStarted) stopBurn();
}

void GUI::tellNotRecorded(const UART_BURN_CFG& row, bool success) {
    // The counter shows the result; the operator must know that record.txt does not.
    error("串口 " + row.COM() + " 的" + (success ? "成功" : "失败") + "结果未能记入 " +
          ToolRecord.record_file.string());
}

GUI::Stopping::Stopping(GUI& gui) : gui_(gui) {
    // A wind-up after the last job ended by itself has nothing to wait for.
    if (!gui_.anyJobRuns()) return;
    shown_ = gui_.stopping_ = true;
    gui_.showControls();
    gui_.view_.paintNow();
}

GUI::Stopping::~Stopping() {
    if (!shown_) return;
    gui_.stopping_ = false;
    gui_.showControls();
}

void GUI::stopBurn() {
    const Stopping stopping(*this);
    if (continuousRun_) {
        stopContinuous();
        return;
    }
    // Every running job is told to stop first, so that each cancels its transfer on
    // the chip while its port is still open; they wind down side by side.
    std::array<bool, UART_NUM> stopped{};
    for (auto& row : UartItemList) {
        const auto id = static_cast<std::size_t>(row->UartID);
        if (!row->UartStat() || isHold(row->state()) || !row->job()) continue;
        if (row->job()->running()) {
            row->job()->requestStop();
            stopped[id] = true;
        }
    }
    for (auto& row : UartItemList) {
        if (!row->UartStat()) continue;
        const auto id = static_cast<std::size_t>(row->UartID);
        if (stopped[id]) endStoppedJob(*row);
        resetRow(*row, stopped[id]);
        burnEnded(*row);
    }
    UartDownStarted = false;
    showControls();
    // The stopped jobs' results are counted and shown now, before another start
    // can begin (within the poll's own pass this returns at once).
    processThreadMsg();
}

void GUI::endStoppedJob(UART_BURN_CFG& row) {
    // A job that outlives its port's reset has been named on the console; the
    // stop goes on to the next row either way.
    (void)row.job()->awaitStop([&row] { resetPortUnderJob(row); });
}

void GUI::resetPortUnderJob(UART_BURN_CFG& row) {
    const std::string why = failureReason([&row] { row.processUartReset(); });
    if (!why.empty()) consoleLine("reset failed: " + why);  // the row's reset says why
}

void GUI::resetRow(UART_BURN_CFG& row, bool jobStopped) {
    // A read-back or an eFuse flow holds the port (a row opened while others burned):
    // the wind-up leaves it alone, whichever way the burn ended.
    if (isHold(row.state())) {
        consoleLine(row.rowName() + " not reset: " + busyWith(row.UartID) + " runs on it");
        return;
    }
    // Its adapter is away: the row opens it again when it is back.
    if (row.state() == RowState::AdapterGone) return;
    if (row.UartSer.deviceGone()) {
        row.adapterLeft(/*watch=*/true);
        return;
    }
    // A port that does not open again (its device still there): the row is closed, says why, and
    // the stop goes on with the others.
    if (const std::string why = failureReason([&row] { row.processUartReset(); }); !why.empty()) {
        consoleLine(row.rowName() + " (" + row.COM() + ") closed: port disconnected: " + why);
        row.closePort();
        row.notePortLost(Failure(FailureKind::port_disconnected));
        return;
    }
    consoleLine("reset uart");
    // A job stopped at any step may have left the chip in meta mode or rebooting:
    // it is synchronised again so that the next start finds its shell. A chip that
    // does not answer leaves the row open: the next start says what the chip does.
    if (!jobStopped || !row.UartImp) return;
    if (const Failure why = caughtFailure([&row] { row.resyncChip(); }); why.failed()) {
        const Failure lost = afterTheStop(why);
        consoleLine(row.rowName() + " (" + row.COM() + "): " + lost.english());
        row.notePortLost(lost);
    }
}

void GUI::processClenRecord() {
    const Refresh refresh(*this);
    if (!ask(Box::Icon::Question, "提示", "确认清除记录？")) return;
    if (!ToolRecord.ClearRecord()) {
        error("记录未能清除: " + ToolRecord.record_file.string());
        return;
    }
    BurnSuccessCnt = 0;
    BurnFailCnt = 0;
    showCounters();
}

}  // namespace zn417
