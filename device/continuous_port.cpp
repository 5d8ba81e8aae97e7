#include "device/continuous_port.h"

#include <utility>

#include "device/failure_reason.h"
#include "device/port_error.h"
#include "device/port_session.h"
#include "store/console.h"

namespace zn417 {

ContinuousPort::ContinuousPort(UART_IMP& link, BurnPlan plan, StationChips& chips,
                               ContinuousOptions options)
    : link_(link), job_(link), plan_(std::move(plan)), chips_(chips), options_(options) {
    job_.setChipStep(options_.chipStep);
}

ContinuousPort::~ContinuousPort() {
    stop();
    wait();
    chips_.leave(link_.UartID);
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
    if (!stopPolicy_) stopPolicy_.emplace(link_);
}

bool ContinuousPort::stopSettled(const std::function<void()>& resetPort) {
    if (!stopPolicy_) stop();
    if (!stopPolicy_->settled(!running(), resetPort)) return false;
    wait();
    return true;
}

bool ContinuousPort::awaitStop(const std::function<void()>& resetPort) {
    if (!stopPolicy_) stop();
    if (!stopPolicy_->await([this](std::chrono::milliseconds step) { return waitFor(step); },
                            resetPort))
        return false;
    wait();
    return true;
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

Failure ContinuousPort::stopFailure() const {
    std::lock_guard guard(lock_);
    return stopFailure_;
}

std::string ContinuousPort::reopenedAs() const {
    std::lock_guard guard(lock_);
    return reopenedAs_;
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
        std::optional<ChipResult> last;  // the chip whose removal the port waits for
        bool chipWaiting = false;        // a new chip is in the socket already
        for (;;) {
            try {
                if (last) {
                    if (!waitUntilRemoved(*last)) break;
                    last.reset();
                    chipWaiting = !seenEmpty_;
                }
                if (options_.count > 0 && chipsBurned() >= options_.count) break;
                if (!chipWaiting) {
                    link_.PutMessage2UI(PortEventName::WaitChip);
                    if (!waitForNewChip()) break;
                }
                chipWaiting = false;
                ChipResult result = takeChip();
                last = result;
                keep(std::move(result));
                if (options_.count > 0 && chipsBurned() >= options_.count) break;
                // A chip that failed because its adapter went away: the port looks for
                // the adapter before it looks into the socket.
                if (!last->success && link_.UartSer.deviceGone()) {
                    if (!awaitAdapter()) break;
                    afterReturn(last);
                }
            } catch (const PortError&) {
                // The port itself failed: an adapter that left the system is looked for;
                // any other failure ends this row while the others go on.
                if (!link_.UartSer.deviceGone()) throw;
                if (!awaitAdapter()) break;
                afterReturn(last);
                chipWaiting = false;
            }
        }
    } catch (const std::exception& e) {
        std::lock_guard guard(lock_);
        stopFailure_ = failureOf(e);
    }
    {
        std::lock_guard guard(lock_);
        running_ = false;
    }
    wake_.notify_all();
    link_.PutMessage2UI(PortEventName::ContinuousExit);
}

void ContinuousPort::afterReturn(std::optional<ChipResult>& last) {
    // Nobody saw the socket while the adapter was away. A chip that succeeded is waited
    // for to be taken away as ever (by its WIFI_MAC1); after a failure, or a chip found
    // but not yet taken, the chip in the socket is taken: the failure was the adapter's,
    // and the chip there may be another one.
    if (last && last->success) return;
    last.reset();
    seenEmpty_ = true;
}

bool ContinuousPort::awaitAdapter() {
    AdapterWatch watch(adapterPlaceOf(link_.UartSer));
    consoleLine("port " + watch.place().name + ": " + adapterGoneReason(watch.place()) +
                "; looking for it");
    if (!keepHandleWhileAway(link_.UartSer)) link_.UartSer.close();
    link_.PutMessage2UI(PortEventName::AdapterGone);
    for (;;) {
        if (ending()) return false;
        if (const std::string name = watch.look(); !name.empty()) {
            // The dead handle goes first: its settings can no longer be set.
            link_.UartSer.close();
            const std::string why =
                failureReason([&] { openPortAtRate(link_.UartSer, name, link_.UartBaudrate); });
            if (why.empty()) break;
            consoleLine("port " + name + ": " + why + "; looking again");
        }
        if (!pause(watch.untilNextLook())) return false;
    }
    {
        std::lock_guard guard(lock_);
        reopenedAs_ = link_.UartSer.name();
    }
    consoleLine("port " + watch.place().name + ": adapter back as " + link_.UartSer.name());
    // A chip that kept its power still runs at the working rate; one powered through
    // the adapter has just powered up: the next look tries both.
    seenRemoval_ = false;
    link_.PutMessage2UI(PortEventName::AdapterBack);
    return true;
}

void ContinuousPort::keep(ChipResult result) {
    const bool success = result.success;
    {
        std::lock_guard guard(lock_);
        results_.push_back(std::move(result));
        ++burned_;
    }
    link_.PutMessage2UI(PortEventName::SwapChip, success ? 1 : 0);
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

bool ContinuousPort::waitUntilRemoved(const ChipResult& last) {
    // A chip put in while the job still ended (the burned chip was pulled) is in the
    // socket now: it is the next chip. Until the answering chip is known to be the last
    // one, each answer is asked its WIFI_MAC1: a swap quicker than the looks for an
    // empty socket is not taken for the same chip.
    InSocket which = whichChipIn(last);
    if (which == InSocket::Another) return true;
    int misses = 0;
    for (;;) {
        if (!pause(options_.probePause)) return false;
        if (link_.ChipAnswers()) {
            misses = 0;
            if (which == InSocket::Unknown && (which = whichChipIn(last)) == InSocket::Another)
                return true;
        } else if (++misses >= options_.emptyLooks) {
            chips_.leave(link_.UartID);
            seenEmpty_ = true;
            seenRemoval_ = true;
            return true;
        }
    }
}

ContinuousPort::InSocket ContinuousPort::whichChipIn(const ChipResult& last) {
    if (!namesAChip(last.wifiMac1) || ending() || !link_.ChipAnswers()) return InSocket::Same;
    const std::string now = job_.readChip();
    if (now.empty()) return InSocket::Unknown;  // not read; an unprogrammed eFuse reads 0s
    if (now == last.wifiMac1) return InSocket::Same;
    consoleLine("port " + link_.UartSer.name() + ": another chip (" + now + ") is in the socket");
    seenRemoval_ = true;
    return InSocket::Another;
}

ChipResult ContinuousPort::takeChip() {
    ChipResult chip;
    identifyPort(chip, link_.UartSer);
    chip.rate = link_.UartBaudrate;
    try {
        // The rate the port was opened with, as after a meta reboot: a changed setting
        // reaches a port only when it opens again. With the rate fallback the port's burn
        // switches the chip, to the rate its socket holds.
        if (!plan_.rateFallback) link_.UartSyncBaudrate(link_.UartBaudrate);
    } catch (const FlowError& e) {
        // The chip answered the look but not the rate switch: a failed chip.
        failChip(chip, e.failure());
        link_.PutMessage2UI(PortEventName::ProcessBarError, 0);
        link_.PutMessage2UI(PortEventName::BurnFail);
        return chip;
    }
    chip.wifiMac1 = job_.readChip();
    // A chip of the same WIFI_MAC1 in another socket cannot be this chip: a duplicate
    // identity, burned. Otherwise a chip that succeeded today was put back.
    chip.duplicateMac = chips_.enter(link_.UartID, chip.wifiMac1);
    if (auto at = chips_.succeededToday(chip.wifiMac1); at && !chip.duplicateMac) {
        chip.alreadyBurnedAt = *at;
        failChip(chip, Failure(FailureKind::already_burned, {*at}));
        consoleLine("port " + link_.UartSer.name() + ": " + chip.wifiMac1 + " " + chip.reason);
        return chip;
    }
    return burnChip(std::move(chip));
}

ChipResult ContinuousPort::burnChip(ChipResult chip) {
    const bool started = !job_.start(plan_, /*readMac=*/true).failed();
    if (started) {
        // A stop that came while the job started must reach it (the start clears it).
        if (stopped()) link_.AbortJob();
        job_.wait();
    }
    ChipResult result = job_.result();
    if (!started) {
        link_.PutMessage2UI(PortEventName::ProcessBarError, 0);
        link_.PutMessage2UI(PortEventName::BurnFail);
    }
    result.wifiMac1 = chip.wifiMac1;
    result.duplicateMac = chip.duplicateMac;
    if (result.success) chips_.noteSuccess(result.wifiMac1);
    return result;
}

}  // namespace zn417
