#pragma once
// The device link: every byte to and from one chip's boot shell passes through it.
// The command primitives below are the contract the other layers build on; the
// job side (download, preserved areas, read-back) adds its members here.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>  // before the adapters named getc/putc, so no C macro hides them
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/burn_plan.h"
#include "device/kept_area_bound.h"
#include "device/message_queue.h"
#include "device/serial_port.h"
#include "store/phase_times.h"

namespace zn417 {

class DLTCFG;
class QECFG;
class XmodemSender;

constexpr unsigned IAP_SYNC_BAUDRATE = 9600;

// What one "f dump" gave: the bytes after the echo, and whether they are the flash,
// that is exactly the asked count followed by the chip's prompt.
struct DumpReception {
    Bytes data;
    bool complete = false;
    std::string problem;  // why not, when not complete
};

// One saved preserved area: its name, the size text as the chip reported it, the data.
struct MetaItem {
    std::string area;
    std::string size;
    Bytes data;
};

class UART_IMP {
  public:
    UART_IMP(SerialPort& UartSer, int UartID, MessageQueue& MessQueue);
    ~UART_IMP();  // waits for the job threads of this link
    UART_IMP(const UART_IMP&) = delete;
    UART_IMP& operator=(const UART_IMP&) = delete;

    // Sends one command line, consumes the echo, then reads at most retry + 1 reply
    // lines until one contains expect_ack. Returns the flag and the last line read.
    std::pair<bool, std::string> UartSendCommand(const std::string& command,
                                                 const std::string& expect_ack, int retry = 0);
    // A register read: the last word of the reply as hex; throws FlowError without one.
    std::uint32_t UartRegReadCommand(const std::string& command, const std::string& expect_ack,
                                     int retry = 0);
    std::pair<bool, Bytes> UartSendCommandRecv(const std::string& command, std::size_t length);
    std::pair<bool, Bytes> UartSendCommandRecvFile(const std::string& command, std::size_t length);
    void PutMessage2UI(PortEventName message, int val = 0);
    bool GetUartThreadStatus() const { return ThreadStatus.load(); }

    // Synchronisation: auto-baud at 9600 and the "?>" prompt, then the switch to
    // the working rate. Both throw FlowError ("sync port error", "sync baudrate error").
    // A chip that does not answer at 9600 is looked for at UartBaudrate (a chip left
    // powered stays at the last rate); found there, UartSyncPort leaves the port at
    // that rate and UartSyncBaudrate runs there.
    // A chip still busy with an earlier session's output (a "f dump" whose reader
    // stopped runs to its end: the shell has no cancel) is waited for until its line
    // falls quiet, at most BusyLineSeconds (0: the wire time of a 2 MiB dump at
    // UartBaudrate, 10 to 60 s), then looked for again; still talking, it fails
    // with that reason.
    void UartSyncPort();
    void UartSyncBaudrate(unsigned baudrate);
    double BusyLineSeconds = 0.0;
    // One look for a chip in the socket, as UartSyncPort looks but quietly: true when
    // a shell answers at 9600 or at UartBaudrate. An empty socket costs about 0.4 s and a
    // line's worth of bytes (a talkative line at most a few seconds); throws PortError when the
    // port itself fails. freshOnly: only a chip just put in, still at 9600, is looked
    // for (half the look).
    bool ChipAnswers(bool freshOnly = false);

    // Preserved areas, run by the full burn.
    int isFWExist();
    int metaItemsChecked();
    bool SaveMeta();
    void MetaReboot();
    bool RestoreMeta();
    // Enters meta mode and writes the areas back, each confirmed "OK" by the chip;
    // false when meta mode cannot be entered, FlowError naming the areas not
    // confirmed. RestoreMeta writes MetaList this way; `zn417 restore` saved files.
    bool RestoreAreas(const std::vector<MetaItem>& areas);
    // Reads each area back in meta mode (two reads that agree) and compares it with
    // `areas`: "" when the chip holds every one, otherwise which area differs. A chip
    // that answered "OK" without writing is caught here.
    std::string ProveAreas(const std::vector<MetaItem>& areas);

