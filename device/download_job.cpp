// The download job: burns the image named by SetFWPath into the chip on this
// link's port, on a worker thread of its own, in one of two flows.
#include <fmt/format.h>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "device/baud_rates.h"
#include "device/burn_plan.h"
#include "device/burn_retry.h"
#include "device/failure_reason.h"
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

// "Restore Meta fails: WHY", of the kind its text has always been read as where there is one.
Failure restoreMetaFailure(Failure why) {
    if (why.clauses().empty() && why.ownKind() == FailureKind::no_firmware_after_burn)
        return Failure(FailureKind::restore_no_firmware);
    if (why.clauses().empty() && why.ownKind() == FailureKind::area_not_written_back)
        return Failure(FailureKind::restore_area_lost, why.values());
    return Failure(FailureKind::restore_meta_fails_because, {std::move(why)});
}

}  // namespace

DownloadJob::DownloadJob(UART_IMP& link, JobControl& control) : link_(link), control_(control) {}

DownloadJob::~DownloadJob() {
    wait();
}

bool DownloadJob::start(const BurnPlan& plan) {
    if (running_) {
        control_.fail(Failure(FailureKind::link_busy));
        return false;
    }
    wait();  // the previous job has ended
    plan_ = plan;
    verifyImage_ = plan.verify;
    control_.begin();
    socketSeenEmpty_ = false;
    areasWrittenBack_ = false;
    transferStarted_ = false;
    receiverStarted_ = false;
    transferSeconds_ = 0.0;
    verifySeconds_ = 0.0;
    {
        std::lock_guard guard(reportLock_);
        phases_ = PhaseTimes{};  // the sync is the link's, of the open
        jedec_.clear();
        keptAreaNote_.clear();
    }
    running_ = true;

    try {
        image_.close();
        image_.clear();
        image_.open(utf8Path(plan_.image), std::ios::binary);
        if (!image_.is_open()) {
            throw FlowError(
                Failure(FailureKind::image_not_opened, {fmt::format("\"{}\"", plan_.image)}));
        }
        // A plan that would lose kept areas never reaches the chip.
        if (Failure problem = burnPlanProblem(plan_); problem.failed())
            throw FlowError(std::move(problem));
    } catch (const std::exception& e) {
        // No worker: the flag must not stay set, or the window would wait for ever.
        image_.close();
        consoleLine(e.what());
        control_.fail(failureOf(e));
        running_ = false;
        return false;
    }
    modem_ = std::make_unique<XmodemSender>(
        [this](std::size_t size, double timeout) { return getc(size, timeout); },
        [this](const Bytes& data, double timeout) { putc(data, timeout); });
    modem_->setWireTime(
        [this](std::size_t bytes) { return wireSeconds(bytes, link_.UartBaudrate); });
    const bool xip = plan_.xip;
    worker_ = std::thread([this, xip] { worker(xip); });
    return true;
}

void DownloadJob::wait() {
    if (worker_.joinable()) worker_.join();
}

PhaseTimes DownloadJob::phases() const {
    std::lock_guard guard(reportLock_);
    PhaseTimes times = phases_;
    times.sync = link_.syncSeconds();
    return times;
}

std::string DownloadJob::jedecText() const {
    std::lock_guard guard(reportLock_);
    return jedec_;
}

void DownloadJob::notePhase(double PhaseTimes::*phase,
                            std::chrono::steady_clock::time_point start) {
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::lock_guard guard(reportLock_);
    phases_.*phase = seconds;
}

void DownloadJob::worker(bool xip) {
    carryKeptAreas_ = false;
    bool failed = attempt(xip);
    while (failed && burnAgain()) failed = attempt(xip);
    // The backup is needed no more once the chip has been read holding every area.
    if (areasWrittenBack_) {
        forgetKeptAreaFiles();
    } else {
        releaseKeptAreaFiles();  // an unfinished run's files: the chip's next burn takes them
    }
    if (retry_ != nullptr) retry_->burnEnded(!failed);
    if (failed) {
        link_.PutMessage2UI(PortEventName::ProcessBarError, progress_);
        link_.PutMessage2UI(PortEventName::BurnFail);
    } else {
        link_.PutMessage2UI(PortEventName::BurnSuccess);
    }
    image_.close();
    consoleLine("thread exit");
    running_ = false;
    link_.PutMessage2UI(PortEventName::ThreadExit);
}

