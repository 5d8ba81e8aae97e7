#pragma once
// The download job of one link: burns the plan's image into the chip on the link's
// port on a worker thread of its own, in the XIP or the full flow; the full flow
// keeps the chosen areas (read twice, saved to disk, bound to the chip's WIFI_MAC1,
// written back and read back) around the erase. It talks to the chip only through
// the link's commands and reports through PortEvents, JobControl and the accessors
// below.
//
// Thread contract:
// - The owner thread (the one that drives the link: the window's UI thread, the
//   command line's set-up thread or loop, a continuous port's thread) calls start(),
//   wait(), the setters and the destructor; the setters only while no job runs.
// - The worker (started by start(), joined by wait() or the next start) alone touches
//   the job's working state: the image, the progress, the areas and their files, the
//   flash size. start() sets that state up before the worker exists.
// - Any thread may call running(), writingBackKeptAreas(), noteSocketEmpty(),
//   transferSeconds(), verifySeconds() (atomics) and phases(), jedecText(),
//   keptAreaNote() (under a lock; final once running() reads false).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/burn_plan.h"
#include "device/job_control.h"
#include "device/serial_port.h"
#include "store/phase_times.h"

namespace zn417 {

class DLTCFG;
class UART_IMP;
class XmodemSender;
class BurnRetry;

// One saved kept area: its name, the size text as the chip reported it, the data.
struct KeptArea {
    std::string area;
    std::string size;
    Bytes data;
};

class DownloadJob {
  public:
    DownloadJob(UART_IMP& link, JobControl& control);
    ~DownloadJob();  // joins the worker
    DownloadJob(const DownloadJob&) = delete;
    DownloadJob& operator=(const DownloadJob&) = delete;

    // Takes the plan, opens its image and starts the worker; false (with the control's
    // failure set, running() false, no worker) when it cannot start. The job works
    // from its copy of the plan only.
    [[nodiscard]] bool start(const BurnPlan& plan);
    // Blocks until the worker has ended.
    void wait();
    // True from start() until just before the worker posts "Thread Exit".
    [[nodiscard]] bool running() const { return running_.load(); }

    // The verify a plan taken from the settings gets; after a start, the plan's.
    [[nodiscard]] bool verifyImage() const { return verifyImage_; }
    void setVerifyImage(bool verify) { verifyImage_ = verify; }
    // Where a full burn saves the kept areas before the erase (empty: the working
    // folder, beside the record).
    void setKeptAreaFolder(std::filesystem::path folder) { keptAreaFolder_ = std::move(folder); }
    // Asked on the worker after an attempt that failed on the line whether to burn the
    // chip again, and told when the chip's last attempt has ended (null: one attempt).
    // It outlives the job.
    void setRetry(BurnRetry* retry) { retry_ = retry; }
    // Bound of the wait for the receiver's "C" after "xmodem" / "meta_xmodem".
    void setReceiverWait(std::chrono::milliseconds wait) { receiverWait_ = wait; }

    // True during the whole kept-area write-back (after the transfer, after a failure,
    // a retry), its read-back included: a stop is not consulted inside it, and the
    // stop policy lets it finish within kKeptAreaWriteBackBound rather than closing the
    // port under it.
    [[nodiscard]] bool writingBackKeptAreas() const { return writingBack_.load(); }
    // The socket of this port was seen empty while the job ran (any thread may say so):
    // whatever chip answers afterwards is not taken for the one whose areas were saved,
    // and nothing is written back into it.
    void noteSocketEmpty() { socketSeenEmpty_ = true; }

    // Seconds from the first block to the end of the last transfer (for benchmarks), and
    // of the verify's read-back.
    [[nodiscard]] double transferSeconds() const { return transferSeconds_.load(); }
    [[nodiscard]] double verifySeconds() const { return verifySeconds_.load(); }
    // For the production trace: the phase times of the last synchronisation and job, and
    // the JEDEC text of the last flash identification ("" before one).
    [[nodiscard]] PhaseTimes phases() const;
    [[nodiscard]] std::string jedecText() const;
    // What the last full burn did with kept areas of an earlier unfinished burn of the
    // same chip ("" when there were none): for the result line.
    [[nodiscard]] std::string keptAreaNote() const;

