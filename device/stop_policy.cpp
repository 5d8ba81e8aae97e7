/*
 * Polls for the end of a stopped job and resets its port once if the job outlasts its bound. One
 * look picks the bound that applies now; the waiting loop repeats that look in short steps and
 * gives up a fixed time after the reset.
 */
#include "device/stop_policy.h"

#include <algorithm>

#include "device/kept_area_bound.h"
#include "device/uart_imp.h"
#include "store/console.h"

namespace zn417 {

namespace {

constexpr auto kLookStep = std::chrono::milliseconds(20);

}  // namespace

StopPolicy::StopPolicy(const UART_IMP& link) : link_(link), since_(Clock::now()) {}

bool StopPolicy::overdue(Clock::time_point now) {
    if (link_.downloadJob().writingBackKeptAreas()) {
        if (!writeBackSince_) writeBackSince_ = now;
        return now - *writeBackSince_ > kKeptAreaWriteBackBound;
    }
    // A write-back that has just ended leaves the job its last steps: a new grace.
    if (writeBackSince_) {
        // A write-back seen to end 8 s after the stop gives the job until 11 s, not an immediate
        // reset.
        since_ = std::max(since_, now);
        writeBackSince_.reset();
    }
    return now - since_ > kGrace;
}

bool StopPolicy::settled(bool ended, const std::function<void()>& resetPort) {
    if (ended) return true;
    const auto now = Clock::now();
    if (!resetAt_ && overdue(now)) {
        // Set before the call, so resetPort runs at most once even if it throws.
        resetAt_ = now;
        consoleLine("port " + link_.UartSer.name() + ": the job did not end at the stop; " +
                    "resetting its port");
        resetPort();
    }
    return false;
}

bool StopPolicy::await(const std::function<bool(std::chrono::milliseconds)>& waitEnded,
                       const std::function<void()>& resetPort) {
    for (;;) {
        if (settled(waitEnded(kLookStep), resetPort)) return true;
        // Without a reset this never fires, so a long write-back is not abandoned here.
        if (resetAt_ && Clock::now() - *resetAt_ > kEndAfterReset) {
            consoleLine("port " + link_.UartSer.name() + ": the job did not end within " +
                        std::to_string(kEndAfterReset.count()) + " s after its reset; going on");
            return false;
        }
    }
}

}  // namespace zn417