bool DownloadJob::attempt(bool xip) {
    bool failed = false;
    lineFailure_ = {};
    try {
        link_.PutMessage2UI(PortEventName::ProcessBarReset);
        progress_ = 10;
        link_.PutMessage2UI(PortEventName::ProcessBarVal, 10);
        image_.clear();
        image_.seekg(0, std::ios::end);
        imageSize_ = static_cast<std::int64_t>(image_.tellg());
        image_.seekg(0, std::ios::beg);
        if (imageSize_ < 0 || !image_) throw FlowError(Failure(FailureKind::image_read_error));
        // Nothing to burn: fail before the chip is touched (a full burn would erase it).
        if (imageSize_ == 0) throw FlowError(Failure(FailureKind::empty_image));
        if (xip) {
            metaXmodemSendThread();
        } else {
            xmodemSendThread();
        }
    } catch (const std::exception& e) {
        consoleLine("Exception ...");
        consoleLine(e.what());
        control_.fail(failureOf(e));
        failed = true;
    }

    image_.clear();
    auto position = static_cast<std::int64_t>(image_.tellg());
    if (!failed && position != imageSize_) {
        failed = true;
        Failure incomplete(
            FailureKind::transfer_incomplete,
            {std::to_string(position < 0 ? 0 : position), std::to_string(imageSize_)});
        if (!keptAreaFiles_.empty()) incomplete.then(restoreAdvice());
        control_.fail(std::move(incomplete));
    }
    return failed;
}

bool DownloadJob::burnAgain() {
    // Only a line that failed the transfer, with the chip never seen leaving its socket
    // and no stop asked, is worth another attempt.
    if (retry_ == nullptr || !lineFailure_.failed() || socketSeenEmpty_ || control_.stopRequested())
        return false;
    if (!retry_->burnAgain(lineFailure_)) return false;
    // The areas saved by the first attempt are still only on disk and in memory.
    carryKeptAreas_ = !areasWrittenBack_ && !keptAreaFiles_.empty();
    control_.fail(Failure());
    transferStarted_ = false;
    receiverStarted_ = false;
    transferSeconds_ = 0.0;
    verifySeconds_ = 0.0;
    return true;
}

std::string DownloadJob::identifyFlash() {
    const FlashIdentity flash = link_.identifyFlash();
    flashCapacity_ = flash.capacity;
    {
        std::lock_guard guard(reportLock_);
        jedec_ = flash.jedec;
    }
    flash.requireAnswer();
    return flash.jedec;
}

void DownloadJob::checkImageFits() const {
    if (!flashCapacity_) {
        consoleLine("flash size unknown: the image size is not checked");
        return;
    }
    if (static_cast<std::uint64_t>(imageSize_) > *flashCapacity_) {
        throw FlowError(Failure(FailureKind::image_too_big,
                                {std::to_string(imageSize_), std::to_string(*flashCapacity_)}));
    }
}

void DownloadJob::sendQuadEnable(int type) {
    consoleLine(fmt::format("qe_typ = {}", type));
    if (type == -1) {
        link_.sendUnexamined("f qe", "OK", 3);
    } else if (type >= 0 && type <= 3) {
        link_.sendUnexamined(fmt::format("f qe {}", type), "OK", 3);
    }
}

std::uint8_t DownloadJob::waitForReceiver(bool xip) {
    receiverStarted_ = true;
    try {
        return awaitCrcRequest(xip);
    } catch (...) {
        // Stopped while the receiver polls: it must not keep the chip after the stop.
        if (control_.stopRequested()) cancelReceiver();
        throw;
    }
}

