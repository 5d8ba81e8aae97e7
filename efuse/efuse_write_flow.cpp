/*
 * Burns the bits of a plan into one chip and judges the result by reading the chip again.
 * EfuseWriteThreadFunc loads the plan's bits into one EfuseCtrl, writes them, and reads the chip
 * into a second one for missingBits to compare. A single Progress object goes through both the
 * write and the read-back, so its offset and tally tell the error path how far the flow came.
 * Failures end as text in the ChipReport and in a box.
 */
#include "efuse/efuse_write_flow.h"

#include <fmt/format.h>

#include <bit>
#include <exception>
#include <span>
#include <string>

#include "device/chip_mac.h"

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

// "" when the chip in the socket still reads as it did when the plan was made.
std::string chipChangedSincePlan(const EfuseWritePlan& plan) {
    EfuseCtrl now;
    try {
        now.readChip(*plan.port.link, plan.port.name);
    } catch (const std::exception& e) {
        // A failed read is treated like a changed chip: without a fresh image to compare, nothing
        // is programmed.
        return std::string("reading the chip's eFuse again before the write failed: ") + e.what() +
               "; nothing programmed";
    }
    // The whole image must match. The MAC comparison below only chooses the wording: a different
    // WIFI_MAC1 means another chip, the same one means the same chip with other contents.
    if (now.efuseBytes == plan.asRead) return {};
    const std::string mac1 = macFieldText(std::span<const std::uint8_t, kMacLength>(
        plan.asRead.data() + EFUSE_IDX_START.at("WIFI_MAC1"), kMacLength));
    if (now.source->wifiMac1 != mac1)
        return fmt::format(
            "another chip is in the socket (WIFI_MAC1 {} when read, {} now); nothing programmed",
            mac1, now.source->wifiMac1);
    return "the chip's eFuse changed since it was read; nothing programmed";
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
    // What the chip must hold afterwards: a chip byte 0x0c with plan bits 0x03 has to read back
    // with 0x0f set.
    for (std::size_t i = 0; i < EFUSE_SIZE; ++i)
        wanted[i] = static_cast<std::uint8_t>(plan.chip[i] | plan.bits[i]);
    MessQueue.post(PortEvent{0, PortEventName::WriteSettingStart});
    const SettingEndPost end{MessQueue};

    ChipReport report;
    report.port = port.name;
    EfuseCtrl::Progress progress;
    // Counts set bits, not bytes: 0x81 adds two. The count feeds both the progress display and the
    // deadline, 50 seconds for 100 bits.
    for (std::uint8_t byte : ctrl.efuseBytes)
        progress.tally.bitsToProgram += static_cast<std::size_t>(std::popcount(byte));
    progress.tally.deadline = efuseDeadline(progress.tally.bitsToProgram);
    progress.tally.stopRequested = stop;
    if (onProgress) {
        progress.tally.onBit = [&onProgress, &port](const EfuseTally& t) {
            onProgress(port.name, t.bitsProgrammed, t.bitsToProgram);
        };
    }
    // The deadline is already running here, so the time this extra read takes counts against it.
    if (std::string changed = plan.readAgainFirst ? chipChangedSincePlan(plan) : "";
        !changed.empty()) {
        report.error = std::move(changed);
        showBox(box, "错误", port.name + ": " + report.error);
        return report;
    }
    bool written = false;  // every bit programmed and the supply switched off
    try {
        ctrl.writeAll(*port.link, &progress);
        written = true;
        // The callback refers to this call's arguments, so it is dropped before the tally is
        // copied into the report, which the caller keeps. It also ends progress reports before the
        // read-back.
        progress.tally.onBit = {};
        report.tally = progress.tally;
        // Only what the chip reads back counts: its bits and the plan's must be set.
        EfuseCtrl chip;
        // The same Progress carries the stop request and the offset, so a read-back that is
        // stopped or fails is reported with the byte it reached.
        chip.readAll(*port.link, &progress);
        // completed says that the flow ran to its end, even when bits turn out to be missing; only
        // readBack says that the contents were confirmed.
        report.completed = true;
        if (const std::string missing = missingBits(wanted, chip.efuseBytes); !missing.empty()) {
            report.error = "the eFuse read back lacks bits that were written: " + missing;
            showBox(box, "错误", port.name + ": " + report.error);
        } else {
            report.readBack = true;
        }
    } catch (const std::exception& e) {
        progress.tally.onBit = {};
        report.tally = progress.tally;
        // writeAll has returned in this case, so the supply is already off and the switch-off
        // below is not needed.
        if (written) {
            // The burn itself ran to its end; only the proof of it is missing.
            report.error = fmt::format(
                "every bit of the image was programmed ({} of {}) and the supply switched "
                "off, but the check failed: reading the eFuse back stopped at image byte {} "
                "of {}: {}",
                report.tally.bitsProgrammed, report.tally.bitsToProgram, progress.offset,
                EFUSE_SIZE, e.what());
            showBox(box, "错误", port.name + ": " + report.error);
            return report;
        }
        // An offset at EFUSE_SIZE means the write got past the last byte, so the exception came
        // from the closing supply switch and not from a bit.
        const std::string where =
            progress.offset >= EFUSE_SIZE
                ? std::string("after the last image byte, switching the supply off")
                : "at image byte " + std::to_string(progress.offset) + " of " +
                      std::to_string(EFUSE_SIZE);
        report.error =
            "eFuse write stopped " + where + " (" + std::to_string(report.tally.bitsProgrammed) +
            " of " + std::to_string(report.tally.bitsToProgram) + " bits programmed): " + e.what() +
            "; " + switchSupplyOffAfterFailure(*port.link, report.tally);
        showBox(box, "错误", port.name + ": " + report.error);
    }
    return report;
}

}  // namespace zn417
