#pragma once
// The device link: every byte to and from one chip's boot shell passes through it.
// The command primitives below are the contract the other layers build on. The jobs
// that run on the link (the download job, the read-back) are objects of their own
// that the link owns and that keep their state; the link's job operations delegate
// to them.
//
// Thread contract: one thread drives the link at a time (the one that opened it, then
// the worker of its running job); the accessors that say "any thread" are atomic.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>  // before the adapters named getc/putc, so no C macro hides them
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/burn_plan.h"
#include "device/download_job.h"
#include "device/job_control.h"
#include "device/message_queue.h"
#include "device/read_job.h"
#include "device/serial_port.h"
#include "store/failure.h"

namespace zn417 {

class DLTCFG;
class QECFG;

constexpr unsigned IAP_SYNC_BAUDRATE = 9600;

// What one "f dump" gave: the bytes after the echo, and whether they are the flash,
// that is exactly the asked count followed by the chip's prompt.
struct DumpReception {
    Bytes data;
    bool complete = false;
    Failure failure;  // why not, none when complete
};

// The flash's identification as the chip's flash controller reads it.
struct FlashIdentity {
    std::uint32_t value = 0;
    std::string jedec;                      // the register text, as the trace keeps it
    std::optional<std::uint64_t> capacity;  // empty when the code is unknown
    bool answered = false;                  // a flash answered at all
    // Throws FlowError ("no flash answered: ...") unless one did.
    void requireAnswer() const;
};

class UART_IMP {
  public:
    UART_IMP(SerialPort& UartSer, int UartID, MessageQueue& MessQueue);
    ~UART_IMP();  // waits for the job threads of this link
    UART_IMP(const UART_IMP&) = delete;
    UART_IMP& operator=(const UART_IMP&) = delete;

    // Sends one command line, consumes the echo, then reads at most retry + 1 reply
    // lines until one contains expect_ack. Returns the flag and the last line read.
    [[nodiscard]] std::pair<bool, std::string> UartSendCommand(const std::string& command,
                                                               const std::string& expect_ack,
                                                               int retry = 0);
    // The same for a command that the chip carries out before it answers (a chip erase):
    // until `patience` has passed since the command went out, silence counts as no reply
    // line. A stop asked of the running job ends the wait (FlowError "job stopped").
    [[nodiscard]] std::pair<bool, std::string> UartSendCommandPatiently(
        const std::string& command, const std::string& expect_ack, int retry,
        std::chrono::milliseconds patience);
    // A register read: the last word of the reply as hex; throws FlowError without one.
    [[nodiscard]] std::uint32_t UartRegReadCommand(const std::string& command,
                                                   const std::string& expect_ack, int retry = 0);
    // A command whose reply the chip's protocol does not examine (the flash register
    // writes of the identification, the quad-enable command): the same exchange as
    // UartSendCommand, its flag and last line dropped on purpose.
    void sendUnexamined(const std::string& command, const std::string& expect_ack, int retry = 0);
    // Reads `count` lines and drops them: lines the protocol does not examine (the two
    // after "xmodem" or "meta_xmodem" written directly, the one after a transfer).
    void skipUnexaminedLines(int count);
    // Sends the command, takes its echo, then `length` raw bytes for as long as they keep
    // coming: the port's time-out bounds each silence, and the whole reply takes at most
    // twice its wire time at UartBaudrate and that time-out besides.
    [[nodiscard]] std::pair<bool, Bytes> UartSendCommandRecv(const std::string& command,
                                                             std::size_t length);
    [[nodiscard]] std::pair<bool, Bytes> UartSendCommandRecvFile(const std::string& command,
                                                                 std::size_t length);
    void PutMessage2UI(PortEventName message, int val = 0);
    // Whether the download job runs (its ThreadStatus).
    [[nodiscard]] bool GetUartThreadStatus() const { return download_.running(); }

    // For chips that answer at once (eFuse registers): an exchange ends at the first
    // read that times out with nothing, since the reply that did not come by then
    // will not come; otherwise it reads all its retry + 1 lines. The owner thread's.
    [[nodiscard]] bool endAtSilence() const { return endAtSilence_; }
    void setEndAtSilence(bool on) { endAtSilence_ = on; }

