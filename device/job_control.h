#pragma once
// What the jobs of one link (the download and the read-back, never both at once)
// share with whoever drives them: the stop asked of the running job and why the last
// job failed. The link owns it; AbortJob and JobFailText are its two faces.
//
// Thread contract: any thread may ask for the stop and read the failure; the job's
// start (on the thread that owns the link) clears both; its worker sets the failure.
#include <atomic>
#include <mutex>
#include <string>
#include <utility>

#include "device/port_error.h"

namespace zn417 {

class JobControl {
  public:
    // A new job begins: no stop asked, no failure.
    void begin() {
        stop_ = false;
        fail(Failure());
    }
    void requestStop() { stop_ = true; }
    [[nodiscard]] bool stopRequested() const { return stop_.load(); }
    // Leaves the running step through the job's failure path when a stop was asked.
    void checkStop() const {
        if (stop_) throw FlowError(Failure(FailureKind::job_stopped));
    }

    // Why the last job failed, none after a success.
    void fail(Failure why) {
        std::lock_guard guard(lock_);
        failure_ = std::move(why);
    }
    [[nodiscard]] Failure failure() const {
        std::lock_guard guard(lock_);
        return failure_;
    }
    [[nodiscard]] std::string failText() const { return failure().english(); }

  private:
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    Failure failure_;  // guarded by lock_
};

}  // namespace zn417
