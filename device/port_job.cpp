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
    // Set before the attempt, so start() does not repeat a read that failed.
    macRead_ = true;
    // Two register reads while the chip still sits in its boot shell; a chip whose
    // eFuse cannot be read is still burned, without a name.
    const std::string why = failureReason([this] { mac_ = readWifiMac1(link_); });
    if (!why.empty()) consoleLine("port " + link_.UartSer.name() + ": WIFI_MAC1 not read: " + why);
    return mac_;
}

Failure PortJob::start(const BurnPlan& plan, bool readMac) {
    stop_.reset();
    notStarted_ = {};
    stepDone_ = {};
    fallbackOn_ = plan.rateFallback;
    if ((readMac || step_ != nullptr || fallbackOn_) && !macRead_) readChip();
    macRead_ = false;  // the next start is another chip's
    link_.downloadJob().setRetry(fallbackOn_ ? &fallback_ : nullptr);
    if (fallbackOn_) {
        notStarted_ = fallback_.begin(link_.UartSer.identity().socket, chosenRate_, mac_);
        fallback_.carryNote(std::exchange(switchNote_, {}));
        if (notStarted_.failed()) return notStarted_;
    }
    if (step_ != nullptr) {
        stepDone_ = step_->run(link_, mac_);
        if (stepDone_.failure.failed()) {
            notStarted_ = stepDone_.failure;
            return notStarted_;
        }
    }
    if (link_.XmodemStartDownload(plan)) return {};
    notStarted_ = link_.JobFailure();
    if (!notStarted_.failed()) notStarted_ = Failure(FailureKind::burn_not_started);
    return notStarted_;
}

Failure PortJob::switchToSocketRate() {
    Failure why = fallback_.begin(link_.UartSer.identity().socket, chosenRate_, mac_);
    if (!fallback_.note().empty()) switchNote_ = fallback_.note();
    return why;
}

bool PortJob::running() const {
    return link_.GetUartThreadStatus();
}

void PortJob::wait() {
    link_.WaitDownload();
}

void failChip(ChipResult& chip, Failure failure) {
    chip.reason = failure.english();
    chip.success = !failure.failed();
    chip.failure = std::move(failure);
}

Failure chipFailure(const ChipResult& chip) {
    if (chip.success) return {};
    return chip.failure;
}

void identifyPort(ChipResult& chip, const SerialPort& port) {
    PortIdentity identity = port.identity();
    chip.socket = std::move(identity.socket);
    chip.adapter = std::move(identity.adapter);
}

ChipResult PortJob::result() const {
    ChipResult result;
    identifyPort(result, link_.UartSer);
    Failure failure = notStarted_.failed() ? notStarted_ : link_.JobFailure();
    // However the flow put what its port did, the reason says that the adapter went away.
    if (failure.failed() && !saysAdapterGone(failure) && link_.UartSer.deviceGone())
        failure = adapterGoneFailure(adapterPlaceOf(link_.UartSer)).then(std::move(failure));
    failChip(result, std::move(failure));
    result.wifiMac1 = mac_;
    const DownloadJob& job = link_.downloadJob();
    result.jedec = job.jedecText();
    result.phases = job.phases();
    result.transferSeconds = job.transferSeconds();
    result.note = job.keptAreaNote();
    result.wifiMac2 = stepDone_.wifiMac2;
    result.rate = fallbackOn_ ? fallback_.rate() : link_.UartBaudrate;
    if (fallbackOn_) result.rateNote = fallback_.note();
    if (stepDone_.failure.failed()) {
        // Failed before its image: the link's flash facts are the last chip's.
        result.jedec.clear();
        result.phases = PhaseTimes{.sync = result.phases.sync};
        result.transferSeconds = 0.0;
    }
    if (!stepDone_.note.empty()) result.note += (result.note.empty() ? "" : "; ") + stepDone_.note;
    return result;
}

void PortJob::requestStop() {
    // A repeated request keeps the existing policy and its progress, but still asks the link to
    // abort again.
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
            // Looking before the sleep returns at once for an ended job; looking after it catches
            // an end during the step.
            if (!running()) return true;
            std::this_thread::sleep_for(step);
            return !running();
        },
        resetPort);
}

}  // namespace zn417
