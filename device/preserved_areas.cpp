// Backup of the preserved areas through the firmware's meta mode before a full
// burn erases the flash, the return to the boot shell, and the restore.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "device/meta_areas.h"
#include "device/port_error.h"
#include "device/reply_text.h"
#include "device/uart_imp.h"
#include "store/console.h"
#include "store/decimal_text.h"

namespace zn417 {

namespace {

using Clock = std::chrono::steady_clock;

// Reads of one area until two agree byte for byte: a byte damaged on the line must
// not become the chip's calibration. One more than the attempts a single read had.
constexpr int kMetaGetAttempts = 11;
constexpr double kMetaGetTimeout = 2.0;
// The chip's last words before it restarts are dropped until it is quiet for
// 1 s; one that never falls quiet fails the resynchronisation.
constexpr std::size_t kMaxRebootDrainBytes = 64 * 1024;
constexpr auto kMaxRebootDrain = std::chrono::seconds(5);
constexpr auto kRebootPause = std::chrono::seconds(2);

}  // namespace

int UART_IMP::isFWExist() {
    std::uint32_t value = UartRegReadCommand("regr 0x8000002c", "read", 5);
    if (value == kFirmwareMagic) return 1;
    value = UartRegReadCommand("regr 0x8000006c", "read", 5);
    if (value == kFirmwareMagic) return 1;
    consoleLine("magic number = " + registerText(value));
    return 0;
}

int UART_IMP::metaItemsChecked() {
    return Plan.keepsAreas() ? 1 : 0;
}

bool UART_IMP::SaveMeta() {
    MetaList.clear();
    if (Plan.xip) return true;
    consoleLine("Enter meta mode");
    if (!UartSendCommand("meta", "OK", 20).first) {
        consoleLine("enter meta fails");
        return false;
    }
    for (const std::string& area : Plan.keptAreas) {
        auto [found, reply] = UartSendCommand("meta_backup=" + area, "meta_size", 0);
        if (!found) return false;
        auto sizeText = metaSizeText(reply);
        if (!sizeText) {
            throw FlowError(fmt::format("no size for area {}: \"{}\"", area, clipped(reply)));
        }
        if (*sizeText == "0") {
            MetaList.push_back(MetaItem{area, "0", {}});
            continue;
        }
        // The size comes from the chip: check it before anything is allocated for it.
        auto size = parseDecimal(*sizeText);
        if (!size) {
            throw FlowError(
                fmt::format("size of area {} is not a number: \"{}\"", area, clipped(*sizeText)));
        }
        if (*size < 0 || static_cast<std::uint64_t>(*size) > kMaxFlashSize) {
            throw FlowError(fmt::format("size of area {} is {} bytes, more than a flash holds ({})",
                                        area, clipped(*sizeText), kMaxFlashSize));
        }
        Bytes data = readKeptArea(area, static_cast<std::size_t>(*size));
        MetaList.push_back(MetaItem{area, *sizeText, std::move(data)});
    }
    return true;
}

void UART_IMP::MetaReboot() {
    consoleLine("send meta_reboot");
    UartSer.setTimeout(1.0);
    UartSer.write(std::string("meta_reboot\n"));
    auto deadline = Clock::now() + kMaxRebootDrain;
    std::size_t drained = 0;
    while (!UartSer.read(1).empty()) {
        if (++drained > kMaxRebootDrainBytes || Clock::now() >= deadline) {
            consoleLine("iap sync fails");
            throw FlowError("IAP SYNC fails");
        }
    }
    consoleLine("delay 2 seconds");
    // Paced in small steps so that a stop or a closed port is noticed at once.
    auto wakeUp = Clock::now() + kRebootPause;
    while (Clock::now() < wakeUp) {
        checkStop();
        if (!UartSer.isOpen()) throw PortError("port closed");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    try {
        UartSyncPort();
        UartSyncBaudrate(UartBaudrate);
    } catch (const FlowError&) {
        consoleLine("iap sync fails");
        throw FlowError("IAP SYNC fails");
    }
}

bool UART_IMP::RestoreMeta() {
    consoleLine(fmt::format("restore timeout = {}", UartSer.timeout()));
    if (Plan.xip) return true;
    return RestoreAreas(MetaList);
}

bool UART_IMP::RestoreAreas(const std::vector<MetaItem>& areas) {
    if (!UartSendCommand("meta", "OK", 10).first) return false;
    // Each area is written at most once; one the chip does not confirm is lost
    // with the erase, so the burn fails and names it (the others are still tried).
    std::vector<std::string> lost;
    for (const auto& item : areas) {
        if (item.size == "0") continue;
        if (!UartSendCommand("meta_restore=" + item.area + "," + item.size, "OK", 2).first) {
            lost.push_back(item.area);
            continue;
        }
        consoleLine(fmt::format("send meta restore...len = {}", item.data.size()));
        settleInput();  // the 2-byte answer must not meet the tail of the "OK" line
        UartSer.write(item.data);
        std::string answer = replyText(UartSer.read(2));
        consoleLine(answer);
        if (answer.find("OK") != std::string::npos) {
            consoleLine("restore ok!!!");
        } else {
            lost.push_back(item.area);
        }
    }
    if (!lost.empty()) {
        throw FlowError(
            fmt::format("Restore Meta fails: area {} not written back", fmt::join(lost, ", ")));
    }
    return true;
}

Bytes UART_IMP::readKeptArea(const std::string& area, std::size_t length) {
    struct RestoreTimeout {
        SerialPort& port;
        double before = port.timeout();
        ~RestoreTimeout() { port.setTimeout(before); }
    } restore{UartSer};
    UartSer.setTimeout(kMetaGetTimeout);
    std::optional<Bytes> previous;
    for (int attempt = 0; attempt < kMetaGetAttempts; ++attempt) {
        if (!WritingBack) checkStop();  // a write-back's read-back is never cut
        consoleLine(fmt::format("data_len = {}", length));
        auto [complete, got] = UartSendCommandRecv("meta_get=" + area, length);
        if (!complete) continue;
        // The shell's prompt follows the data: 4 bytes ending in "?>".
        Bytes tail = UartSer.read(4);
        if (tail.size() != 4 || tail[2] != '?' || tail[3] != '>') continue;
        if (previous && *previous == got) return got;
        if (previous) consoleLine(fmt::format("area {}: two reads differ, reading it again", area));
        previous = std::move(got);
    }
    if (!previous) throw FlowError("meta retry fails");
    throw FlowError(fmt::format("meta retry fails: no two of {} reads of area {} agreed",
                                kMetaGetAttempts, area));
}

std::string UART_IMP::ProveAreas(const std::vector<MetaItem>& areas) {
    for (const auto& item : areas) {
        if (item.data.empty()) continue;
        auto [found, reply] = UartSendCommand("meta_backup=" + item.area, "meta_size", 0);
        auto sizeText = found ? metaSizeText(reply) : std::nullopt;
        auto size = sizeText ? parseDecimal(*sizeText) : std::nullopt;
        if (!size) return fmt::format("area {} not read back: \"{}\"", item.area, clipped(reply));
        if (static_cast<std::uint64_t>(*size) != item.data.size()) {
            return fmt::format(
                "area {} reads back {} bytes after the write-back, {} were written "
                "(the chip confirmed what it did not write?)",
                item.area, clipped(*sizeText), item.data.size());
        }
        try {
            if (readKeptArea(item.area, item.data.size()) != item.data) {
                return fmt::format("area {} reads back other bytes than were written", item.area);
            }
        } catch (const FlowError& e) {
            return fmt::format("area {} not read back: {}", item.area, e.what());
        }
        consoleLine(
            fmt::format("area {} read back: {} bytes as saved", item.area, item.data.size()));
    }
    return "";
}

}  // namespace zn417