    // The steps of the flows, on the worker (the link's operations of the same names
    // delegate here).
    void metaXmodemSendThread();  // XIP burn, SetBurnAll = 1
    void xmodemSendThread();      // full burn
    [[nodiscard]] int metaItemsChecked() const;
    [[nodiscard]] bool saveMeta();
    void metaReboot();
    [[nodiscard]] bool restoreMeta();
    // XMODEM adapters: read from the port within the sender's time-out, report
    // progress and write.
    [[nodiscard]] Bytes getc(std::size_t size, double timeout);
    void putc(const Bytes& data, double timeout);

  private:
    void worker(bool xip);
    [[nodiscard]] bool attempt(bool xip);  // one burn of the chip; true when it failed
    [[nodiscard]] bool burnAgain();
    [[nodiscard]] std::string identifyFlash();  // the JEDEC text; throws when no flash answers
    void checkImageFits() const;
    void verifyWrittenImage();
    void cancelReceiver();
    void sendQuadEnable(int type);
    // Waits for the receiver's first "C" and returns it; a stop meanwhile cancels the receiver.
    [[nodiscard]] std::uint8_t waitForReceiver(bool xip);
    [[nodiscard]] std::uint8_t awaitCrcRequest(bool xip);
    void transferImage(std::uint8_t request);
    void noteTransferTime();
    void readLineAfterTransfer();
    void burnAfterErase(bool keepAreas);
    void readChipForBackup();
    void takeEarlierKeptAreas();
    void saveKeptAreaFiles();
    [[nodiscard]] Failure keptAreasAfterFailure(bool erased);
    [[nodiscard]] Failure writeBackKeptAreas(bool resyncFirst);
    [[nodiscard]] std::pair<Failure, bool> writeBackOnce(bool resync);
    [[nodiscard]] Failure notTheSameChip();
    // Where the kept areas are saved (`saved`, its values ahead of the files) and how to
    // put them back.
    [[nodiscard]] Failure restoreAdvice(FailureKind saved = FailureKind::areas_saved_in,
                                        std::vector<Failure::Value> before = {}) const;
    void forgetKeptAreaFiles();
    void releaseKeptAreaFiles();
    void notePhase(double PhaseTimes::*phase, std::chrono::steady_clock::time_point start);

    UART_IMP& link_;
    JobControl& control_;

    // Owner thread (before a start; the worker reads them after it).
    bool verifyImage_ = false;
    std::filesystem::path keptAreaFolder_;
    std::chrono::milliseconds receiverWait_{30000};
    BurnRetry* retry_ = nullptr;
    std::thread worker_;

    // The worker's (set up by start() before the worker exists).
    BurnPlan plan_;
    std::ifstream image_;
    std::int64_t imageSize_ = 0;
    std::unique_ptr<XmodemSender> modem_;
    int progress_ = 0;                            // the last percentage reported
    std::optional<std::uint64_t> flashCapacity_;  // from the last identification
    std::vector<KeptArea> metaList_;
    std::vector<std::filesystem::path> keptAreaFiles_;  // this run's, deleted once proven
    std::string keptChip_;  // WIFI_MAC1 of the chip whose areas were saved, as a file names it
    std::vector<std::filesystem::path> earlierFiles_;  // an earlier run's files this burn uses
    bool restoreTried_ = false;      // the burn's own write-back ran (it is not repeated)
    bool areasWrittenBack_ = false;  // the chip confirmed every kept area
    std::chrono::steady_clock::time_point transferStart_{};
    bool transferStarted_ = false;
    bool receiverStarted_ = false;  // "xmodem" or "meta_xmodem" sent: the chip may sit in it
    Failure lineFailure_;           // why the last transfer failed on the line, none otherwise
    // A second attempt on the same chip takes the areas the first one saved (its files
    // stay this run's): after a failed transfer the chip holds no firmware to read them from.
    bool carryKeptAreas_ = false;

    // Any thread.
    std::atomic<bool> running_{false};  // the link's ThreadStatus
    std::atomic<bool> writingBack_{false};
    std::atomic<bool> socketSeenEmpty_{false};
    std::atomic<double> transferSeconds_{0.0};
    std::atomic<double> verifySeconds_{0.0};
    mutable std::mutex reportLock_;  // guards the three below
    PhaseTimes phases_;              // sync is the link's, taken when read
    std::string jedec_;
    std::string keptAreaNote_;
};

}  // namespace zn417
