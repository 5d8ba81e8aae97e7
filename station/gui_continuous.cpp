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
        auto port = std::make_unique<ContinuousPort>(
            *row.UartImp, plan, chips_,
            ContinuousOptions{.chipStep = mac2Steps_[static_cast<std::size_t>(i)].get()});
        port->start();
        continuous_[static_cast<std::size_t>(i)] = std::move(port);
        row.moveTo(RowState::Burning);
    }
    const bool anyStarted =
        std::any_of(continuous_.begin(), continuous_.end(), [](auto& p) { return p != nullptr; });
    if (!anyStarted) UartDownStarted = false;
    showControls();
}

void GUI::eventSwapChip(UART_BURN_CFG& row) {
    auto& port = continuous_[static_cast<std::size_t>(row.UartID)];
    // A stopped port's results were counted at the stop.
    if (!port) return;
    const auto chip = port->takeResult();
    if (!chip) return;
    showChip(row, *chip);
    countChip(row, *chip);
}

void GUI::eventWaitChip(UART_BURN_CFG& row) {
    // A stopped port's last look may come after the stop: the row stays as it is.
    if (!continuous_[static_cast<std::size_t>(row.UartID)]) return;
    row.resetsetDownloadPB();
    row.showNote(RowStatus::Tone::Note, "等待芯片");
}

void GUI::eventAdapterGone(UART_BURN_CFG& row) {
    if (continuous_[static_cast<std::size_t>(row.UartID)] && row.state() == RowState::Burning)
        row.adapterLeft(/*watch=*/false);
}

void GUI::eventAdapterBack(UART_BURN_CFG& row) {
    const auto& port = continuous_[static_cast<std::size_t>(row.UartID)];
    if (!port || row.state() != RowState::AdapterGone) return;
    row.moveTo(RowState::Burning);
    row.adapterBack(port->reopenedAs());
}

void GUI::showChip(UART_BURN_CFG& row, const ChipResult& chip) {
    if (!chip.alreadyBurnedAt.empty()) {
        row.showNote(RowStatus::Tone::Note, "已烧录过 (" + chip.alreadyBurnedAt + ")，请更换芯片");
        return;
    }
    if (chip.success) row.setDownloadPBFinish();
    if (!chip.duplicateMac) {
        row.showChipResult(chip.success, chipFailure(chip));
        return;
    }
    const std::string duplicate = "WIFI_MAC1 " + chip.wifiMac1 + " 与另一插座的芯片重复";
    if (chip.success) {
        row.showNote(RowStatus::Tone::Success, "完成，请更换芯片; " + duplicate);
    } else {
        const Failure why = chipFailure(chip);
        row.showFailure("失败，请更换芯片 (" + duplicate + "): ",
                        why.failed() ? why : Failure(FailureKind::burn_fail));
    }
}

void GUI::eventContinuousExit(UART_BURN_CFG& exited) {
    auto& port = continuous_[static_cast<std::size_t>(exited.UartID)];
    if (!port) return;
    // Its last event: every result it kept has had its "Swap Chip" before this one.
    port->wait();
    const Failure why = port->stopFailure();
    port.reset();
    burnEnded(exited);
    if (why.failed()) {
        // Its port failed otherwise than by its adapter leaving: the row ends now, closed with its
        // reason, while the others go on.
        consoleLine(exited.rowName() + " (" + exited.COM() + ") stopped: " + why.english());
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
        auto& stopped = row(i);
        if (!port->awaitStop([&stopped] { resetPortUnderJob(stopped); })) continue;
        // Results whose "Swap Chip" the poll has not reached yet are counted now.
        while (auto chip = port->takeResult()) {
            showChip(stopped, *chip);
            countChip(stopped, *chip);
        }
        port.reset();
        // A row whose adapter is away looks for it by itself from now on.
        if (stopped.state() == RowState::AdapterGone) stopped.adapterLeft(/*watch=*/true);
        // A chip whose burn was cancelled is synchronised again for the next start.
        resetRow(row(i), burning[static_cast<std::size_t>(i)]);
        burnEnded(row(i));
    }
    UartDownStarted = false;
    showControls();
    processThreadMsg();
}

}  // namespace zn417
