// The download job: burns the image named by SetFWPath into the chip on this
// link's port, on a worker thread of its own, in one of two flows.
#include <fmt/format.h>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>

#include "device/baud_rates.h"
#include "device/burn_plan.h"
#include "device/flash_capacity.h"
#include "device/kept_area_files.h"
#include "device/port_error.h"
#include "device/reply_text.h"
#include "device/scoped_flag.h"
#include "device/uart_imp.h"
#include "device/verify_verdict.h"
#include "device/xmodem_sender.h"
#include "store/console.h"
#include "store/dltcfg.h"
#include "store/qecfg.h"
#include "store/utf8_path.h"

namespace zn417 {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kXmodemRetry = 5;
constexpr long kMaxMetaWaitReads = 100000;

}  // namespace

bool UART_IMP::XmodemStartDownload(const DLTCFG& cfg) {
    BurnPlan plan;
    try {
        plan = burnPlanOf(cfg, VerifyImage);
    } catch (const std::invalid_argument& e) {
        if (!ThreadStatus && !ReadFlashRunning) {
            consoleLine(e.what());
            setFailText(e.what());
        }
        return false;
    }
    return XmodemStartDownload(plan);
}

bool UART_IMP::XmodemStartDownload(const BurnPlan& plan) {
    if (ThreadStatus || ReadFlashRunning) {
        setFailText("a job is already running on this port");
        return false;
    }
    if (UartXmodemThread.joinable()) UartXmodemThread.join();  // the previous job has ended
    Plan = plan;
    VerifyImage = plan.verify;
    StopRequested = false;
    SocketSeenEmpty = false;
    areasWrittenBack_ = false;
    transferStarted_ = false;
    receiverStarted_ = false;
    TransferSeconds = 0.0;
    VerifySeconds = 0.0;
    setFailText("");
    {
        std::lock_guard guard(reportLock_);
        phases_ = PhaseTimes{.sync = phases_.sync};  // the sync belongs to the open
        jedec_.clear();
        keptAreaNote_.clear();
    }
    ThreadStatus = true;

    try {
        FwStream.close();
        FwStream.clear();
        FwStream.open(utf8Path(Plan.image), std::ios::binary);
        if (!FwStream.is_open()) {
            throw FlowError(fmt::format("cannot open image \"{}\"", Plan.image));
        }
        // A plan that would lose kept areas never reaches the chip.
        if (std::string problem = burnPlanProblem(Plan); !problem.empty()) throw FlowError(problem);
    } catch (const std::exception& e) {
        // No worker: the flag must not stay set, or the window would wait for ever.
        FwStream.close();
        consoleLine(e.what());
        setFailText(e.what());
        ThreadStatus = false;
        return false;
    }
    modem = std::make_unique<XmodemSender>(
        [this](std::size_t size, double timeout) { return getc(size, timeout); },
        [this](const Bytes& data, double timeout) { putc(data, timeout); });
    const bool xip = Plan.xip;
    UartXmodemThread = std::thread([this, xip] { downloadWorker(xip); });
    return true;
}

void UART_IMP::WaitDownload() {
    if (UartXmodemThread.joinable()) UartXmodemThread.join();
}

void UART_IMP::downloadWorker(bool xip) {
    bool failed = false;
    try {
        PutMessage2UI(PortEventName::ProcessBarReset);
        CurProgressVal = 10;
        PutMessage2UI(PortEventName::ProcessBarVal, 10);
        FwStream.seekg(0, std::ios::end);
        FwSize = static_cast<std::int64_t>(FwStream.tellg());
        FwStream.seekg(0, std::ios::beg);
        if (FwSize < 0 || !FwStream) throw FlowError("image read error");
        // Nothing to burn: fail before the chip is touched (a full burn would erase it).
        if (FwSize == 0) throw FlowError("empty image");
        if (xip) {
            MetaXmodemSendThread();
        } else {
            XmodemSendThread();
        }
    } catch (const std::exception& e) {
        consoleLine("Exception ...");
        consoleLine(e.what());
        setFailText(e.what());
        failed = true;
    }

    FwStream.clear();
    auto position = static_cast<std::int64_t>(FwStream.tellg());
    if (!failed && position != FwSize) {
        failed = true;
        std::string text =
            fmt::format("transfer incomplete: {} of {} bytes", position < 0 ? 0 : position, FwSize);
        if (!KeptAreaFiles.empty()) text += "; kept areas " + restoreAdvice();
        setFailText(text);
    }
    // The backup is needed no more once the chip has been read holding every area.
    if (areasWrittenBack_) {
        forgetKeptAreaFiles();
    } else {
        releaseKeptAreaFiles();  // an unfinished run's files: the chip's next burn takes them
    }
    if (failed) {
        PutMessage2UI(PortEventName::ProcessBarError, CurProgressVal);
        PutMessage2UI(PortEventName::BurnFail);
    } else {
        PutMessage2UI(PortEventName::BurnSuccess);
    }
    FwStream.close();
    consoleLine("thread exit");
    ThreadStatus = false;
    PutMessage2UI(PortEventName::ThreadExit);
}

