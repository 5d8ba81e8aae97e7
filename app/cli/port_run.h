#pragma once
// One port of a burn that takes one chip per port: its opened serial port, its link
// once synchronised, and its result. Each port is set up on a thread of its own
// (setUpPort); until that thread is joined, only it touches the fields above
// `setupDone`.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/burn_plan.h"
#include "device/message_queue.h"
#include "device/port_job.h"
#include "device/serial_port.h"
#include "device/uart_imp.h"
#include "efuse/mac2_assignment.h"

namespace zn417::cli {

using Clock = std::chrono::steady_clock;

struct PortRun {
    std::string name;
    SerialPort* port = nullptr;  // open at the working rate
    std::unique_ptr<UART_IMP> link;
    std::unique_ptr<Mac2Assignment> mac2;  // the job's chip step, when MAC2s are assigned
    std::unique_ptr<PortJob> job;          // on link; goes before it
    bool started = false;
    std::thread setup;
    std::atomic<bool> setupDone{false};
    bool setupJoined = true;  // no set-up thread, or joined
    bool finished = false;
    bool logged = false;  // its result went to record.txt and the trace
    std::optional<bool> success;
    // Why it did not burn, as the record and the trace take it where its chip's result
    // says nothing: without the result line's "port error: ", as the window records it.
    Failure failure;
    bool portFailed = false;  // the serial port itself failed at the set-up
    // Why it did not burn, as its result line says it.
    [[nodiscard]] std::string reason() const;
    int progress = 0;
    std::string state = "opening";
    Clock::time_point begin = Clock::now();
    double seconds = 0.0;
};

// What every port's set-up needs.
struct BurnSetup {
    unsigned baud = 0;
    const BurnPlan* plan = nullptr;
    MessageQueue* queue = nullptr;
    bool trace = false;
    const Mac2Source* mac2 = nullptr;  // --assign-mac2
};

// On the port's own thread: synchronises the chip on the opened port, reads its MAC
// for the trace, and starts the job as soon as the chip is ready. What goes over
// the wire is what the window sends for one port; ports never wait for each other.
void setUpPort(PortRun& run, int id, const BurnSetup& setup);

// Asks every running job to stop, and holds each to the stop policy of every burn: a
// job still running past its bound has its port closed under it, which ends any wait
// at once. Called again and again by the loop until the jobs have ended.
void stopJobs(std::vector<std::unique_ptr<PortRun>>& runs);

}  // namespace zn417::cli