    // Download job. Takes the plan, opens its image and starts the worker; false
    // (with JobFailText set, ThreadStatus false, no worker) when it cannot start.
    // The job works from its copy of the plan only: settings changed while it runs
    // do not reach it.
    bool XmodemStartDownload(const BurnPlan& plan);
    // The plan the settings describe now (with VerifyImage for the verify).
    bool XmodemStartDownload(const DLTCFG& ToolCfg);
    void MetaXmodemSendThread();  // XIP burn, SetBurnAll = 1
    void XmodemSendThread();      // full burn
    // Blocks until the download worker has ended (the command line's wait).
    void WaitDownload();
    // Asks a running job to leave through its failure path at its next step.
    void AbortJob() { StopRequested = true; }
    // Why the last download or read-back failed ("" after a success).
    std::string JobFailText() const;

    // XMODEM adapters: read from the port within the sender's time-out, report
    // progress and write.
    Bytes getc(std::size_t size, double timeout);
    void putc(const Bytes& data, double timeout);

    // Read-back: "f dump" into a file. The worker posts "Read Flash Start", then
    // "Read Flash Success" or "Read Flash Fail". false when the link is busy.
    // verify: a second dump must give the same bytes.
    bool StartReadFlashData(const std::string& filepath, std::size_t filesize, bool verify = false);
    void ReadFlashData(const std::string& filepath, std::size_t filesize, bool verify = false);
    void SaveDataToBinFile(const std::string& filepath, const Bytes& data);
    void WaitReadFlash();
    // How far the running read-back is, 0 to 100 (both dumps with verify).
    std::atomic<int> ReadPercent{0};

    // "f dump": the echo, then `length` raw bytes and the prompt right after them.
    // Ends when the chip falls silent for DumpSilenceSeconds, or at a total cap
    // of a few times the wire time; progress(bytes so far) after each piece.
    DumpReception receiveDump(const std::string& command, std::size_t length,
                              const std::function<void(std::size_t)>& progress = {});
    double DumpSilenceSeconds = 3.0;

    SerialPort& UartSer;
    int UartID;
    unsigned UartBaudrate = IAP_SYNC_BAUDRATE;
    MessageQueue& MessQueue;
    std::atomic<bool> ThreadStatus{false};

    std::unique_ptr<QECFG> QECfg;  // quad_enable.ini, loaded by the constructor
    BurnPlan Plan;                 // the running or last job's plan
    std::ifstream FwStream;
    std::int64_t FwSize = 0;
    std::unique_ptr<XmodemSender> modem;
    int CurProgressVal = 0;
    std::vector<MetaItem> MetaList;
    std::thread UartXmodemThread;
    std::thread UartReadFlashThread;

    // The full burn reads the image back with "f dump" after the transfer and
    // compares it (the XIP flow writes where the firmware decides: not verifiable).
    // Taken from the plan at the start of a job.
    bool VerifyImage = false;
    std::atomic<double> VerifySeconds{0.0};
    // The flash size from the last identification; empty when its code is unknown.
    std::optional<std::uint64_t> FlashCapacity;

    // For chips that answer at once (eFuse registers): an exchange ends at the first
    // read that times out with nothing, since the reply that did not come by then
    // will not come; otherwise it reads all its retry + 1 lines.
    bool EndAtSilence = false;

    // Where a full burn saves the kept areas before the erase (empty: the working
    // folder, beside the record). The files of the last backup, deleted once the
    // chip has confirmed every area written back; on a failure they stay and the
    // failure text names them.
    std::filesystem::path KeptAreaFolder;
    std::vector<std::filesystem::path> KeptAreaFiles;
    // True during the whole kept-area write-back (after the transfer, after a failure,
    // a retry), its read-back included: a stop is not consulted inside it, and the
    // stop policy lets it finish within kKeptAreaWriteBackBound rather than closing the
    // port under it.
    bool WritingBackKeptAreas() const { return WritingBack.load(); }
    // The socket of this port was seen empty while the job ran (any thread may say so):
    // whatever chip answers afterwards is not taken for the one whose areas were saved,
    // and nothing is written back into it.
    void NoteSocketEmpty() { SocketSeenEmpty = true; }
    // What the last full burn did with kept areas of an earlier unfinished burn of the
    // same chip ("" when there were none): for the result line.
    std::string KeptAreaNote() const;