std::string UART_IMP::identifyFlash() {
    const std::string command = registerText(UartRegReadCommand("regr 0x08D00800", "read", 5));
    const std::string data = registerText(UartRegReadCommand("regr 0x08D00804", "read", 5));
    UartSendCommand("regw " + command + " 0x9F", "reg", 2);  // read identification
    UartSendCommand("regw 0x08D00814 0x3", "reg", 2);
    UartSendCommand("regw 0x08D00810 0x1", "reg", 2);
    const std::uint32_t value = UartRegReadCommand("regr " + data, "read", 5);
    std::string jedec = registerText(value);
    consoleLine("jedec = " + jedec);
    FlashCapacity = flashCapacityOfJedec(value);
    {
        std::lock_guard guard(reportLock_);
        jedec_ = jedec;
    }
    if (!flashAnswered(value))
        throw FlowError(fmt::format("no flash answered: JEDEC {:#08x}", value & 0xFFFFFFu));
    return jedec;
}

void UART_IMP::checkImageFits() const {
    if (!FlashCapacity) {
        consoleLine("flash size unknown: the image size is not checked");
        return;
    }
    if (static_cast<std::uint64_t>(FwSize) > *FlashCapacity) {
        throw FlowError(
            fmt::format("image is {} bytes, the flash holds {} bytes", FwSize, *FlashCapacity));
    }
}

void UART_IMP::sendQuadEnable(int type) {
    consoleLine(fmt::format("qe_typ = {}", type));
    if (type == -1) {
        UartSendCommand("f qe", "OK", 3);
    } else if (type >= 0 && type <= 3) {
        UartSendCommand(fmt::format("f qe {}", type), "OK", 3);
    }
}

std::uint8_t UART_IMP::waitForReceiver(bool xip) {
    receiverStarted_ = true;
    try {
        return awaitCrcRequest(xip);
    } catch (...) {
        // Stopped while the receiver polls: it must not keep the chip after the stop.
        if (StopRequested) cancelReceiver();
        throw;
    }
}

std::uint8_t UART_IMP::awaitCrcRequest(bool xip) {
    auto deadline = Clock::now() + WaitCTimeout;
    long others = 0;
    for (;;) {
        checkStop();
        Bytes got = UartSer.read(1);
        if (!got.empty() && got[0] == xmodem::CRC_REQUEST) {
            consoleLine("find C");
            return got[0];
        }
        if (xip && ++others >= kMaxMetaWaitReads) throw FlowError("Meta Xmodem fails");
        if (Clock::now() >= deadline) {
            throw FlowError(xip ? "Meta Xmodem fails" : "Xmodem fails: no receiver");
        }
    }
}

void UART_IMP::transferImage(std::uint8_t request) {
    consoleLine(fmt::format("modem send start...retry = {}", kXmodemRetry));
    bool acknowledged = false;
    try {
        // The receiver's "C" is already read: the first block goes out at once.
        acknowledged = modem->send(FwStream, kXmodemRetry, request);
    } catch (...) {
        noteTransferTime();  // a stopped transfer still took its time
        cancelReceiver();
        throw;
    }
    noteTransferTime();
    // Only the chip's acknowledgement of every block and of the end counts.
    if (!acknowledged) throw FlowError("transfer failed: " + modem->failure());
    // EOTs that the shell took after the receiver had ended would spoil the next
    // command line: a line feed ends that line.
    if (modem->unansweredCopies() > 0) UartSer.write(std::string("\n"));
    consoleLine("燒錄完成");
}

void UART_IMP::noteTransferTime() {
    if (!transferStarted_) return;
    TransferSeconds = std::chrono::duration<double>(Clock::now() - transferStart_).count();
    notePhase(&PhaseTimes::transfer, transferStart_);
}

void UART_IMP::cancelReceiver() {
    // A stopped transfer leaves the chip's receiver waiting for the next block (or,
    // before the first one, polling with "C"); cancelling it brings the chip back to
    // its shell without a power cycle.
    try {
        if (receiverStarted_ && UartSer.isOpen()) UartSer.write(Bytes{xmodem::CAN, xmodem::CAN});
    } catch (const std::exception&) {
        // the port is gone; nothing more can reach the chip
    }
}

