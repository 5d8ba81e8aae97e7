#pragma once
// The read-back job of one link: "f dump" of the chip's flash into a file, on a worker
// thread of its own. The worker posts "Read Flash Start", then "Read Flash Success"
// or "Read Flash Fail" (why in the link's JobControl).
//
// Thread contract: the owner thread (the one that drives the link) calls start(),
// wait() and the destructor; the worker alone runs readFlashData(); any thread may
// read running() and percent() (atomics).
#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

#include "device/job_control.h"
#include "device/serial_port.h"

namespace zn417 {

class UART_IMP;

class ReadJob {
  public:
    ReadJob(UART_IMP& link, JobControl& control);
    ~ReadJob();  // joins the worker
    ReadJob(const ReadJob&) = delete;
    ReadJob& operator=(const ReadJob&) = delete;

    // Starts the worker; false (the control says why) when a read-back already runs.
    // verify: a second dump must give the same bytes.
    [[nodiscard]] bool start(const std::string& filepath, std::size_t filesize, bool verify);
    void wait();
    [[nodiscard]] bool running() const { return running_.load(); }
    // How far the running read-back is, 0 to 100 (both dumps with verify).
    [[nodiscard]] int percent() const { return percent_.load(); }
    // The worker's progress (a test of the window may play the worker).
    void notePercent(int percent) { percent_ = percent; }

    // The worker's steps (the link's operations of the same names delegate here).
    void readFlashData(const std::string& filepath, std::size_t filesize, bool verify);
    void saveDataToBinFile(const std::string& filepath, const Bytes& data);

  private:
    [[nodiscard]] Bytes dumpOnce(const std::string& filepath, std::size_t filesize,
                                 std::size_t done, std::size_t total, bool second);

    UART_IMP& link_;
    JobControl& control_;
    std::thread worker_;                // owner thread
    std::atomic<bool> running_{false};  // from start() until the worker's end
    std::atomic<int> percent_{0};
};

}  // namespace zn417