std::uint8_t DownloadJob::awaitCrcRequest(bool xip) {
    auto deadline = Clock::now() + receiverWait_;
    long others = 0;
    for (;;) {
        control_.checkStop();
        Bytes got = link_.UartSer.read(1);
        if (!got.empty() && got[0] == xmodem::CRC_REQUEST) {
            consoleLine("find C");
            return got[0];
        }
        if (xip && ++others >= kMaxMetaWaitReads)
            throw FlowError(Failure(FailureKind::meta_xmodem_fails));
        if (Clock::now() >= deadline) {
            throw FlowError(
                Failure(xip ? FailureKind::meta_xmodem_fails : FailureKind::xmodem_no_receiver));
        }
    }
}

void DownloadJob::transferImage(std::uint8_t request) {
    consoleLine(fmt::format("modem send start...retry = {}", kXmodemRetry));
    bool acknowledged = false;
    try {
        // The receiver's "C" is already read: the first block goes out at once.
        acknowledged = modem_->send(image_, kXmodemRetry, request);
    } catch (...) {
        noteTransferTime();  // a stopped transfer still took its time
        cancelReceiver();
        throw;
    }
    noteTransferTime();
    // Only the chip's acknowledgement of every block and of the end counts.
    if (!acknowledged) {
        if (modem_->lineFailure()) lineFailure_ = modem_->failure();
        throw FlowError(Failure(FailureKind::transfer_failed, {modem_->failure()}));
    }
    // EOTs that the shell took after the receiver had ended would spoil the next
    // command line: a line feed ends that line.
    if (modem_->unansweredCopies() > 0) link_.UartSer.write(std::string("\n"));
    consoleLine("燒錄完成");
}

void DownloadJob::noteTransferTime() {
    if (!transferStarted_) return;
    transferSeconds_ = std::chrono::duration<double>(Clock::now() - transferStart_).count();
    notePhase(&PhaseTimes::transfer, transferStart_);
}

void DownloadJob::cancelReceiver() {
    // A stopped transfer leaves the chip's receiver waiting for the next block (or,
    // before the first one, polling with "C"); cancelling it brings the chip back to
    // its shell without a power cycle.
    try {
        if (receiverStarted_ && link_.UartSer.isOpen())
            link_.UartSer.write(Bytes{xmodem::CAN, xmodem::CAN});
    } catch (const std::exception&) {
        // the port is gone; nothing more can reach the chip
    }
}

void DownloadJob::verifyWrittenImage() {
    auto start = Clock::now();
    const auto size = static_cast<std::size_t>(imageSize_);
    Bytes image(size);
    image_.clear();
    image_.seekg(0, std::ios::beg);
    image_.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(size));
    if (static_cast<std::size_t>(image_.gcount()) != size)
        throw FlowError(Failure(FailureKind::image_read_error));

    // A dump that is not the flash (refused, short, unframed) says nothing about
    // any offset: the read-back failed, not the flash.
    auto noteTime = [&] {
        verifySeconds_ = std::chrono::duration<double>(Clock::now() - start).count();
        notePhase(&PhaseTimes::verify, start);
    };
    auto readBack = [&](FailureKind failed) {
        auto dump = link_.receiveDump(fmt::format("f dump {}", size), size);
        if (!dump.complete) {
            noteTime();
            throw FlowError(
                Failure(FailureKind::verify_failed, {Failure(failed, {std::move(dump.failure)})}));
        }
        return std::move(dump.data);
    };
    Failure verdict;
    if (Bytes first = readBack(FailureKind::read_back_failed); first != image) {
        // A byte damaged on its way back looks like a flash that differs: the flash
        // is blamed only for what a second read shows again.
        consoleLine("verify: the read-back differs from the image, reading it again");
        verdict = verifyVerdict(image, first, readBack(FailureKind::second_read_back_failed));
        if (!verdict.failed()) consoleLine("verify: the first read-back was damaged on the line");
    }
    noteTime();
    if (verdict.failed()) throw FlowError(std::move(verdict));
    consoleLine(fmt::format("verify ok: {} bytes", size));
}

