#include "station/port_row.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "device/baud_rates.h"
#include "device/failure_reason.h"
#include "device/port_error.h"
#include "device/port_list.h"
#include "device/port_session.h"
#include "station/operator_texts.h"
#include "station/remembered_socket.h"
#include "store/console.h"
#include "store/dltcfg.h"

namespace zn417 {

std::string portSettingKey(int index) {
    return "SetComPort" + std::to_string(index + 1);
}

std::string portLocationKey(int index) {
    return "SetComLocation" + std::to_string(index + 1);
}

UART_BURN_CFG::UART_BURN_CFG(int index, DLTCFG& cfg, MessageQueue& Queue, StationView& view,
                             ErrorText error)
    : ToolCfg(cfg), UartID(index), MessQueue(Queue), view_(view), error_(std::move(error)) {}

UART_BURN_CFG::~UART_BURN_CFG() {
    // A job still running is not stopped (closing the window does not stop a
    // burn); the link joins it before the port goes away.
    dropLink();
}

void UART_BURN_CFG::dropLink() {
    job_.reset();
    UartImp.reset();
}

std::string UART_BURN_CFG::rowName() const {
    return "COM" + std::to_string(UartID + 1);
}

bool UART_BURN_CFG::moveTo(RowState next) {
    if (!rowMoveAllowed(state_, next)) {
        consoleLine(rowName() + ": stays " + rowStateName(state_) + ", not " + rowStateName(next));
        return false;
    }
    if (isHold(next) && !isHold(state_)) beforeHold_ = state_;
    state_ = next;
    return true;
}

void UART_BURN_CFG::endHold() {
    if (isHold(state_)) moveTo(beforeHold_);
}

bool UART_BURN_CFG::UartStat() const {
    const RowState was = isHold(state_) ? beforeHold_ : state_;
    return was != RowState::Closed && was != RowState::AdapterGone;
}

void UART_BURN_CFG::processOpenCloseUartButton() {
    // A row whose adapter is gone stops looking for it.
    if (UartStat() || state_ == RowState::AdapterGone) {
        closePort();
    } else {
        openPort();
    }
    consoleLine("processOpenCloseUartButton");
}

void UART_BURN_CFG::closePort() {
    UartSer.close();
    watch_.reset();
    moveTo(RowState::Closed);
}

void UART_BURN_CFG::openPort() {
    const std::string rateText = ToolCfg.ReadCfgByName("SetBaudrate");
    unsigned baudrate = 0;
    if (std::string why = failureReason([&] { baudrate = parseBaudrate(rateText); });
        !why.empty()) {
        // Stops before the port is touched; the operator is told which value is wrong.
        consoleLine("SetBaudrate: " + why);
        error_("波特率 " + rateText + " 无效");
        return;
    }
    // A job of the previous open that is still cut off from the port ends before
    // the port opens again, so it can never reach the new session.
    if (UartImp) {
        UartImp->AbortJob();
        dropLink();
    }
    if (!followSocket()) return;
    if (std::string why = failureReason([&] { openPortAtRate(UartSer, port_, baudrate); });
        !why.empty()) {
        consoleLine("open failed: " + why);
        error_("串口 " + port_ + " 打开错出");
        return;
    }
    rememberSocket();
    const std::string why = failureReason([&] {
        const bool fallback = rateFallbackOn();
        UartImp = startPortSession(UartSer, baudrate, UartID, MessQueue, fallback);
        job_ = std::make_unique<PortJob>(*UartImp);
        if (!fallback) return;
        if (Failure refused = job_->switchToSocketRate(); refused.failed()) {
            dropLink();
            UartSer.close();
            throw FlowError(std::move(refused));
        }
    });
    if (!why.empty()) {
        consoleLine("sync failed: " + why);
        error_("串口 " + port_ + " Sync Error");
        return;
    }
    moveTo(RowState::Ready);
    portLost_ = {};
}

bool UART_BURN_CFG::followSocket() {
    const std::string location = ToolCfg.ReadCfgByName(portLocationKey(UartID));
    if (location.empty()) return true;
    std::vector<PortInfo> ports;
    if (!failureReason([&] { ports = listPortInfos(); }).empty()) return true;
    const SocketFollow follow = zn417::followSocket(port_, location, ports);
    if (follow.kind == SocketFollow::Kind::Empty) {
        consoleLine(emptySocketLine(rowName(), location, port_, follow.where));
        error_("USB 位置 " + location + " 没有串口适配器 (" + port_ + " 现在在 USB 位置 " +
               follow.where + ")");
        return false;
    }
    if (follow.kind == SocketFollow::Kind::Moved) {
        consoleLine(movedLine(rowName(), location, port_, follow.name));
        port_ = follow.name;
        ToolCfg.SetCfgByName(portSettingKey(UartID), port_);
        showNote(RowStatus::Tone::Note, movedNote(location, port_));
    }
    return true;
}

void UART_BURN_CFG::rememberSocket() {
    const std::string location = openedLocation(port_, UartSer.identity().socket);
    if (location != ToolCfg.ReadCfgByName(portLocationKey(UartID)))
        ToolCfg.SetCfgByName(portLocationKey(UartID), location);
}

void UART_BURN_CFG::resyncChip() {
    UartImp->UartSyncPort();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!rateFallbackOn()) {
        UartImp->UartSyncBaudrate(UartImp->UartBaudrate);
    } else if (Failure refused = job_->switchToSocketRate(); refused.failed()) {
        throw FlowError(std::move(refused));
    }
}

