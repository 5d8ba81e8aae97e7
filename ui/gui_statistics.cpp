// The statistics frame: the start/stop button with its start and stop
// branches, the counters of successful and failed burns, and the record's clear.
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <array>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "device/burn_plan.h"
#include "store/console.h"
#include "store/decimal_text.h"
#include "store/trace_file.h"
#include "store/utf8_path.h"
#include "ui/counter_label.h"
#include "ui/gui.h"
#include "ui/operator_dialogs.h"

namespace zn417 {

namespace {

// How long the stop waits for one port's job after its reset; jobs end within
// about a second of it, so only a job that hangs reaches this bound.
constexpr auto kJobEndBound = std::chrono::seconds(10);
// How long a stopped job gets to cancel its transfer before its port is reset under
// it: a transfer sees the stop within a block, other steps within a few replies.
constexpr auto kCancelGrace = std::chrono::seconds(3);
constexpr auto kJobEndPoll = std::chrono::milliseconds(20);

}  // namespace

void GUI::create_statistics_frame() {
    auto [successes, failures] = ToolRecord.ReadRecord();
    auto* frame = addFrame("统计区域", 3);
    auto& grid = *static_cast<QGridLayout*>(frame->layout());

    StartDownloadButton = new QPushButton("开始烧录", frame);
    QFont DownloadFT = StartDownloadButton->font();
    DownloadFT.setPointSize(20);
    StartDownloadButton->setFont(DownloadFT);
    const QFontMetrics metrics(DownloadFT);
    StartDownloadButton->setFixedSize(metrics.horizontalAdvance(QLatin1Char('0')) * 38,
                                      metrics.lineSpacing() * 2 + 8);
    grid.addWidget(StartDownloadButton, 0, 0, 1, 8, Qt::AlignLeft);
    grid.setRowMinimumHeight(1, 2);

    BurnSuccessCnt = successes;
    BurnSuccessLabel = new CounterLabel(frame, Qt::green, "successful burns", "烧录成功次数");
    BurnFailCnt = failures;
    BurnFailLabel = new CounterLabel(frame, Qt::red, "failed burns", "烧录失败次数");
    ResetButton = new QPushButton("清除记录", frame);
    grid.addWidget(BurnSuccessLabel, 2, 0, Qt::AlignLeft);
    grid.addWidget(BurnFailLabel, 2, 1, Qt::AlignLeft);
    grid.addWidget(ResetButton, 2, 2, Qt::AlignLeft);
    grid.setColumnStretch(7, 1);
    showCounters();

    QObject::connect(StartDownloadButton, &QPushButton::clicked,
                     [this] { processStartDownload(); });
    QObject::connect(ResetButton, &QPushButton::clicked, [this] { processClenRecord(); });
}

void GUI::showCounters() {
    BurnSuccessLabel->showCount(BurnSuccessCnt);
    BurnFailLabel->showCount(BurnFailCnt);
}

void GUI::processStartDownload() {
    consoleLine(std::string("processStartDownload ") + (UartDownStarted ? "True" : "False"));
    // Only a start needs the image: a stop goes through whatever happened to the file.
    if (UartDownStarted) {
        stopBurn();
        return;
    }
    const std::string path = ToolCfg.ReadCfgByName("SetFWPath");
    consoleLine("Load file = " + path);
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) {
        dialogs_->error("错误", "檔案不存在");
        return;
    }
    startBurn();
}

void GUI::startBurn() {
    std::vector<int> open;
    for (auto& row : UartItemList)
        if (row->UartStat) open.push_back(row->UartID);
    if (open.empty()) {
        dialogs_->error("错误", "没有开打任何串口");
        return;
    }
    // A read-back or an eFuse flow on one of the ports keeps the burn off it.
    if (refuseIfBusy(open)) return;
    // One plan for every row, taken now: a setting changed while the jobs run
    // changes the next burn only. A plan that would lose the chips' kept areas
    // is refused before anything is sent.
    BurnPlan plan;
    std::string problem;
    try {
        plan = burnPlanOf(ToolCfg);
        problem = burnPlanProblem(plan);
    } catch (const std::invalid_argument& e) {
        problem = e.what();
    }
    if (!problem.empty()) {
        consoleLine("burn refused: " + problem);
        dialogs_->error("错误", QString("无法开始烧录:\n%1").arg(QString::fromStdString(problem)));
        return;
    }
    UartDownStarted = true;
    StartDownloadButton->setText("停止烧录");
    applyLocks();
    for (auto& row : UartItemList) row->clearReason();
    startTrace();
    QStringList refused;
    bool anyStarted = false;
    for (auto& row : UartItemList) {
        if (!row->UartStat) continue;
        row->bShowReadSuccess = false;
        if (trace_) {
            // Two register reads while the chip still sits in its boot shell.
            try {
                trace_->wifiMac1.at(static_cast<std::size_t>(row->UartID)) =
                    readWifiMac1(*row->UartImp);
            } catch (const std::exception& e) {
                consoleLine(row->rowName().toStdString() + ": WIFI_MAC1 not read: " + e.what());
            }
        }
        if (row->UartImp->XmodemStartDownload(plan)) {
            anyStarted = true;
        } else {
            const std::string why = row->UartImp->JobFailText();
            consoleLine(row->rowName().toStdString() + ": burn not started: " + why);
            refused << QString("串口 %1 未开始烧录: %2")
                           .arg(QString::fromStdString(row->COM()), QString::fromStdString(why));
        }
    }
    // A job that cannot start posts nothing, so the operator hears it here; with
    // no job at all the burn is wound up at once instead of waiting for ever.
    if (!refused.isEmpty()) dialogs_->error("错误", refused.join("\n"));
    if (!anyStarted) stopBurn();
}

