// Continuous burning in the window: every open row's port waits for a chip, burns
// it, and waits for the operator to swap it, on its own; each chip is counted once,
// when its port says it is done with it ("Swap Chip").
#include <algorithm>
#include <array>
#include <exception>
#include <string>

#include "station/gui.h"
#include "store/console.h"

namespace zn417 {

void GUI::startContinuous(const std::vector<int>& open, const BurnPlan& plan) {
    for (int i : open) {
        auto& row = *UartItemList[static_cast<std::size_t>(i)];
        if (!row.UartImp) continue;
        row.bShowReadSuccess = false;
        auto port = std::make_unique<ContinuousPort>(*row.UartImp, plan);
        port->start();
        continuous_[static_cast<std::size_t>(i)] = std::move(port);
    }
    const bool anyStarted =
        std::any_of(continuous_.begin(), continuous_.end(), [](auto& p) { return p != nullptr; });
    if (!anyStarted) UartDownStarted = false;
    showControls();
}

void GUI::countChip(const UART_BURN_CFG& row, const ChipResult& chip) {
    const RecordedResult done =
        recordBurnResult(ToolRecord, trace_ ? &*trace_ : nullptr,
                         {row.COM(), chip.success, chip.reason, nullptr, chip.wifiMac1},
                         ChipFacts{chip.jedec, chip.phases});
    ++(chip.success ? BurnSuccessCnt : BurnFailCnt);
    showCounters();
    if (!done.recorded) tellNotRecorded(row, chip.success);
    if (!done.traceError.empty()) {
        consoleWarning("trace: " + done.traceError);
        error("trace: " + done.traceError);
    }
}

void GUI::eventSwapChip(UART_BURN_CFG& row, bool success) {
    auto& port = continuous_[static_cast<std::size_t>(row.UartID)];
    // A stopped port's results were counted at the stop.
    if (!port) return;
    const auto chip = port->takeResult();
    if (!chip) return;
    if (success) row.setDownloadPBFinish();
    row.showChipResult(success, chip->reason);
    countChip(row, *chip);
}

void GUI::eventContinuousExit(UART_BURN_CFG& exited) {
    auto& port = continuous_[static_cast<std::size_t>(exited.UartID)];
    if (!port) return;
    // Its last event: every result it kept has had its "Swap Chip" before this one.
    port->wait();
    const std::string why = port->stopReason();
    port.reset();
    if (!why.empty()) {
        // Its port failed (an adapter pulled out): the row ends now, closed with its
        // reason, while the others go on.
        consoleLine(exited.rowName() + " (" + exited.COM() + ") stopped: " + why);
        exited.setDownloadPBError(0);
        exited.showReason(why);
        exited.closePort();
        exited.notePortLost(why);
    }
    const bool anyLeft =
        std::any_of(continuous_.begin(), continuous_.end(), [](auto& p) { return p != nullptr; });
    if (!anyLeft && UartDownStarted) {
        UartDownStarted = false;
        // The rows whose ports failed are reset (or closed with their reason).
        for (int i : openRows()) resetRow(row(i), /*jobStopped=*/false);
    }
    showControls();
}

bool GUI::endStoppedPort(UART_BURN_CFG& stopped, ContinuousPort& port) {
    if (port.waitFor(kCancelGrace)) return true;
    // Its job is blocked in an exchange that does not see the stop (a chip that
    // stopped answering): the reset of its port breaks that exchange at once.
    consoleLine(stopped.rowName() + " (" + stopped.COM() +
                "): the job did not leave at the stop; " + "resetting its port");
    try {
        stopped.processUartReset();
    } catch (const std::exception& e) {
        consoleLine(std::string("reset failed: ") + e.what());  // the row's reset says why
    }
    if (port.waitFor(kJobEndBound)) return true;
    consoleLine(stopped.rowName() + " (" + stopped.COM() + "): the job did not end within " +
                std::to_string(kJobEndBound.count()) + " s after its reset; going on");
    return false;
}

void GUI::stopContinuous() {
    // Every port is told first, so that running transfers cancel side by side.
    std::array<bool, UART_NUM> burning{};
    for (int i = 0; i < UART_NUM; ++i) {
        const auto id = static_cast<std::size_t>(i);
        if (!continuous_[id]) continue;
        const auto& link = row(i).UartImp;
        burning[id] = link && link->GetUartThreadStatus();
        continuous_[id]->stop();
    }
    for (int i = 0; i < UART_NUM; ++i) {
        auto& port = continuous_[static_cast<std::size_t>(i)];
        if (!port) continue;
        // A port still running then goes on until it ends; its own events count its
        // results and free the row.
        if (!endStoppedPort(row(i), *port)) continue;
        // Results whose "Swap Chip" the poll has not reached yet are counted now.
        while (auto chip = port->takeResult()) {
            row(i).showChipResult(chip->success, chip->reason);
            countChip(row(i), *chip);
        }
        port.reset();
        // A chip whose burn was cancelled is synchronised again for the next start.
        resetRow(row(i), burning[static_cast<std::size_t>(i)]);
    }
    UartDownStarted = false;
    showControls();
    processThreadMsg();
}

}  // namespace zn417
