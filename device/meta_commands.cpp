// Meta mode's areas on the link: each read until two reads agree, written back with
// "meta_restore=" and read back to prove the chip holds them. The download job's
// backup and write-back and `zn417 restore` use them.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <optional>
#include <string>
#include <vector>

#include "device/kept_areas.h"
#include "device/port_error.h"
#include "device/reply_text.h"
#include "device/uart_imp.h"
#include "store/console.h"
#include "store/decimal_text.h"

namespace zn417 {

namespace {

// Reads of one area until two agree byte for byte: a byte damaged on the line must
// not become the chip's calibration. One more than the attempts a single read had.
constexpr int kMetaGetAttempts = 11;
constexpr double kMetaGetTimeout = 2.0;

}  // namespace

bool UART_IMP::RestoreAreas(const std::vector<KeptArea>& areas) {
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
            Failure(FailureKind::restore_area_lost, {fmt::format("{}", fmt::join(lost, ", "))}));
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
        if (stopHeeded())
            throw FlowError(
                Failure(FailureKind::job_stopped));  // a write-back's read-back is never cut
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
    if (!previous) throw FlowError(Failure(FailureKind::meta_retry_fails));
    throw FlowError(
        Failure(FailureKind::meta_reads_disagree, {std::to_string(kMetaGetAttempts), area}));
}

Failure UART_IMP::ProveAreas(const std::vector<KeptArea>& areas) {
    for (const auto& item : areas) {
        if (item.data.empty()) continue;
        auto [found, reply] = UartSendCommand("meta_backup=" + item.area, "meta_size", 0);
        auto sizeText = found ? metaSizeText(reply) : std::nullopt;
        auto size = sizeText ? parseDecimal(*sizeText) : std::nullopt;
        if (!size) {
            return Failure(FailureKind::area_not_read_back,
                           {item.area, fmt::format("\"{}\"", clipped(reply))});
        }
        if (static_cast<std::uint64_t>(*size) != item.data.size()) {
            return Failure(FailureKind::area_reads_back_size,
                           {item.area, clipped(*sizeText), std::to_string(item.data.size())});
        }
        try {
            if (readKeptArea(item.area, item.data.size()) != item.data)
                return Failure(FailureKind::area_reads_back_other, {item.area});
        } catch (const FlowError& e) {
            return Failure(FailureKind::area_not_read_back, {item.area, e.failure()});
        }
        consoleLine(
            fmt::format("area {} read back: {} bytes as saved", item.area, item.data.size()));
    }
    return {};
}

}  // namespace zn417