void GUI::startTrace() {
    trace_.reset();
    const std::string file = ToolCfg.ReadCfgByName("SetTraceFile");
    if (file.empty()) return;
    BurnTrace trace;
    trace.file = file;
    trace.mode = parseDecimal(ToolCfg.ReadCfgByName("SetBurnAll")).value_or(0) == 1 ? "xip" : "all";
    trace.rate =
        static_cast<unsigned>(parseDecimal(ToolCfg.ReadCfgByName("SetBaudrate")).value_or(0));
    const std::string image = ToolCfg.ReadCfgByName("SetFWPath");
    try {
        trace.image = traceImageOf(image);
        trace.image.path = pathText(std::filesystem::absolute(utf8Path(image)));
    } catch (const std::exception& e) {
        // The job tells the operator about an image it cannot read; the trace
        // still gets its result.
        trace.image.path = image;
        consoleLine(std::string("trace: ") + e.what());
    }
    trace_ = std::move(trace);
}

void GUI::traceResult(const UART_BURN_CFG& row, bool success) {
    if (!trace_) return;
    const auto id = static_cast<std::size_t>(row.UartID);
    const UART_IMP* link = row.UartImp.get();
    const std::string reason = success || link == nullptr ? "" : link->JobFailText();
    try {
        appendTraceLine(
            utf8Path(trace_->file),
            traceJsonLine(burnTraceEntry(link, row.COM(), trace_->mode, trace_->rate, trace_->image,
                                         trace_->wifiMac1.at(id), success, reason)));
    } catch (const std::exception& e) {
        consoleWarning(std::string("trace: ") + e.what());
        dialogs_->error("错误", QString::fromStdString(std::string("trace: ") + e.what()));
    }
}

void GUI::stopBurn() {
    // Every running job is told to stop first, so that each cancels its transfer on
    // the chip while its port is still open; they wind down side by side.
    std::array<bool, UART_NUM> stopped{};
    for (auto& row : UartItemList) {
        if (!row->UartStat || portJob_[static_cast<std::size_t>(row->UartID)] != PortJob::None)
            continue;
        if (row->UartImp && row->UartImp->GetUartThreadStatus()) {
            row->UartImp->AbortJob();
            stopped[static_cast<std::size_t>(row->UartID)] = true;
        }
    }
    for (auto& row : UartItemList) {
        if (!row->UartStat) continue;
        // A read-back or an eFuse flow holds the port: the wind-up leaves it alone.
        if (portJob_[static_cast<std::size_t>(row->UartID)] != PortJob::None) {
            consoleLine(row->rowName().toStdString() +
                        " not reset: " + busyWith(row->UartID).toStdString() + " runs on it");
            continue;
        }
        const bool wasStopped = stopped[static_cast<std::size_t>(row->UartID)];
        // A job that does not leave by itself has its blocked exchange broken by the reset.
        if (wasStopped) waitForJobEnd(*row, kCancelGrace, /*quiet=*/true);
        resetRow(*row, wasStopped);
        consoleLine("reset uart");
        waitForJobEnd(*row, kJobEndBound, /*quiet=*/false);
    }
    UartDownStarted = false;
    StartDownloadButton->setText("开始烧录");
    applyLocks();
    // The stopped jobs' results are counted and shown now, before another start
    // can begin (within the poll's own pass this returns at once).
    processThreadMsg();
}

void GUI::resetRow(UART_BURN_CFG& row, bool jobStopped) {
    // An adapter pulled out during the burn, or a chip that no longer answers: the
    // row is closed, says why, and the stop goes on with the others.
    auto lose = [&row](const std::string& why, const std::exception& e) {
        consoleLine(row.rowName().toStdString() + " (" + row.COM() + ") closed: " + why + ": " +
                    e.what());
        row.closePort();
        row.notePortLost(QString::fromStdString(why));
    };
    try {
        row.processUartReset();
    } catch (const std::exception& e) {
        lose("port disconnected", e);
        return;
    }
    // A job stopped at any step may have left the chip in meta mode or rebooting:
    // it is synchronised again so that the next start finds its shell.
    if (!jobStopped || !row.UartImp) return;
    try {
        row.resyncChip();
    } catch (const std::exception& e) {
        lose(std::string(e.what()) + " after the stop", e);
    }
}

void GUI::waitForJobEnd(UART_BURN_CFG& row, std::chrono::seconds bound, bool quiet) {
    if (!row.UartImp) return;
    const auto start = std::chrono::steady_clock::now();
    auto nextNote = start + std::chrono::seconds(1);
    while (row.UartImp->GetUartThreadStatus()) {
        const auto now = std::chrono::steady_clock::now();
        if (now - start >= bound) {
            if (!quiet)
                consoleLine(row.rowName().toStdString() + " (" + row.COM() +
                            "): the job did not end within " + std::to_string(bound.count()) +
                            " s after its reset; going on");
            return;
        }
        if (now >= nextNote && !quiet) {
            consoleLine("GetUartThreadStatus True");
            nextNote += std::chrono::seconds(1);
        }
        std::this_thread::sleep_for(kJobEndPoll);
    }
}

void GUI::processClenRecord() {
    if (!dialogs_->ask(OperatorDialogs::AskKind::Question, "提示", "确认清除记录？")) return;
    if (!ToolRecord.ClearRecord()) {
        dialogs_->error("错误", QString("记录未能清除: %1")
                                    .arg(QString::fromStdString(ToolRecord.record_file.string())));
        return;
    }
    BurnSuccessCnt = 0;
    BurnFailCnt = 0;
    showCounters();
}

void GUI::EnableDownloadButton(bool bEnable) {
    StartDownloadButton->setEnabled(bEnable);
}

}  // namespace zn417
