#pragma once
// Continuous burning on one port: the port waits for a chip, burns it with the plan
// of the start press, keeps the result, waits until that chip is gone, and waits for
// the next one, on a thread of its own, so that one port's slow or failing chip never
// holds another port back.
//
// Every chip put in gives one result, in the order the chips came: a chip counts as new
// once the port has seen its socket empty, or when the chip in the socket after a burn
// shows another WIFI_MAC1 than the chip burned (it was put in while that job still
// ended). A new chip is burned; a chip that succeeded on this station today (StationChips)
// is not burned again and its result says "already burned at HH:MM:SS"; a chip that failed
// is burned again when it is put in again; a chip whose WIFI_MAC1 another socket holds
// right now is burned and its result flags the duplicate identity. A chip left in place
// is never taken twice. The port looks for a chip (UART_IMP::ChipAnswers) a few times a
// second, and burns each chip through a PortJob.
//
// Events on the queue, for the port's row: "Wait Chip" while the socket is empty or
// the port waits for a new chip; the job's own events while a chip burns ("ProcessBar
// ...", then "Burn Success" or "Burn Fail"); "Swap Chip" (value 1 after a success, 0
// after a failure) once the chip's result is kept (takeResult) and while the chip is
// still in place; "Continuous Exit" when the port has stopped (stop(), the count
// reached, or the port failed: stopReason()).
//
// An adapter that leaves the system (unplugged, a hub brown-out) does not end the port:
// the chip under way fails with a reason that names the adapter as gone, the port posts
// "Adapter Gone", looks for the adapter about once a second (AdapterWatch: the same
// location under any name, else the same name), opens it again at the rate it had,
// posts "Adapter Back" and goes on: after a success it waits for that chip to be taken
// away as ever; after a failure (the adapter's) it takes the chip in the socket, the
// same one or another. A stop ends the wait for the adapter at once.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "device/adapter_return.h"
#include "device/burn_plan.h"
#include "device/port_job.h"
#include "device/station_chips.h"
#include "device/stop_policy.h"
#include "device/uart_imp.h"
#include "store/phase_times.h"

namespace zn417 {

struct ContinuousOptions {
    int count = 0;  // chips to burn on this port; 0: until stopped
    // Pause between two looks for a chip; an empty socket's look itself takes ~0.4 s.
    std::chrono::milliseconds probePause{200};
    // Looks in a row without an answer before the socket counts as empty: a chip
    // that reboots or finishes a reply misses one.
    int emptyLooks = 2;
    // Run before every chip's image (the second MAC from the pool); null for none.
    ChipStep* chipStep = nullptr;
};

class ContinuousPort {
  public:
    // link: a link on an open port (its chip need not be synchronised); it must
    // outlive this object and do nothing else while it runs. chips: shared by the
    // station's ports, outlives them.
    ContinuousPort(UART_IMP& link, BurnPlan plan, StationChips& chips,
                   ContinuousOptions options = {});
    ~ContinuousPort();  // stops and joins
    ContinuousPort(const ContinuousPort&) = delete;
    ContinuousPort& operator=(const ContinuousPort&) = delete;

    void start();
    // Ends continuous burning: a running burn is cancelled on the chip (it leaves
    // through its failure path), a look in progress ends. Then the owner waits for the
    // port within the stop policy's bounds (stopSettled or awaitStop).
    void stop();
    bool stopSettled(const std::function<void()>& resetPort);
    [[nodiscard]] bool awaitStop(const std::function<void()>& resetPort);
    // Takes no new chip: a burn under way ends as it would and its result is kept,
    // then the port stops (a look for a chip in progress ends first).
    void finish();
    void wait();
    // wait() for at most `bound`; false when the port still runs then (its job blocked
    // in an exchange that does not see the stop).
    [[nodiscard]] bool waitFor(std::chrono::milliseconds bound);
    [[nodiscard]] bool running() const;

    // The oldest result not yet taken; one for each "Swap Chip" the port posted, in
    // the same order.
    [[nodiscard]] std::optional<ChipResult> takeResult();
    [[nodiscard]] int chipsBurned() const;
    // Why the port stopped on its own (none after stop() or the count).
    [[nodiscard]] Failure stopFailure() const;
    // The device the port opened again after its adapter came back ("" while none did).
    [[nodiscard]] std::string reopenedAs() const;

  private:
    void run();
    // The adapter is gone: looks for it until it is back and open again (true) or the
    // port ends (false).
    [[nodiscard]] bool awaitAdapter();
    // Where the port goes on once the adapter is back, after `last` (if any).
    void afterReturn(std::optional<ChipResult>& last);
    [[nodiscard]] bool waitForNewChip();
    // After a chip's result: true once the socket was seen empty or holds another chip.
    [[nodiscard]] bool waitUntilRemoved(const ChipResult& last);
    // Whether the chip that answers is the last one: another, the same, or not known
    // yet (its WIFI_MAC1 could not be read: it may have been pulled meanwhile).
    enum class InSocket { Another, Same, Unknown };
    [[nodiscard]] InSocket whichChipIn(const ChipResult& last);
    [[nodiscard]] ChipResult takeChip();
    [[nodiscard]] ChipResult burnChip(ChipResult chip);
    void keep(ChipResult result);
    [[nodiscard]] bool pause(
        std::chrono::milliseconds length);  // false when stopped or finishing meanwhile
    [[nodiscard]] bool stopped() const;
    [[nodiscard]] bool ending() const;  // stopped or finishing

    // Thread contract: the owner (the thread that made the port) calls every public
    // operation; the port's thread runs run() and what it calls. Each field says who
    // touches it.

    // Driven by the port's thread while it runs; the owner only asks its job to stop
    // (AbortJob, atomic) and, through the stop policy, closes and reopens the port under
    // it (SerialPort allows that from another thread).
    UART_IMP& link_;
    PortJob job_;          // the port's thread's from start() on (set up before it)
    BurnPlan plan_;        // set at construction, then read only
    StationChips& chips_;  // shared by the station's ports, safe from every thread
    std::optional<StopPolicy> stopPolicy_;  // the owner's, from its stop()
    ContinuousOptions options_;             // set at construction, then read only
    std::thread thread_;                    // the owner's (start, wait)

    // lock_ guards the fields below it up to the blank line, which both threads read
    // and write; wake_ (with lock_) tells of a stop, a finish and the port's end.
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;               // set by the owner
    bool finish_ = false;             // set by the owner
    bool running_ = false;            // set by start(), cleared by the port's thread as it ends
    int burned_ = 0;                  // results kept, counted by the port's thread
    std::deque<ChipResult> results_;  // kept by the port's thread, taken by the owner
    Failure stopFailure_;             // the port's thread's, read by the owner
    std::string reopenedAs_;          // the port's thread's, read by the owner

    // The port's thread only.
    bool seenEmpty_ = true;     // the start press counts as a freshly loaded socket
    bool seenRemoval_ = false;  // a chip was seen taken away since the start press
};

}  // namespace zn417
