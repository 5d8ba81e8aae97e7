#include "device/port_job.h"

#include <exception>
#include <thread>
#include <utility>

#include "device/adapter_return.h"
#include "device/chip_mac.h"
#include "device/failure_reason.h"
#include "device/uart_imp.h"
#include "store/console.h"

namespace zn417 {

PortJob::PortJob(UART_IMP& link) : link_(link), chosenRate_(link.UartBaudrate), fallback_(link) {}

const std::string& PortJob::readChip() {
    mac_.clear();
    macRead_ = true;
    // Two register reads while the chip still sits in its boot shell; a chip whose
    // eFuse cannot be read is still burned, without a name.
    const std::string why = failureReason([this] { mac_ = readWifiMac1(link_); });
    if (!why.empty()) consoleLine("port " + link_.UartSer.name() + ": WIFI_MAC1 not read: " + why);
    return mac_;
}

std::string PortJob::start(const BurnPlan& plan, bool readMac) {
    stop_.reset();
    notStarted_.clear();
    stepDone_ = {};
    fallbackOn_ = plan.rateFallback;
    if ((readMac || step_ != nullptr || fallbackOn_) && !macRead_) readChip();
    macRead_ = false;  // the next start is another chip's
    link_.downloadJob().setRetry(fallbackOn_ ? &fallback_ : nullptr);
    if (fallbackOn_) {
        notStarted_ = fallback_.begin(link_.UartSer.identity().socket, chosenRate_, mac_);
        fallback_.carryNote(std::exchange(switchNote_, {}));
        if (!notStarted_.empty()) return notStarted_;
    }
    if (step_ != nullptr) {
        stepDone_ = step_->run(link_, mac_);
        if (!stepDone_.failure.empty()) {
            notStarted_ = stepDone_.failure;
            return notStarted_;
        }
    }
    if (link_.XmodemStartDownload(plan)) return {};
    notStarted_ = link_.JobFailText();
    if (notStarted_.empty()) notStarted_ = "burn not started";
    return notStarted_;
}

std::string PortJob::switchToSocketRate() {
    std::string why = fallback_.begin(link_.UartSer.identity().socket, chosenRate_, mac_);
    if (!fallback_.note().empty()) switchNote_ = fallback_.note();
    return why;
}

bool PortJob::running() const {
    return link_.GetUartThreadStatus();
}

void PortJob::wait() {
    link_.WaitDownload();
}

void identifyPort(ChipResult& chip, const SerialPort& port) {
    PortIdentity identity = port.identity();
    chip.socket = std::move(identity.socket);
    chip.adapter = std::move(identity.adapter);
}

ChipResult PortJob::result() const {
    ChipResult result;
    identifyPort(result, link_.UartSer);
    result.reason = notStarted_.empty() ? link_.JobFailText() : notStarted_;
    result.success = result.reason.empty();
    // However the flow put what its port did, the reason says that the adapter went away.
    if (!result.success && !saysAdapterGone(result.reason) && link_.UartSer.deviceGone())
        result.reason = adapterGoneReason(adapterPlaceOf(link_.UartSer)) + "; " + result.reason;
    result.wifiMac1 = mac_;
    const DownloadJob& job = link_.downloadJob();
    result.jedec = job.jedecText();
    result.phases = job.phases();
    result.transferSeconds = job.transferSeconds();
    result.note = job.keptAreaNote();
    result.wifiMac2 = stepDone_.wifiMac2;
    result.rate = fallbackOn_ ? fallback_.rate() : link_.UartBaudrate;
    if (fallbackOn_) result.rateNote = fallback_.note();
    if (!stepDone_.failure.empty()) {
        // Failed before its image: the link's flash facts are the last chip's.
        result.jedec.clear();
        result.phases = PhaseTimes{.sync = result.phases.sync};
        result.transferSeconds = 0.0;
    }
    if (!stepDone_.note.empty()) result.note += (result.note.empty() ? "" : "; ") + stepDone_.note;
    return result;
}

void PortJob::requestStop() {
    if (!stop_) stop_.emplace(link_);
    link_.AbortJob();
}

bool PortJob::stopSettled(const std::function<void()>& resetPort) {
    if (!stop_) requestStop();
    return stop_->settled(!running(), resetPort);
}

bool PortJob::awaitStop(const std::function<void()>& resetPort) {
    if (!stop_) requestStop();
    return stop_->await(
        [this](std::chrono::milliseconds step) {
            if (!running()) return true;
            std::this_thread::sleep_for(step);
            return !running();
        },
        resetPort);
}

}  // namespace zn417
