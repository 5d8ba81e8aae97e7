// Backup of the kept areas through the firmware's meta mode before a full
// burn erases the flash, the return to the boot shell, and the restore.
#include <fmt/format.h>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "device/kept_areas.h"
#include "device/port_error.h"
#include "device/reply_text.h"
#include "device/uart_imp.h"
#include "store/console.h"
#include "store/decimal_text.h"

namespace zn417 {

namespace {

using Clock = std::chrono::steady_clock;

// The chip's last words before it restarts are dropped until it is quiet for
// 1 s; one that never falls quiet fails the resynchronisation.
constexpr std::size_t kMaxRebootDrainBytes = 64 * 1024;
constexpr auto kMaxRebootDrain = std::chrono::seconds(5);
constexpr auto kRebootPause = std::chrono::seconds(2);

}  // namespace

int DownloadJob::metaItemsChecked() const {
    return plan_.keepsAreas() ? 1 : 0;
}

bool DownloadJob::saveMeta() {
    metaList_.clear();
    if (plan_.xip) return true;
    consoleLine("Enter meta mode");
    if (!link_.UartSendCommand("meta", "OK", 20).first) {
        consoleLine("enter meta fails");
        return false;
    }
    for (const std::string& area : plan_.keptAreas) {
        auto [found, reply] = link_.UartSendCommand("meta_backup=" + area, "meta_size", 0);
        if (!found) return false;
        auto sizeText = metaSizeText(reply);
        if (!sizeText) {
            throw FlowError(Failure(FailureKind::area_size_missing,
                                    {area, fmt::format("\"{}\"", clipped(reply))}));
        }
        if (*sizeText == "0") {
            metaList_.push_back(KeptArea{area, "0", {}});
            continue;
        }
        // The size comes from the chip: check it before anything is allocated for it.
        auto size = parseDecimal(*sizeText);
        if (!size) {
            throw FlowError(Failure(FailureKind::area_size_not_number,
                                    {area, fmt::format("\"{}\"", clipped(*sizeText))}));
        }
        if (*size < 0 || static_cast<std::uint64_t>(*size) > kMaxFlashSize) {
            throw FlowError(Failure(FailureKind::area_size_too_big,
                                    {area, clipped(*sizeText), std::to_string(kMaxFlashSize)}));
        }
        Bytes data = link_.readKeptArea(area, static_cast<std::size_t>(*size));
        metaList_.push_back(KeptArea{area, *sizeText, std::move(data)});
    }
    return true;
}

void DownloadJob::metaReboot() {
    consoleLine("send meta_reboot");
    link_.UartSer.setTimeout(1.0);
    link_.UartSer.write(std::string("meta_reboot\n"));
    auto deadline = Clock::now() + kMaxRebootDrain;
    std::size_t drained = 0;
    while (!link_.UartSer.read(1).empty()) {
        if (++drained > kMaxRebootDrainBytes || Clock::now() >= deadline) {
            consoleLine("iap sync fails");
            throw FlowError(Failure(FailureKind::iap_sync_fails));
        }
    }
    consoleLine("delay 2 seconds");
    // Paced in small steps so that a stop or a closed port is noticed at once.
    auto wakeUp = Clock::now() + kRebootPause;
    while (Clock::now() < wakeUp) {
        control_.checkStop();
        if (!link_.UartSer.isOpen()) throw PortError(Failure(FailureKind::port_closed));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    try {
        link_.UartSyncPort();
        link_.UartSyncBaudrate(link_.UartBaudrate);
    } catch (const FlowError&) {
        consoleLine("iap sync fails");
        throw FlowError(Failure(FailureKind::iap_sync_fails));
    }
}

bool DownloadJob::restoreMeta() {
    consoleLine(fmt::format("restore timeout = {}", link_.UartSer.timeout()));
    if (plan_.xip) return true;
    return link_.RestoreAreas(metaList_);
}

}  // namespace zn417
