// The full burn's safety net for the kept areas: bound to the chip they were read
// from (its WIFI_MAC1), proven by two reads that agree, saved to disk before the
// erase, written back only into that chip and read back before the files go, so
// that a chip's calibration is never held only in memory nor put into another chip.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "device/chip_mac.h"
#include "device/failure_reason.h"
#include "device/kept_area_bound.h"
#include "device/kept_area_files.h"
#include "device/port_error.h"
#include "device/scoped_flag.h"
#include "device/uart_imp.h"
#include "store/console.h"
#include "store/utf8_path.h"

namespace zn417 {

namespace {

using Clock = std::chrono::steady_clock;

// A stop in the window closes the port and opens it again under the job.
constexpr auto kReopenWait = std::chrono::seconds(1);
// A chip that answers again after a failure gets the write-back once more, twice at
// most; no attempt starts later than this before the write-back's bound (one attempt
// takes up to about a minute with a large user_raw area).
constexpr int kWriteBackAttempts = 3;
constexpr auto kLastAttemptMargin = std::chrono::seconds(70);
constexpr auto kAttemptPause = std::chrono::milliseconds(500);

bool blankArea(const Bytes& data) {
    return std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b == 0xFF; });
}

}  // namespace

void DownloadJob::readChipForBackup() {
    std::string mac;
    try {
        mac = readWifiMac1(link_);
    } catch (const FlowError& e) {
        throw FlowError(Failure(FailureKind::mac1_not_read_unbound, {e.failure()})
                            .then(Failure(FailureKind::nothing_erased)));
    }
    keptChip_ = keptAreaChipOfMac(mac);
    if (!keptAreaChipNamesOneChip(keptChip_)) {
        throw FlowError(Failure(FailureKind::mac1_names_no_chip, {mac})
                            .then(Failure(FailureKind::nothing_erased)));
    }
}

// Areas of an earlier burn of this chip that did not finish are what this burn
// keeps: by now the chip's own are blank or partly written. Where the chip holds
// something else, nothing is guessed.
void DownloadJob::takeEarlierKeptAreas() {
    earlierFiles_.clear();
    const auto files = earlierKeptAreaFilesOfChip(keptAreaFolder_, keptChip_);
    for (auto& item : metaList_) {
        std::vector<std::filesystem::path> mine;
        std::optional<KeptArea> earlier;
        for (const auto& file : files) {
            if (areaOfKeptAreaFile(file) != item.area) continue;
            KeptArea loaded;
            try {
                loaded = loadKeptAreas({file}).front();
            } catch (const std::exception& e) {
                throw FlowError(failureOf(e).then(Failure(FailureKind::nothing_erased)));
            }
            if (earlier && earlier->data != loaded.data) {
                throw FlowError(Failure(FailureKind::earlier_files_differ,
                                        {item.area, keptAreaFileList({mine.front(), file})})
                                    .then(Failure(FailureKind::restore_the_right_one)));
            }
            earlier = std::move(loaded);
            mine.push_back(file);
        }
        if (!earlier || earlier->data == item.data) {
            earlierFiles_.insert(earlierFiles_.end(), mine.begin(), mine.end());
            continue;
        }
        if (!blankArea(item.data)) {
            throw FlowError(
                Failure(FailureKind::area_differs_from_file, {item.area, pathText(mine.back())})
                    .then(Failure(FailureKind::put_file_back_with,
                                  {keptAreaRestoreCommand(link_.UartSer.name(), {mine.back()})}))
                    .then(Failure(FailureKind::move_file_away)));
        }
        consoleLine(
            fmt::format("kept area {} comes from {} (an earlier burn of this chip did not "
                        "finish)",
                        item.area, pathText(mine.back())));
        item.size = std::to_string(earlier->data.size());
        item.data = std::move(earlier->data);
        earlierFiles_.insert(earlierFiles_.end(), mine.begin(), mine.end());
        std::lock_guard guard(reportLock_);
        keptAreaNote_ += (keptAreaNote_.empty() ? "" : "; ") + std::string("kept area ") +
                         item.area + " restored from " + pathText(mine.back());
    }
}

void DownloadJob::saveKeptAreaFiles() {
    try {
        keptAreaFiles_ = saveKeptAreas(keptAreaFolder_, keptChip_, link_.UartSer.name(), metaList_);
    } catch (const std::exception& e) {
        throw FlowError(Failure(FailureKind::areas_not_saved, {failureOf(e)}));
    }
    if (!keptAreaFiles_.empty())
        consoleLine("kept areas saved in " + keptAreaFileList(keptAreaFiles_));
}

Failure DownloadJob::restoreAdvice(FailureKind saved, std::vector<Failure::Value> before) const {
    before.emplace_back(keptAreaFileList(keptAreaFiles_));
    return Failure(saved, std::move(before))
        .then(Failure(FailureKind::put_back_with,
                      {keptAreaRestoreCommand(link_.UartSer.name(), keptAreaFiles_)}));
}