    // Synchronisation: auto-baud at 9600 and the "?>" prompt, then the switch to
    // the working rate. Both throw FlowError ("sync port error", "sync baudrate error").
    // A chip that does not answer at 9600 is looked for at UartBaudrate (a chip left
    // powered stays at the last rate); found there, UartSyncPort leaves the port at
    // that rate and UartSyncBaudrate runs there.
    // A chip still busy with an earlier session's output (a "f dump" whose reader
    // stopped runs to its end: the shell has no cancel) is waited for until its line
    // falls quiet, at most the busy-line bound (0: the wire time of a 2 MiB dump at
    // UartBaudrate, 10 to 60 s), then looked for again; still talking, it fails
    // with that reason.
    void UartSyncPort();
    void UartSyncBaudrate(unsigned baudrate);
    // Whether the chip answered the last rate command at the old rate: a switch that is
    // then not confirmed failed on the line at the new rate, not for want of a chip.
    [[nodiscard]] bool rateCommandAnswered() const { return rateCommandAnswered_; }
    void setBusyLineSeconds(double seconds) { busyLineSeconds_ = seconds; }
    // One look for a chip in the socket, as UartSyncPort looks but quietly: true when
    // a shell answers at 9600 or at UartBaudrate. An empty socket costs about 0.4 s and a
    // line's worth of bytes (a talkative line at most a few seconds); throws PortError when the
    // port itself fails. freshOnly: only a chip just put in, still at 9600, is looked
    // for (half the look).
    [[nodiscard]] bool ChipAnswers(bool freshOnly = false);
    // Seconds the last synchronisation took (any thread).
    [[nodiscard]] double syncSeconds() const { return syncSeconds_.load(); }

    // Waits until the chip has been quiet for a few character times, then drops
    // all pending input: the start of every exchange.
    void settleInput();
    // Identifies the flash through the controller's registers and prints its JEDEC.
    [[nodiscard]] FlashIdentity identifyFlash();
    // The firmware's magic at either of its places: 1, else 0.
    [[nodiscard]] int isFWExist();

    // "f dump": the echo, then `length` raw bytes and the prompt right after them.
    // Ends when the chip falls silent for the dump-silence time, at a total cap of a
    // few times the wire time, or at a stop asked of the running job; progress(bytes
    // so far) after each piece.
    [[nodiscard]] DumpReception receiveDump(const std::string& command, std::size_t length,
                                            const std::function<void(std::size_t)>& progress = {});
    void setDumpSilenceSeconds(double seconds) { dumpSilenceSeconds_ = seconds; }

    // Meta mode's areas. readKeptArea: "meta_get" until two reads agree (a stop of the
    // running job is consulted, except inside a kept-area write-back).
    [[nodiscard]] Bytes readKeptArea(const std::string& area, std::size_t length);
    // Enters meta mode and writes the areas back, each confirmed "OK" by the chip;
    // false when meta mode cannot be entered, FlowError naming the areas not
    // confirmed. RestoreMeta writes the job's areas this way; `zn417 restore` saved files.
    [[nodiscard]] bool RestoreAreas(const std::vector<KeptArea>& areas);
    // Reads each area back in meta mode (two reads that agree) and compares it with
    // `areas`: none when the chip holds every one, otherwise which area differs. A chip
    // that answered "OK" without writing is caught here.
    [[nodiscard]] Failure ProveAreas(const std::vector<KeptArea>& areas);

    // The jobs that run on this link, one at a time. Their state lives with them
    // (see their headers for who touches what from which thread).
    DownloadJob& downloadJob() { return download_; }
    [[nodiscard]] const DownloadJob& downloadJob() const { return download_; }
    ReadJob& readJob() { return read_; }
    [[nodiscard]] const ReadJob& readJob() const { return read_; }