void DownloadJob::readLineAfterTransfer() {
    link_.UartSer.setTimeout(10.0);
    link_.skipUnexaminedLines(1);
    link_.UartSer.setTimeout(1.0);
}

void DownloadJob::xmodemSendThread() {
    const bool carried = std::exchange(carryKeptAreas_, false);
    if (!carried) {
        keptAreaFiles_.clear();
        earlierFiles_.clear();
    }
    restoreTried_ = false;
    areasWrittenBack_ = false;
    bool keepAreas = carried || (link_.isFWExist() == 1 && metaItemsChecked() == 1);
    if (carried) {
        // Nothing is erased unless the chip is still the one whose areas were saved.
        if (Failure other = notTheSameChip(); other.failed())
            throw FlowError(std::move(other.then(restoreAdvice())));
        consoleLine("the kept areas saved by the first attempt are written back after this one");
    } else if (keepAreas) {
        auto start = Clock::now();
        readChipForBackup();  // in the boot shell, before meta mode
        consoleLine("execute meta mode!!");
        if (!saveMeta()) {
            consoleLine("Enter Meta fails");
            throw FlowError(Failure(FailureKind::save_meta_fails));
        }
        metaReboot();
        takeEarlierKeptAreas();
        saveKeptAreaFiles();  // on disk before the erase, or no erase
        notePhase(&PhaseTimes::backup, start);
    }
    bool erased = false;
    try {
        const std::string jedec = identifyFlash();
        int type = link_.quadEnableTable().get_qetype(jedec);
        checkImageFits();  // before the erase: the chip keeps what it has
        control_.checkStop();
        auto eraseStart = Clock::now();
        erased = true;  // from this command on the chip may have lost its areas
        // Programming only clears bits: an image sent into flash that was not erased is wrong.
        // The chip answers once the whole flash is erased, which takes seconds.
        if (!link_.UartSendCommandPatiently("f erase", "OK", 3, chipEraseBound(flashCapacity_))
                 .first)
            throw FlowError(Failure(FailureKind::erase_not_confirmed));
        notePhase(&PhaseTimes::erase, eraseStart);
        sendQuadEnable(type);
        burnAfterErase(keepAreas);
    } catch (const std::exception& e) {
        if (keptAreaFiles_.empty()) throw;
        throw FlowError(failureOf(e).then(keptAreasAfterFailure(erased)));
    }
}

void DownloadJob::burnAfterErase(bool keepAreas) {
    link_.settleInput();
    link_.UartSer.write(std::string("xmodem\n"));
    link_.skipUnexaminedLines(2);
    transferImage(waitForReceiver(false));
    readLineAfterTransfer();
    if (verifyImage_) verifyWrittenImage();  // before the restore writes the kept areas over it

    if (keepAreas) {
        restoreTried_ = true;
        consoleLine("Restore Meta");
        auto start = Clock::now();
        // The image was checked for the magic before anything was sent; a chip that
        // does not show it now has not taken the image as firmware.
        if (Failure why = writeBackKeptAreas(false); why.failed())
            throw FlowError(restoreMetaFailure(std::move(why)));
        notePhase(&PhaseTimes::restore, start);
    }
}

void DownloadJob::metaXmodemSendThread() {
    const std::string jedec = identifyFlash();
    int type = link_.quadEnableTable().get_qetype(jedec);
    checkImageFits();
    sendQuadEnable(type);
    if (link_.isFWExist() == 0) throw FlowError(Failure(FailureKind::fw_not_exist));

    consoleLine("enter meta");
    if (!link_.UartSendCommand("meta", "bl start fota_type", 20).first) {
        consoleLine("enter meta fails");
        throw FlowError(Failure(FailureKind::enter_meta_fails));
    }
    consoleLine("enter meta success");

    link_.settleInput();
    link_.UartSer.write(std::string("meta_xmodem\n"));
    link_.skipUnexaminedLines(2);
    link_.UartSer.write(std::string("m\n"));
    link_.UartSer.write(std::string("x\n"));
    transferImage(waitForReceiver(true));
    readLineAfterTransfer();
}

}  // namespace zn417
