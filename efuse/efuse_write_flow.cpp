#include "efuse/efuse_write_flow.h"

#include <fmt/format.h>

#include <bit>
#include <span>
#include <string>

#include "device/chip_mac.h"
#include "device/failure_reason.h"

namespace zn417 {

namespace {

constexpr int kMaxOffsetsShown = 4;

// The image offsets whose set bits the chip does not hold, as "byte 66 reads 0x00,
// not 0xaa; ...", or "" when it holds them all.
std::string missingBits(const EfuseCtrl::Image& wanted, const EfuseCtrl::Image& held) {
    std::string text;
    int shown = 0;
    int more = 0;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        // Only missing bits matter, not extra ones: with 0x0a wanted, 0x0f passes and 0x08 is
        // listed.
        if ((held[i] & wanted[i]) == wanted[i]) continue;
        // Past the limit the offsets are only counted, which keeps the message short enough for a
        // box.
        if (shown == kMaxOffsetsShown) {
            ++more;
            continue;
        }
        text += fmt::format("{}byte {} reads {:#04x}, not {:#04x}", shown ? "; " : "", i, held[i],
                            wanted[i]);
        ++shown;
    }
    if (more > 0) text += fmt::format("; {} more", more);
    return text;
}

// None when the chip in the socket still reads as it did when the plan was made.
[[nodiscard]] Failure chipChangedSincePlan(const EfuseWritePlan& plan) {
    EfuseCtrl now;
    if (Failure why = caughtFailure([&] { now.readChip(*plan.port.link, plan.port.name); });
        why.failed())
        return Failure(FailureKind::efuse_reread_failed, {std::move(why)})
            .then(Failure(FailureKind::nothing_programmed));
    if (now.efuseBytes == plan.asRead) return {};
    const std::string mac1 = macFieldText(std::span<const std::uint8_t, kMacLength>(
        plan.asRead.data() + EFUSE_IDX_START.at("WIFI_MAC1"), kMacLength));
    if (now.source->wifiMac1 != mac1)
        return Failure(FailureKind::another_chip_in_socket, {mac1, now.source->wifiMac1})
            .then(Failure(FailureKind::nothing_programmed));
    return Failure(FailureKind::efuse_changed).then(Failure(FailureKind::nothing_programmed));
}

// The write's failure, kept in the report and boxed with its port.
void fail(ChipReport& report, const ErrorBox& box, Failure failure) {
    report.failure = std::move(failure);
    showBox(box, "错误", report.port + ": " + report.failure.english());
}

// Why a write that threw stopped: after its last bit only the proof is missing.
[[nodiscard]] Failure stoppedWrite(UART_IMP& link, const EfuseCtrl::Progress& progress,
                                   bool written, Failure why) {
    const EfuseTally& tally = progress.tally;
    const std::string done = std::to_string(tally.bitsProgrammed);
    const std::string total = std::to_string(tally.bitsToProgram);
    if (written)
        return Failure(FailureKind::efuse_check_read_stopped,
                       {done, total, std::to_string(progress.offset), std::to_string(EFUSE_SIZE),
                        std::move(why)});
    Failure stopped =
        progress.offset >= EFUSE_SIZE
            ? Failure(FailureKind::efuse_write_stopped_supply_off, {done, total, std::move(why)})
            : Failure(FailureKind::efuse_write_stopped_at,
                      {std::to_string(progress.offset), std::to_string(EFUSE_SIZE), done, total,
                       std::move(why)});
    return stopped.then(switchSupplyOffAfterFailure(link, tally));
}

// Posts the end event from its destructor, so early returns and exceptions send it too. It holds a
// reference, so the queue must outlive it.
struct SettingEndPost {
    MessageQueue& queue;
    ~SettingEndPost() { queue.post(PortEvent{0, PortEventName::WriteSettingEnd}); }
};
}  // namespace

ChipReport EfuseWriteThreadFunc(const EfuseWritePlan& plan, MessageQueue& MessQueue,
                                const ErrorBox& box, const BitProgress& onProgress,
                                const StopRequest& stop) {
    const EfusePort& port = plan.port;
    // Only the plan's bits are sent: the chip's own bits are never programmed again.
    EfuseCtrl ctrl;
    ctrl.efuseBytes = plan.bits;
    EfuseCtrl::Image wanted{};
    for (std::size_t i = 0; i < EFUSE_SIZE; ++i)
        wanted[i] = static_cast<std::uint8_t>(plan.chip[i] | plan.bits[i]);
    MessQueue.post(PortEvent{0, PortEventName::WriteSettingStart});
    const SettingEndPost end{MessQueue};

    ChipReport report;
    report.port = port.name;
    EfuseCtrl::Progress progress;
    for (std::uint8_t byte : ctrl.efuseBytes)
        progress.tally.bitsToProgram += static_cast<std::size_t>(std::popcount(byte));
    progress.tally.deadline = efuseDeadline(progress.tally.bitsToProgram);
    progress.tally.stopRequested = stop;
    if (onProgress) {
        progress.tally.onBit = [&onProgress, &port](const EfuseTally& t) {
            onProgress(port.name, t.bitsProgrammed, t.bitsToProgram);
        };
    }
    if (plan.readAgainFirst) {
        if (Failure changed = chipChangedSincePlan(plan); changed.failed()) {
            fail(report, box, std::move(changed));
            return report;
        }
    }
    bool written = false;  // every bit programmed and the supply switched off
    const Failure why = caughtFailure([&] {
        ctrl.writeAll(*port.link, &progress);
        written = true;
        progress.tally.onBit = {};
        report.tally = progress.tally;
        // Only what the chip reads back counts: its bits and the plan's must be set.
        EfuseCtrl chip;
        chip.readAll(*port.link, &progress);
        report.completed = true;
        if (const std::string missing = missingBits(wanted, chip.efuseBytes); !missing.empty()) {
            fail(report, box, Failure(FailureKind::efuse_bits_missing, {missing}));
        } else {
            report.readBack = true;
        }
    });
    if (why.failed()) {
        progress.tally.onBit = {};
        report.tally = progress.tally;
        fail(report, box, stoppedWrite(*port.link, progress, written, why));
    }
    return report;
}

}  // namespace zn417