    // The download job (the job's own operations, by the names the tool has always
    // called them). XmodemStartDownload takes the plan, opens its image and starts the
    // worker; false (JobFailText says why, no worker) when it cannot start, also while
    // a read-back runs.
    [[nodiscard]] bool XmodemStartDownload(const BurnPlan& plan);
    // The plan the settings describe now (with the job's verify default).
    [[nodiscard]] bool XmodemStartDownload(const DLTCFG& ToolCfg);
    void MetaXmodemSendThread() { download_.metaXmodemSendThread(); }
    void XmodemSendThread() { download_.xmodemSendThread(); }
    [[nodiscard]] int metaItemsChecked() const { return download_.metaItemsChecked(); }
    [[nodiscard]] bool SaveMeta() { return download_.saveMeta(); }
    void MetaReboot() { download_.metaReboot(); }
    [[nodiscard]] bool RestoreMeta() { return download_.restoreMeta(); }
    [[nodiscard]] Bytes getc(std::size_t size, double timeout) {
        return download_.getc(size, timeout);
    }
    void putc(const Bytes& data, double timeout) { download_.putc(data, timeout); }
    void WaitDownload() { download_.wait(); }

    // Read-back: "f dump" into a file. false when the link is busy.
    [[nodiscard]] bool StartReadFlashData(const std::string& filepath, std::size_t filesize,
                                          bool verify = false);
    void ReadFlashData(const std::string& filepath, std::size_t filesize, bool verify = false) {
        read_.readFlashData(filepath, filesize, verify);
    }
    void SaveDataToBinFile(const std::string& filepath, const Bytes& data) {
        read_.saveDataToBinFile(filepath, data);
    }
    void WaitReadFlash() { read_.wait(); }

    // Asks the running job to leave through its failure path at its next step.
    void AbortJob() { control_.requestStop(); }
    // Why the last download or read-back failed ("" after a success).
    [[nodiscard]] std::string JobFailText() const { return control_.failText(); }
    [[nodiscard]] Failure JobFailure() const { return control_.failure(); }

    // What the tool's parts read of the link: set at construction (UartBaudrate by
    // whoever opens the port, right after it, before the synchronisation), then read
    // only.
    SerialPort& UartSer;
    int UartID;
    unsigned UartBaudrate = IAP_SYNC_BAUDRATE;
    MessageQueue& MessQueue;

    [[nodiscard]] const QECFG& quadEnableTable() const { return *QECfg_; }

  private:
    // Raw bytes after an echo, as long as they keep coming: `length` of them, each silence
    // at most the port's time-out, the whole at most `capSeconds`; a stop heeded ends it.
    struct RawReception {
        enum class End { Complete, Silence, Overdue, Stopped };
        Bytes data;
        End end = End::Complete;
    };
    [[nodiscard]] RawReception readRaw(std::size_t length, double capSeconds,
                                       const std::function<void(std::size_t)>& progress = {});
    // The exchange of both: silence before `quietUntil` is waited out.
    [[nodiscard]] std::pair<bool, std::string> exchange(
        const std::string& command, const std::string& expect_ack, int retry,
        std::optional<std::chrono::steady_clock::time_point> quietUntil);
    [[nodiscard]] bool promptAfterAutoBaud();
    [[nodiscard]] bool shellAnswersAt(unsigned baudrate, bool announce = true);
    // Bytes kept coming at UartBaudrate: read until the line is quiet. True once it is
    // quiet after talking; false when it was quiet from the start; throws FlowError
    // when it talks past the bound.
    [[nodiscard]] bool waitForQuietLine();
    // Reads up to the echo of `command`. Empty when the echo came (or silence);
    // otherwise the lines read while it did not come, the first one included.
    [[nodiscard]] std::vector<Bytes> skipToEcho(const std::string& command);
    // A stop asked of the running job that the step at hand must heed: always, but
    // inside a kept-area write-back, which is never cut.
    [[nodiscard]] bool stopHeeded() const;

    // The owner thread's (the one driving the link at the time).
    std::unique_ptr<QECFG> QECfg_;  // quad_enable.ini, loaded by the constructor
    bool endAtSilence_ = false;
    double busyLineSeconds_ = 0.0;
    bool rateCommandAnswered_ = false;
    double dumpSilenceSeconds_ = 3.0;
    // The worker's: whether the chip's last echo ended its line with CR LF (else LF
    // alone). "f dump" ends its raw bytes with the chip's own line end and prompt.
    bool echoEndsInCrLf_ = true;
    std::chrono::steady_clock::time_point syncStart_{};
    std::atomic<double> syncSeconds_{0.0};  // any thread may read it

    // Declared last: destroyed (their workers joined) first.
    JobControl control_;
    DownloadJob download_;
    ReadJob read_;
};

}  // namespace zn417
