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

#include "device/port_error.h"

namespace zn417 {

// Why a job does not start: another one holds the link.
inline constexpr const char* kLinkBusy = "a job is already running on this port";

class JobControl {
  public:
    // A new job begins: no stop asked, no failure.
    void begin() {
        stop_ = false;
        fail("");
    }
    void requestStop() { stop_ = true; }
    bool stopRequested() const { return stop_.load(); }
    // Leaves the running step through the job's failure path when a stop was asked.
    void checkStop() const {
        if (stop_) throw FlowError("job stopped");
    }

    // Why the last job failed, "" after a success.
    void fail(const std::string& why) {
        std::lock_guard guard(lock_);
        failText_ = why;
    }
    std::string failText() const {
        std::lock_guard guard(lock_);
        return failText_;
    }

  private:
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    std::string failText_;  // guarded by lock_
};

}  // namespace zn417