void UART_IMP::verifyImage() {
    auto start = Clock::now();
    const auto size = static_cast<std::size_t>(FwSize);
    Bytes image(size);
    FwStream.clear();
    FwStream.seekg(0, std::ios::beg);
    FwStream.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(size));
    if (static_cast<std::size_t>(FwStream.gcount()) != size) throw FlowError("image read error");

    // A dump that is not the flash (refused, short, unframed) says nothing about
    // any offset: the read-back failed, not the flash.
    auto noteTime = [&] {
        VerifySeconds = std::chrono::duration<double>(Clock::now() - start).count();
        notePhase(&PhaseTimes::verify, start);
    };
    auto readBack = [&](const char* which) {
        auto dump = receiveDump(fmt::format("f dump {}", size), size);
        if (!dump.complete) {
            noteTime();
            throw FlowError(
                fmt::format("verify failed: {}read-back failed: {}", which, dump.problem));
        }
        return std::move(dump.data);
    };
    std::string verdict;
    if (Bytes first = readBack(""); first != image) {
        // A byte damaged on its way back looks like a flash that differs: the flash
        // is blamed only for what a second read shows again.
        consoleLine("verify: the read-back differs from the image, reading it again");
        verdict = verifyVerdict(image, first, readBack("second "));
        if (verdict.empty()) consoleLine("verify: the first read-back was damaged on the line");
    }
    noteTime();
    if (!verdict.empty()) throw FlowError(verdict);
    consoleLine(fmt::format("verify ok: {} bytes", size));
}

void UART_IMP::readLineAfterTransfer() {
    UartSer.setTimeout(10.0);
    UartSer.readLine();
    UartSer.setTimeout(1.0);
}

void UART_IMP::XmodemSendThread() {
    KeptAreaFiles.clear();
    earlierFiles_.clear();
    restoreTried_ = false;
    areasWrittenBack_ = false;
    bool preserve = isFWExist() == 1 && metaItemsChecked() == 1;
    if (preserve) {
        auto start = Clock::now();
        readChipForBackup();  // in the boot shell, before meta mode
        consoleLine("execute meta mode!!");
        if (!SaveMeta()) {
            consoleLine("Enter Meta fails");
            throw FlowError("Save Meta fails");
        }
        MetaReboot();
        takeEarlierKeptAreas();
        saveKeptAreaFiles();  // on disk before the erase, or no erase
        notePhase(&PhaseTimes::backup, start);
    }
    bool erased = false;
    try {
        const std::string jedec = identifyFlash();
        int type = QECfg->get_qetype(jedec);
        checkImageFits();  // before the erase: the chip keeps what it has
        checkStop();
        auto eraseStart = Clock::now();
        erased = true;  // from this command on the chip may have lost its areas
        // Programming only clears bits: an image sent into flash that was not erased is wrong.
        if (!UartSendCommand("f erase", "OK", 3).first)
            throw FlowError("flash erase not confirmed");
        notePhase(&PhaseTimes::erase, eraseStart);
        sendQuadEnable(type);
        burnAfterErase(preserve);
    } catch (const std::exception& e) {
        if (KeptAreaFiles.empty()) throw;
        throw FlowError(e.what() + keptAreasAfterFailure(erased));
    }
}

void UART_IMP::burnAfterErase(bool preserve) {
    settleInput();
    UartSer.write(std::string("xmodem\n"));
    UartSer.readLine();
    UartSer.readLine();
    transferImage(waitForReceiver(false));
    readLineAfterTransfer();
    if (VerifyImage) verifyImage();  // before the restore writes the kept areas over it

    if (preserve) {
        restoreTried_ = true;
        consoleLine("Restore Meta");
        auto start = Clock::now();
        // The image was checked for the magic before anything was sent; a chip that
        // does not show it now has not taken the image as firmware.
        if (std::string why = writeBackKeptAreas(false); !why.empty()) {
            throw FlowError("Restore Meta fails: " + why);
        }
        notePhase(&PhaseTimes::restore, start);
    }
}

void UART_IMP::MetaXmodemSendThread() {
    const std::string jedec = identifyFlash();
    int type = QECfg->get_qetype(jedec);
    checkImageFits();
    sendQuadEnable(type);
    if (isFWExist() == 0) throw FlowError("FW isn't Exist");

    consoleLine("enter meta");
    if (!UartSendCommand("meta", "bl start fota_type", 20).first) {
        consoleLine("enter meta fails");
        throw FlowError("Enter Meta fails");
    }
    consoleLine("enter meta success");

    settleInput();
    UartSer.write(std::string("meta_xmodem\n"));
    UartSer.readLine();
    UartSer.readLine();
    UartSer.write(std::string("m\n"));
    UartSer.write(std::string("x\n"));
    transferImage(waitForReceiver(true));
    readLineAfterTransfer();
}

}  // namespace zn417
