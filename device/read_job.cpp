// The read-back job: the chip's flash, raw after "f dump", into a file.
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "device/failure_reason.h"
#include "device/port_error.h"
#include "device/read_job.h"
#include "device/uart_imp.h"
#include "store/atomic_file.h"
#include "store/console.h"
#include "store/utf8_path.h"
#include "store/writable_folder.h"

namespace zn417 {

namespace {

// Names tried for the bytes of a failed read-back before giving up.
constexpr int kMaxPartialNames = 100;

// OUT.partial, or OUT.partial.2, ... when that exists: an earlier look is kept.
std::string freePartialName(const std::string& filepath) {
    std::error_code ec;
    for (int i = 1; i <= kMaxPartialNames; ++i) {
        // Appended piece by piece: GCC 12 at -O3 warns (falsely) on "." + std::string.
        std::string name = filepath;
        name += ".partial";
        if (i > 1) {
            name += '.';
            name += std::to_string(i);
        }
        if (!std::filesystem::exists(std::filesystem::symlink_status(utf8Path(name), ec)))
            return name;
    }
    return "";
}

// The bytes of a read-back that is not the flash, beside the target for a look: its
// failure, `cause`, with where they went.
Failure keptPartial(Failure cause, const std::string& filepath, const Bytes& data) {
    if (data.empty()) return Failure(FailureKind::kept_nothing, {std::move(cause)});
    const std::string name = freePartialName(filepath);
    if (name.empty()) {
        return Failure(FailureKind::kept_partial_not,
                       {std::move(cause), Failure(FailureKind::partial_names_taken, {filepath})});
    }
    if (Failure unwritten = caughtFailure(
            [&] { writeFileAtomically(utf8Path(name), std::span<const std::uint8_t>(data)); });
        unwritten.failed())
        return Failure(FailureKind::kept_partial_not, {std::move(cause), std::move(unwritten)});
    return Failure(FailureKind::kept_partial_in, {std::move(cause), name});
}

}  // namespace

ReadJob::ReadJob(UART_IMP& link, JobControl& control) : link_(link), control_(control) {}

ReadJob::~ReadJob() {
    wait();
}

bool ReadJob::start(const std::string& filepath, std::size_t filesize, bool verify) {
    // One port carries one job at a time.
    if (running_.exchange(true)) {
        control_.fail(Failure(FailureKind::link_busy));
        return false;
    }
    consoleLine(" StartReadFlashData");
    wait();
    control_.begin();
    percent_ = 0;
    worker_ = std::thread([this, filepath, filesize, verify] {
        readFlashData(filepath, filesize, verify);
        running_ = false;
    });
    return true;
}

void ReadJob::wait() {
    if (worker_.joinable()) worker_.join();
}

void ReadJob::readFlashData(const std::string& filepath, std::size_t filesize, bool verify) {
    link_.PutMessage2UI(PortEventName::ReadFlashStart);
    double before = link_.UartSer.timeout();
    try {
        // Known before the chip is asked: the file would be lost at the end.
        if (Failure why = folderWriteProblem(utf8Path(filepath)); why.failed())
            throw FlowError(std::move(why));
        // The chip sends its prompt after the last flash byte: a size past the end
        // of the flash would end the file in those bytes.
        const FlashIdentity flash = link_.identifyFlash();
        flash.requireAnswer();
        if (flash.capacity && filesize > *flash.capacity) {
            throw FlowError(Failure(FailureKind::read_size_too_big,
                                    {std::to_string(filesize), std::to_string(*flash.capacity)}));
        }
        const std::size_t total = filesize * (verify ? 2 : 1);
        Bytes data = dumpOnce(filepath, filesize, 0, total, false);
        if (verify) {
            Bytes again = dumpOnce(filepath, filesize, filesize, total, true);
            auto differs = std::mismatch(data.begin(), data.end(), again.begin());
            if (differs.first != data.end()) {
                throw FlowError(Failure(FailureKind::reads_differ,
                                        {fmt::format("{:#x}", differs.first - data.begin())}));
            }
            consoleLine(fmt::format("read-back verified: {} bytes", filesize));
        }
        saveDataToBinFile(filepath, data);
    } catch (const std::exception& e) {
        consoleLine("Exception ...");
        consoleLine(e.what());
        control_.fail(failureOf(e));
        link_.PutMessage2UI(PortEventName::ReadFlashFail);
    }
    link_.UartSer.setTimeout(before);
}

Bytes ReadJob::dumpOnce(const std::string& filepath, std::size_t filesize, std::size_t done,
                        std::size_t total, bool second) {
    auto dump = link_.receiveDump(
        fmt::format("f dump {}", filesize), filesize,
        [&](std::size_t got) { percent_ = static_cast<int>((done + got) * 100 / total); });
    if (!dump.complete) {
        // Not the flash: the target stays as it was.
        Failure cause = second ? Failure(FailureKind::second_read, {std::move(dump.failure)})
                               : std::move(dump.failure);
        throw FlowError(keptPartial(std::move(cause), filepath, dump.data));
    }
    return std::move(dump.data);
}

void ReadJob::saveDataToBinFile(const std::string& filepath, const Bytes& data) {
    consoleLine(" SaveDataToBinFile ");
    consoleLine(" filepath: " + filepath);
    writeFileAtomically(utf8Path(filepath), std::span<const std::uint8_t>(data));
    link_.PutMessage2UI(PortEventName::ReadFlashSuccess);
}

}  // namespace zn417
