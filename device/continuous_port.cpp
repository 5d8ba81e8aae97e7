#include "device/continuous_port.h"

#include <utility>

#include "device/chip_mac.h"
#include "device/port_error.h"
#include "store/console.h"

namespace zn417 {

ContinuousPort::ContinuousPort(UART_IMP& link, BurnPlan plan, ContinuousOptions options)
    : link_(link), plan_(std::move(plan)), options_(options) {}

ContinuousPort::~ContinuousPort() {
    stop();
    wait();
}

void ContinuousPort::start() {
    std::lock_guard guard(lock_);
    if (running_ || thread_.joinable()) return;
    stop_ = false;
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void ContinuousPort::stop() {
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    link_.AbortJob();
}

void ContinuousPort::wait() {
    if (thread_.joinable()) thread_.join();
}

bool ContinuousPort::waitFor(std::chrono::milliseconds bound) {
    {
        std::unique_lock guard(lock_);
        if (!wake_.wait_for(guard, bound, [this] { return !running_; })) return false;
    }
    wait();
    return true;
}

bool ContinuousPort::running() const {
    std::lock_guard guard(lock_);
    return running_;
}

std::optional<ChipResult> ContinuousPort::takeResult() {
    std::lock_guard guard(lock_);
    if (results_.empty()) return std::nullopt;
    ChipResult result = std::move(results_.front());
    results_.pop_front();
    return result;
}

int ContinuousPort::chipsBurned() const {
    std::lock_guard guard(lock_);
    return burned_;
}

std::string ContinuousPort::stopReason() const {
    std::lock_guard guard(lock_);
    return stopReason_;
}

void ContinuousPort::finish() {
    {
        std::lock_guard guard(lock_);
        finish_ = true;
    }
    wake_.notify_all();
}

bool ContinuousPort::stopped() const {
    std::lock_guard guard(lock_);
    return stop_;
}

bool ContinuousPort::ending() const {
    std::lock_guard guard(lock_);
    return stop_ || finish_;
}

bool ContinuousPort::pause(std::chrono::milliseconds length) {
    std::unique_lock guard(lock_);
    return !wake_.wait_for(guard, length, [this] { return stop_ || finish_; });
}

void ContinuousPort::run() {
    try {
        for (;;) {
            if (options_.count > 0 && chipsBurned() >= options_.count) break;
            link_.PutMessage2UI(PortEventName::WaitChip);
            if (!waitForNewChip()) break;
            std::optional<ChipResult> burned = burnChip();
            if (!burned) {
                consoleLine("the chip burned last is still in place; waiting for it to go");
                if (!waitUntilRemoved()) break;
                continue;
            }
            ChipResult result = std::move(*burned);
            const bool success = result.success;
            {
                std::lock_guard guard(lock_);
                results_.push_back(std::move(result));
                ++burned_;
            }
            link_.PutMessage2UI(PortEventName::SwapChip, success ? 1 : 0);
            if (options_.count > 0 && chipsBurned() >= options_.count) break;
            if (!waitUntilRemoved()) break;
        }
    } catch (const std::exception& e) {
        // The port itself failed (an adapter pulled out): this row ends, the others go on.
        std::lock_guard guard(lock_);
        stopReason_ = e.what();
    }
    {
        std::lock_guard guard(lock_);
        running_ = false;
    }
    wake_.notify_all();
    link_.PutMessage2UI(PortEventName::ContinuousExit);
}

bool ContinuousPort::waitForNewChip() {
    for (;;) {
        if (ending()) return false;
        // A chip put in after the socket was seen empty has just powered up: its shell
        // waits for the auto-baud at 9600. Only the chips of the start press may still
        // run at the working rate.
        const bool answers = link_.ChipAnswers(/*freshOnly=*/seenRemoval_);
        if (ending()) return false;
        if (answers && seenEmpty_) {
            seenEmpty_ = false;
            return true;
        }
        if (!answers) seenEmpty_ = true;
        if (!pause(options_.probePause)) return false;
    }
}

bool ContinuousPort::waitUntilRemoved() {
    int misses = 0;
    for (;;) {
        if (!pause(options_.probePause)) return false;
        if (link_.ChipAnswers()) {
            misses = 0;
        } else if (++misses >= options_.emptyLooks) {
            seenEmpty_ = true;
            seenRemoval_ = true;
            return true;
        }
    }
}

std::optional<ChipResult> ContinuousPort::burnChip() {
    ChipResult result;
    try {
        link_.UartSyncBaudrate(plan_.baudrate);
    } catch (const FlowError& e) {
        // The chip answered the look but not the rate switch: a failed chip.
        result.reason = e.what();
        link_.PutMessage2UI(PortEventName::ProcessBarError, 0);
        link_.PutMessage2UI(PortEventName::BurnFail);
        return result;
    }
    try {
        result.wifiMac1 = readWifiMac1(link_);
    } catch (const FlowError& e) {
        consoleLine(std::string("WIFI_MAC1 not read: ") + e.what());
    }
    // A blank eFuse names no chip: then the empty socket alone tells chips apart.
    const bool named = !result.wifiMac1.empty() && result.wifiMac1 != "00:00:00:00:00:00" &&
                       result.wifiMac1 != "ff:ff:ff:ff:ff:ff";
    if (named && result.wifiMac1 == lastMac_) return std::nullopt;
    lastMac_ = named ? result.wifiMac1 : std::string();
    if (!link_.XmodemStartDownload(plan_)) {
        result.reason = link_.JobFailText();
        link_.PutMessage2UI(PortEventName::ProcessBarError, 0);
        link_.PutMessage2UI(PortEventName::BurnFail);
        return result;
    }
    // A stop that came while the job started must reach it (the start clears it).
    if (stopped()) link_.AbortJob();
    link_.WaitDownload();
    result.reason = link_.JobFailText();
    result.success = result.reason.empty();
    result.jedec = link_.JedecText();
    result.phases = link_.Phases();
    result.transferSeconds = link_.TransferSeconds.load();
    return result;
}

}  // namespace zn417