Failure DownloadJob::keptAreasAfterFailure(bool erased) {
    if (!erased) return restoreAdvice(FailureKind::not_erased_saved_in);
    // The burn's own write-back failed: its text says why.
    if (restoreTried_) return restoreAdvice();
    Failure why = writeBackKeptAreas(true);
    if (!why.failed()) return Failure(FailureKind::areas_read_back);
    return restoreAdvice(FailureKind::areas_not_written_back, {std::move(why)});
}

// Runs after the transfer and after any failure past the erase, a stop included: the
// stop ends the burn, not the chip's calibration. Never consults the stop; bounded.
Failure DownloadJob::writeBackKeptAreas(bool resyncFirst) {
    const ScopedFlag writing(writingBack_);
    consoleLine("writing the kept areas back");
    const auto lastStart = Clock::now() + kKeptAreaWriteBackBound - kLastAttemptMargin;
    Failure why;
    for (int attempt = 1; attempt <= kWriteBackAttempts; ++attempt) {
        auto [reason, final] = writeBackOnce(resyncFirst || attempt > 1);
        if (!reason.failed()) {
            areasWrittenBack_ = true;
            if (control_.stopRequested())
                consoleLine("the stop waited for the kept-area write-back");
            return {};
        }
        why = std::move(reason);
        if (final || attempt == kWriteBackAttempts || Clock::now() >= lastStart) break;
        consoleLine("kept areas not written back (" + why.english() + "), trying again");
        std::this_thread::sleep_for(kAttemptPause);
    }
    return why;
}

// One try: the reason it failed (none when every area is back and read back), and
// whether trying again could help (the chip did not answer) or not.
std::pair<Failure, bool> DownloadJob::writeBackOnce(bool resync) {
    try {
        if (resync) {
            auto deadline = Clock::now() + kReopenWait;
            while (!link_.UartSer.isOpen() && Clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (!link_.UartSer.isOpen()) return {Failure(FailureKind::port_closed), false};
            // Wherever the failure left the chip (a cancelled receiver, a reset to
            // 9600), a new synchronisation brings back its shell at the working rate.
            try {
                link_.UartSyncPort();
            } catch (const FlowError& e) {
                // The port lost its chip: whatever answers later is not taken for it.
                noteSocketEmpty();
                return {Failure(FailureKind::no_chip_in_socket, {e.failure()}), true};
            }
            link_.UartSyncBaudrate(link_.UartBaudrate);
        }
        if (Failure other = notTheSameChip(); other.failed()) return {std::move(other), true};
        if (link_.isFWExist() != 1) return {Failure(FailureKind::no_firmware_after_burn), true};
        if (!link_.RestoreAreas(metaList_)) return {Failure(FailureKind::enter_meta_fails), false};
    } catch (const std::exception& e) {
        // The chip refused areas: another try writes them no better.
        Failure failure = failureOf(e);
        if (failure.ownKind() == FailureKind::restore_area_lost)
            return {Failure(FailureKind::area_not_written_back, failure.values()), true};
        return {std::move(failure), false};
    }
    return {link_.ProveAreas(metaList_), true};
}

// None when the chip in the socket is provably the one whose areas were saved.
Failure DownloadJob::notTheSameChip() {
    const std::string saved = keptChip_;
    if (socketSeenEmpty_) {
        return Failure(FailureKind::socket_seen_empty, {saved})
            .then(Failure(FailureKind::nothing_written_back));
    }
    std::string chip;
    try {
        chip = keptAreaChipOfMac(readWifiMac1(link_));
    } catch (const FlowError& e) {
        throw FlowError(Failure(FailureKind::mac1_not_read_again, {e.failure()}));
    }
    if (chip == saved && keptAreaChipNamesOneChip(chip)) return {};
    return Failure(FailureKind::not_the_same_chip, {chip, saved})
        .then(Failure(FailureKind::nothing_written_back));
}

std::string DownloadJob::keptAreaNote() const {
    std::lock_guard guard(reportLock_);
    return keptAreaNote_;
}

void DownloadJob::forgetKeptAreaFiles() {
    // An earlier run's files go too: the chip has just been read holding their bytes.
    auto files = keptAreaFiles_;
    files.insert(files.end(), earlierFiles_.begin(), earlierFiles_.end());
    for (const auto& file : files) {
        std::error_code ec;
        if (!std::filesystem::remove(file, ec) && ec) {
            consoleWarning("cannot remove " + pathText(file) + ": " + ec.message());
        }
    }
    releaseKeptAreaFiles();
    keptAreaFiles_.clear();
    earlierFiles_.clear();
}

void DownloadJob::releaseKeptAreaFiles() {
    zn417::releaseKeptAreaFiles(keptAreaFiles_);
}

}  // namespace zn417