    // Bound of the wait for the receiver's "C" after "xmodem" / "meta_xmodem".
    std::chrono::milliseconds WaitCTimeout{30000};
    // Seconds from the first block to the end of the last transfer (for benchmarks).
    std::atomic<double> TransferSeconds{0.0};

    // Waits until the chip has been quiet for a few character times, then drops
    // all pending input: the start of every exchange.
    void settleInput();

    // For the production trace: the phase times of the last synchronisation and
    // job, and the JEDEC text of the last flash identification ("" before one).
    // Safe to call from another thread while a job runs.
    PhaseTimes Phases() const;
    std::string JedecText() const;

  private:
    bool promptAfterAutoBaud();
    bool shellAnswersAt(unsigned baudrate, bool announce = true);
    // Bytes kept coming at UartBaudrate: read until the line is quiet. True once it is
    // quiet after talking; false when it was quiet from the start; throws FlowError
    // when it talks past the bound.
    bool waitForQuietLine();
    // Reads up to the echo of `command`. Empty when the echo came (or silence);
    // otherwise the lines read while it did not come, the first one included.
    std::vector<Bytes> skipToEcho(const std::string& command);
    void downloadWorker(bool xip);
    std::string
    identifyFlash();  // returns the JEDEC text, sets FlashCapacity; throws when no flash answers
    void checkImageFits() const;
    void verifyImage();
    void cancelReceiver();
    void sendQuadEnable(int type);
    // Waits for the receiver's first "C" and returns it; a stop meanwhile cancels the receiver.
    std::uint8_t waitForReceiver(bool xip);
    std::uint8_t awaitCrcRequest(bool xip);
    void transferImage(std::uint8_t request);
    void noteTransferTime();
    void readLineAfterTransfer();
    void burnAfterErase(bool preserve);
    void readChipForBackup();
    Bytes readKeptArea(const std::string& area, std::size_t length);
    void takeEarlierKeptAreas();
    void saveKeptAreaFiles();
    std::string keptAreasAfterFailure(bool erased);
    std::string writeBackKeptAreas(bool resyncFirst);
    std::pair<std::string, bool> writeBackOnce(bool resync);
    std::string notTheSameChip();
    std::string restoreAdvice() const;
    void forgetKeptAreaFiles();
    void releaseKeptAreaFiles();
    void checkStop() const;
    void setFailText(const std::string& text);
    void notePhase(double PhaseTimes::*phase, std::chrono::steady_clock::time_point start);

    std::atomic<bool> StopRequested{false};
    std::atomic<bool> WritingBack{false};
    std::atomic<bool> SocketSeenEmpty{false};
    std::string keptChip_;  // WIFI_MAC1 of the chip whose areas were saved, as a file names it
    std::vector<std::filesystem::path> earlierFiles_;  // an earlier run's files this burn uses
    std::string keptAreaNote_;                         // guarded by reportLock_
    bool restoreTried_ = false;      // the burn's own write-back ran (it is not repeated)
    bool areasWrittenBack_ = false;  // the chip confirmed every kept area
    std::atomic<bool> ReadFlashRunning{false};
    mutable std::mutex reportLock_;  // guards what the job reports to other threads below
    std::string failText_;
    PhaseTimes phases_;
    std::string jedec_;
    std::chrono::steady_clock::time_point syncStart_{};
    std::chrono::steady_clock::time_point transferStart_{};
    bool transferStarted_ = false;
    bool receiverStarted_ = false;  // "xmodem" or "meta_xmodem" sent: the chip may sit in it
};

}  // namespace zn417
