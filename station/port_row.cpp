#include "station/port_row.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "device/baud_rates.h"
#include "device/port_session.h"
#include "store/console.h"
#include "store/dltcfg.h"

namespace zn417 {

std::string portSettingKey(int index) {
    return "SetComPort" + std::to_string(index + 1);
}

UART_BURN_CFG::UART_BURN_CFG(int index, DLTCFG& cfg, MessageQueue& Queue, StationView& view,
                             ErrorText error)
    : ToolCfg(cfg), UartID(index), MessQueue(Queue), view_(view), error_(std::move(error)) {}

UART_BURN_CFG::~UART_BURN_CFG() {
    // A job still running is not stopped (closing the window does not stop a
    // burn); the link joins it before the port goes away.
    UartImp.reset();
}

std::string UART_BURN_CFG::rowName() const {
    return "COM" + std::to_string(UartID + 1);
}

void UART_BURN_CFG::processOpenCloseUartButton() {
    if (UartStat) {
        closePort();
    } else {
        openPort();
    }
    consoleLine("processOpenCloseUartButton");
}

void UART_BURN_CFG::closePort() {
    try {
        UartSer.close();
    } catch (const std::exception&) {  // the row is closed regardless
    }
    UartStat = false;
}

void UART_BURN_CFG::openPort() {
    const std::string rateText = ToolCfg.ReadCfgByName("SetBaudrate");
    unsigned baudrate = 0;
    try {
        baudrate = parseBaudrate(rateText);
    } catch (const std::invalid_argument& e) {
        // Stops before the port is touched; the operator is told which value is wrong.
        consoleLine(std::string("SetBaudrate: ") + e.what());
        error_("波特率 " + rateText + " 无效");
        return;
    }
    // A job of the previous open that is still cut off from the port ends before
    // the port opens again, so it can never reach the new session.
    if (UartImp) {
        UartImp->AbortJob();
        UartImp.reset();
    }
    try {
        openPortAtRate(UartSer, port_, baudrate);
    } catch (const std::exception& e) {
        consoleLine(std::string("open failed: ") + e.what());
        error_("串口 " + port_ + " 打开错出");
        return;
    }
    try {
        UartImp = startPortSession(UartSer, baudrate, UartID, MessQueue);
    } catch (const std::exception& e) {
        consoleLine(std::string("sync failed: ") + e.what());
        error_("串口 " + port_ + " Sync Error");
        return;
    }
    UartStat = true;
    portLost_.clear();
}

void UART_BURN_CFG::resyncChip() {
    UartImp->UartSyncPort();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    UartImp->UartSyncBaudrate(UartImp->UartBaudrate);
}

void UART_BURN_CFG::showReason(const std::string& text) {
    reason_ = text;
    view_.showRowReason(UartID, reason_);
}

void UART_BURN_CFG::clearReason() {
    portLost_.clear();
    showReason({});
}

void UART_BURN_CFG::notePortLost(const std::string& why) {
    portLost_ = why;
    if (reason_.find(why) == std::string::npos)
        showReason(reason_.empty() ? why : reason_ + "; " + why);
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
