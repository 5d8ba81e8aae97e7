// Closing under a running burn: a row's close press and the window's close ask
// first, then stop the burns the way the stop button does (a transfer cancelled on
// the chip, a kept-area write-back under way finished, every result counted and
// recorded), and only then close the port or let the window go.
#include <algorithm>
#include <string>

#include "station/gui.h"
#include "store/console.h"

namespace zn417 {

bool GUI::burnRunsOn(int i) const {
    // A continuous port goes on while its row's adapter is away.
    return row(i).state() == RowState::Burning || continuous_[static_cast<std::size_t>(i)];
}

bool GUI::anyBurnRuns() const {
    for (int i = 0; i < UART_NUM; ++i)
        if (burnRunsOn(i)) return true;
    return false;
}

void GUI::processOpenCloseUartButton(int i) {
    const Refresh refresh(*this);
    UART_BURN_CFG& r = row(i);
    // A read-back or an eFuse flow on the row ends by itself; its button is disabled,
    // and a press that arrives anyway closes no port under it.
    if (isHold(r.state()) && refuseIfBusy({i})) return;
    if ((r.UartStat() || r.state() == RowState::AdapterGone) && burnRunsOn(i)) {
        if (!ask(Box::Icon::Question, "提示",
                 "串口 " + r.COM() + " 正在烧录。\n停止它的烧录，记录结果后关闭串口吗？"))
            return;
        // The box ran the UI loop: the burn may have ended meanwhile and a read-back or
        // an eFuse flow taken the row.
        if (isHold(r.state()) && refuseIfBusy({i})) return;
        stopRow(i);
        if (burnRunsOn(i)) {
            error("串口 " + r.COM() + " 的烧录未能结束，串口未关闭");
            return;
        }
    }
    r.processOpenCloseUartButton();
    windUpIfIdle();
}

void GUI::stopRow(int i) {
    const Stopping stopping(*this);
    UART_BURN_CFG& stopped = row(i);
    consoleLine(stopped.rowName() + " (" + stopped.COM() + "): stopped by its close press");
    auto& port = continuous_[static_cast<std::size_t>(i)];
    if (port) {
        port->stop();
        if (!port->awaitStop([&stopped] { resetPortUnderJob(stopped); })) return;
        while (auto chip = port->takeResult()) {
            showChip(stopped, *chip);
            countChip(stopped, *chip);
        }
        port.reset();
        if (stopped.state() == RowState::AdapterGone) stopped.adapterLeft(/*watch=*/true);
        burnEnded(stopped);
        return;
    }
    stopped.job()->requestStop();
    endStoppedJob(stopped);
    burnEnded(stopped);
    // The job's own events count its result and show its reason.
    processThreadMsg();
}

void GUI::windUpIfIdle() {
    if (!UartDownStarted || anyBurnRuns()) return;
    UartDownStarted = false;
    processThreadMsg();
}

bool GUI::CloseWindowsHdl() {
    if (closed_) return true;
    if (anyBurnRuns()) {
        if (!ask(Box::Icon::Question, "提示", "正在烧录。\n停止所有烧录，记录结果后关闭窗口吗？"))
            return false;
        if (UartDownStarted) stopBurn();
        processThreadMsg();
    }
    // No worker may be left owning a port when the window goes.
    for (int i = 0; i < UART_NUM; ++i) {
        const std::string what = busyWith(i);
        if (what.empty()) continue;
        error("串口 " + row(i).COM() + " 正在" + what + "，请等它结束后再关闭窗口");
        return false;
    }
    consoleLine("close windows");
    // The run's settings are nowhere else: a save that failed (its cause on the
    // console) asks before they are lost, and No keeps the window.
    if (!ToolCfg.SaveAllCfg() &&
        !ask(Box::Icon::Warning, "警告",
             "设置无法保存到 download_cfg.ini（原因见控制台）。\n仍然关闭窗口吗？"))
        return false;
    // Events posted from now on are never handled.
    closed_ = true;
    return true;
}

}  // namespace zn417