bool UART_BURN_CFG::rateFallbackOn() const {
    // Where the chip is first switched to: with the fallback, the rate its socket holds.
    return ToolCfg.ReadCfgByName("SetRateFallback") == "1";
}

void UART_BURN_CFG::showStatus(RowStatus status) {
    status_ = std::move(status);
    view_.showRowStatus(UartID, status_);
}

void UART_BURN_CFG::showFailure(const std::string& lead, Failure failure) {
    failureLead_ = lead;
    failure_ = std::move(failure);
    // A failure that came without its "ProcessBar Error" (a stop, a lost port) is
    // red all the same.
    if (bar_.state != RowBar::State::Error) setDownloadPBError(bar_.value);
    showStatus({RowStatus::Tone::Failure, lead + operatorReason(failure_)});
}

void UART_BURN_CFG::showNote(RowStatus::Tone tone, const std::string& text) {
    failureLead_.clear();
    failure_ = {};
    showStatus({tone, text});
}

void UART_BURN_CFG::showChipResult(bool success, const Failure& failure) {
    if (success) {
        showNote(RowStatus::Tone::Success, "完成，请更换芯片");
    } else {
        showFailure("失败，请更换芯片: ",
                    failure.failed() ? failure : Failure(FailureKind::burn_fail));
    }
}

void UART_BURN_CFG::clearReason() {
    portLost_ = {};
    showNote(RowStatus::Tone::Note, {});
}

void UART_BURN_CFG::notePortLost(Failure why) {
    portLost_ = std::move(why);
    if (failure_.english().find(portLost_.english()) != std::string::npos) return;
    showFailure(failureLead_, failure_.failed() ? Failure(failure_).then(portLost_) : portLost_);
}

void UART_BURN_CFG::adapterLeft(bool watch) {
    const AdapterPlace place = adapterPlaceOf(UartSer);
    if (UartImp) awayRate_ = UartImp->UartBaudrate;
    if (watch) {
        if (!keepHandleWhileAway(UartSer)) UartSer.close();
        watch_.emplace(place);
    }
    moveTo(RowState::AdapterGone);
    consoleLine(rowName() + ": " + adapterGoneReason(place) + "; " +
                std::string(failureKindEnglish(FailureKind::looking_for_adapter)));
    if (!saysAdapterGone(failure_)) {
        Failure gone = adapterGoneFailure(place);
        if (failure_.failed()) gone.then(std::move(failure_));
        failure_ = std::move(gone);
    }
    if (bar_.state != RowBar::State::Error) setDownloadPBError(bar_.value);
    showStatus(
        {RowStatus::Tone::Failure, failureLead_ + operatorReason(Failure(failure_).then(
                                                      Failure(FailureKind::looking_for_adapter)))});
}

void UART_BURN_CFG::lookForAdapter() {
    if (state_ != RowState::AdapterGone || !watch_) return;
    const std::string name = watch_->look();
    if (name.empty()) return;
    UartSer.close();  // the dead handle: its settings can no longer be set
    if (std::string why = failureReason([&] { openPortAtRate(UartSer, name, awayRate_); });
        !why.empty()) {
        consoleLine(rowName() + ": " + name + " does not open yet: " + why);
        return;
    }
    const Failure why = caughtFailure([&] {
        dropLink();
        UartImp = std::make_unique<UART_IMP>(UartSer, UartID, MessQueue);
        UartImp->UartBaudrate = awayRate_;
        job_ = std::make_unique<PortJob>(*UartImp);
    });
    if (why.failed()) {
        consoleLine(rowName() + ": " + why.english());
        closePort();
        showReason(why);
        return;
    }
    watch_.reset();
    moveTo(RowState::Ready);
    adapterBack(name);
    if (const std::string noChip = failureReason([this] { resyncChip(); }); !noChip.empty())
        consoleLine(rowName() + " (" + port_ + "): " + noChip + " after the adapter came back");
}

void UART_BURN_CFG::adapterBack(const std::string& name) {
    consoleLine(rowName() + ": adapter back as " + name);
    if (name != port_) {
        port_ = name;
        ToolCfg.SetCfgByName(portSettingKey(UartID), name);
    }
    // The chip's failure stays shown until the next start; the adapter is no longer away.
    if (!failure_.failed()) {
        showNote(RowStatus::Tone::Note, {});
    } else {
        showFailure(failureLead_, failure_);
    }
}

void UART_BURN_CFG::processUartReset() {
    UartSer.close();
    UartSer.open(UartSer.name());
    UartSer.resetInputBuffer();
    UartSer.resetOutputBuffer();
}

void UART_BURN_CFG::drawBar(RowBar bar) {
    bar_ = bar;
    view_.showRowBar(UartID, bar_);
}

void UART_BURN_CFG::setDownloadPB(int val) {
    // The bar draws 10 to 90 percent; other values leave it as it is.
    if (val < 10 || val > 90) return;
    drawBar({RowBar::State::Progress, val});
}

void UART_BURN_CFG::resetsetDownloadPB() {
    drawBar({RowBar::State::Empty, 0});
}

void UART_BURN_CFG::setDownloadPBError(int val) {
    drawBar({RowBar::State::Error, val});
}

void UART_BURN_CFG::setDownloadPBFinish() {
    drawBar({RowBar::State::Finish, 100});
}

}  // namespace zn417
